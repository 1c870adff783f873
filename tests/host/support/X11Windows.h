#pragma once

// An X11 host's side of a plug-in window: the display, the host's window the
// plug-in's is embedded in, and what the server shows of a window.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace olvo::test::x11
{
/** The connection to the display the tests run on; none without one. */
class Connection
{
public:
    Connection() : display (XOpenDisplay (nullptr)) {}

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    explicit operator bool() const { return display != nullptr; }
    operator Display*() const { return display; }

private:
    Display* display;
};

/** A host's top-level window, mapped, for a plug-in's window to be embedded in. */
class ParentWindow
{
public:
    ParentWindow (Display* display, unsigned width, unsigned height)
        : display (display), window (XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0))
    {
        XMapWindow (display, window);
        XFlush (display);
    }

    ~ParentWindow()
    {
        XDestroyWindow (display, window);
        XFlush (display);
    }

    ParentWindow (const ParentWindow&) = delete;
    ParentWindow& operator= (const ParentWindow&) = delete;

    Display* const display;
    const Window window;
};

/** A window's width and height once the server has done every request made so far. */
inline std::pair<int, int> windowSize (Display* display, Window window)
{
    XSync (display, False);
    Window root {};
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth);
    return { (int) width, (int) height };
}

/** The colour (0xRRGGBB) a window shows at (x, y); none unless it is
    viewable there. */
inline std::optional<uint32_t> shownPixel (Display* display, Window window, int x, int y)
{
    XWindowAttributes attributes {};
    XSync (display, False);
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable
        || x >= attributes.width || y >= attributes.height)
        return std::nullopt;

    auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    const auto pixel = (uint32_t) (XGetPixel (image, 0, 0) & 0xFFFFFFu);
    XDestroyImage (image);
    return pixel;
}
} // namespace olvo::test::x11
