/*
 * Copies the screen area under a window into an RGB image: the window's rectangle is blitted from
 * the screen into a 32-bit memory bitmap, whose bytes then become the image's pixels.
 */
#include "ScreenCapture.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace olvo::test
{
void handleWindowSystemErrors() {}

juce::Image captureFromScreen (juce::ComponentPeer& window)
{
    const auto handle = static_cast<HWND> (window.getNativeHandle());
    RECT area {};
    if (! IsWindowVisible (handle) || ! GetWindowRect (handle, &area))
        return {};
    const int width = area.right - area.left, height = area.bottom - area.top;

    // The screen's device context, not the window's: what is shown there,
    // the plug-in's child window included, with nothing drawn again.
    const auto screen = GetDC (nullptr);
    const auto memory = CreateCompatibleDC (screen);
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const auto bitmap = CreateDIBSection (memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0);

    juce::Image image;
    if (bitmap != nullptr)
    {
        const auto previous = SelectObject (memory, bitmap);
        if (BitBlt (memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT))
        {
            // GDI may queue drawing calls, so the blit has to be finished before the bitmap's
            // memory is read directly.
            GdiFlush();
            image = juce::Image (juce::Image::RGB, width, height, false);
            const auto* pixels = static_cast<const juce::uint8*> (bits); // blue, green, red, unused
            // Rows of 32-bit pixels need no padding, so one pointer can run through the whole
            // picture. The memory belongs to the bitmap and must be read before DeleteObject.
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column, pixels += 4)
                    image.setPixelAt (column, row, juce::Colour (pixels[2], pixels[1], pixels[0]));
        }
        // A bitmap cannot be deleted while selected into a device context, so the previous one
        // goes back first.
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return image;
}
} // namespace olvo::test
