#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/BareXServer.h"

int main (int argc, char** argv)
{
    olvo::test::createWindowManagerAtoms(); // before this program's JUCE or a plug-in's meets the display

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
