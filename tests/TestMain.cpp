#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "link/Registry.h"
#include "support/TempHome.h"

int main (int argc, char** argv)
{
    // Settings and theme tests must never touch the real user's files.
    olvo::test::TempHome::installForProcess();

    // The processors of this run pair up through a shared segment of its
    // own, as the plug-in's do through the user's: the shared path is the one
    // tested, and no other test program and no Olvo the user runs meets them.
    const auto pairs = ov::Registry::uniqueSegmentName ("test");
    ov::Registry::setScope (ov::RegistryScope::segment (pairs));

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    ov::Registry::removeSegment (pairs);
    return result;
}
