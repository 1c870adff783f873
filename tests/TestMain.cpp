#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TempHome.h"

int main (int argc, char** argv)
{
    // Settings and theme tests must never touch the real user's files.
    olvo::test::TempHome::installForProcess();

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
