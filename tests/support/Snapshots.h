#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace olvo::test
{
/** Writes a PNG into the build folder's snapshots folder for a person to look
    at; does nothing when CTest did not say where the build folder is. */
inline void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto* buildDir = std::getenv ("OLVO_TEST_BUILD_DIR");
    if (buildDir == nullptr)
        return;

    const auto file = juce::File (buildDir).getChildFile ("snapshots").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << name;
}
} // namespace olvo::test
