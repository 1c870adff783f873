#include "ScreenCapture.h"

#include "host/support/X11Windows.h"

#include <memory>

namespace olvo::test
{
namespace
{
/** The position of a mask's lowest bit and the mask shifted down to it. */
struct Channel
{
    explicit Channel (unsigned long mask)
    {
        for (; mask != 0 && (mask & 1) == 0; mask >>= 1)
            ++shift;
        max = mask;
    }

    juce::uint8 of (unsigned long pixel) const
    {
        return max == 0 ? 0 : (juce::uint8) (((pixel >> shift) & max) * 255 / max);
    }

    int shift = 0;
    unsigned long max = 0;
};
} // namespace

void handleWindowSystemErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

juce::Image captureFromScreen (juce::ComponentPeer& window)
{
    // A connection of our own: JUCE keeps its display to itself. Reading the
    // root window gives what the server shows there, the plug-in's embedded
    // window and anything above it included.
    const x11::Connection display;
    if (! display)
        return {};
    XSync (display, False);

    const auto root = DefaultRootWindow ((Display*) display);
    const auto handle = (Window) (juce::pointer_sized_uint) window.getNativeHandle();
    XWindowAttributes attributes {};
    Window child {};
    int x = 0, y = 0;
    if (XGetWindowAttributes (display, handle, &attributes) == 0 || attributes.map_state != IsViewable
        || ! XTranslateCoordinates (display, handle, root, 0, 0, &x, &y, &child))
        return {};

    const std::unique_ptr<XImage, int (*) (XImage*)> shown (
        XGetImage (display, root, x, y, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap),
        [] (XImage* image) { return XDestroyImage (image); });
    if (shown == nullptr)
        return {};

    const Channel red (shown->red_mask), green (shown->green_mask), blue (shown->blue_mask);
    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    for (int row = 0; row < attributes.height; ++row)
        for (int column = 0; column < attributes.width; ++column)
        {
            const auto pixel = XGetPixel (shown.get(), column, row);
            image.setPixelAt (column, row, juce::Colour (red.of (pixel), green.of (pixel), blue.of (pixel)));
        }
    return image;
}
} // namespace olvo::test
