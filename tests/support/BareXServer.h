#pragma once

#include <X11/Xlib.h>

namespace olvo::test
{
/** A bare X server (tests run under Xvfb) has no window manager, so the
    window-manager atoms JUCE only looks up, never creates, do not exist yet;
    JUCE reads them once, when it first meets the display, and a window
    property written or read by atom 0 ends the process. Call before any JUCE
    in the process (the program's or a loaded plug-in's) meets the display.
    The connection stays open: a server whose last client leaves resets and
    forgets its atoms. Without a display this does nothing. */
inline void createWindowManagerAtoms()
{
    if (auto* display = XOpenDisplay (nullptr))
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
}
} // namespace olvo::test
