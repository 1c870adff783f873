#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the screen shows of a window, read back from the display rather than
// drawn again: the X server's root window over the window's area on Linux
// (ScreenCapture_posix.cpp), the screen's device context through GDI on
// Windows (ScreenCapture_windows.cpp). Message thread only.
namespace olvo::test
{
/** Readies the host to show windows. On Linux it handles X errors, as hosts
    do: this program is no JUCE application, so JUCE installs no handler, and
    without a window manager JUCE sets window properties through atoms that
    do not exist, which Xlib's default handler answers by ending the process.
    Nothing to do on Windows. */
void handleWindowSystemErrors();

/** The pixels (RGB, one per physical pixel) the screen shows now where the
    window is; an invalid image when the display cannot be read. */
juce::Image captureFromScreen (juce::ComponentPeer& window);
} // namespace olvo::test
