#pragma once

// The inline-display extension, by which Ardour and Mixbus show a small live
// picture of a plug-in in the mixer strip. Our own declarations, written from
// the extension's public definition: a plug-in hands the host a `render`
// function as extension data, and the host may pass a feature through which
// the plug-in asks for a new picture.

#include <lv2/core/lv2.h>

#define OLVO_LV2_INLINEDISPLAY_PREFIX "http://harrisonconsoles.com/lv2/inlinedisplay#"
#define OLVO_LV2_INLINEDISPLAY__interface OLVO_LV2_INLINEDISPLAY_PREFIX "interface"
#define OLVO_LV2_INLINEDISPLAY__queue_draw OLVO_LV2_INLINEDISPLAY_PREFIX "queue_draw"

namespace ov::lv2
{
/** A picture the plug-in drew: 32-bit premultiplied ARGB in native byte
    order (cairo's ARGB32), `stride` bytes from one row to the next. The
    plug-in owns the pixels; they stay valid until the next render call or
    the instance's cleanup. */
struct InlineDisplaySurface
{
    unsigned char* data;
    int width;
    int height;
    int stride;
};

/** The feature a host passes: call `queueDraw (handle)` to have `render`
    called again later. */
struct InlineDisplayFeature
{
    void* handle;
    void (*queueDraw) (void* handle);
};

/** What the plug-in returns for OLVO_LV2_INLINEDISPLAY__interface. The host
    calls `render` off the audio thread with the largest size it has room
    for; null means nothing to show. */
struct InlineDisplayInterface
{
    InlineDisplaySurface* (*render) (LV2_Handle instance, uint32_t width, uint32_t height);
};
} // namespace ov::lv2
