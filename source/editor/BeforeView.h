#pragma once

#include "dsp/ChannelLayout.h"

#include <juce_graphics/juce_graphics.h>

namespace ui
{

/** What the BEFORE view shows under the header. */
struct BeforeViewValues
{
    float shortTermLufs = -100.0f; // −100 = no reading
    float truePeakDb = -100.0f;    // running maximum; −100 = none yet
    int pair = 1;                  // the `pair` parameter, rounded
    ov::LayoutId layout = ov::LayoutId::stereo; // the processor's bus layout, named in the header
};

/** Length of the short-term bar (−60 LUFS empty … 0 LUFS full) for a track
    of trackWidth units; 0 at −60 LUFS and below, and for no reading. */
float beforeBarLength (float shortTermLufs, float trackWidth) noexcept;

/** Paints the BEFORE view below the header into a body of base width `width`
    (400): the readings panel with SHORT-TERM and TRUE PEAK (the peak in the
    alert colour above 0 dBTP), the short-term bar with its scale, and the
    reminder of where AFTER goes. Reads the current palette and language.
    The send-status pill is the header's. [message] */
void paintBeforeView (juce::Graphics&, const BeforeViewValues&, int width = 400);
} // namespace ui
