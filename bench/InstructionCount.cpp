// Plays a fixed stretch of programme material through one role of a linked
// track, or through libebur128, untimed, for an instruction counter:
//
//   valgrind --tool=callgrind --toggle-collect='olvo::bench::Track::processAfterBlock*'
//            build/bench/olvo_instructions after 10
//
// counts only inside the AFTER instance's processBlock (see tools/instructions.sh,
// which runs all three and prints instructions per stereo frame).
//
// A third argument names the bus layout of both instances (stereo, 5.1,
// 7.1.4 …; stereo by default): the frames then carry that many channels.
//
//   olvo_instructions repaint SCALE COUNT
//
// repaints the AFTER editor COUNT times at SCALE, new readings and a new
// history entry before each (count 'olvo::bench::AfterEditorFixture::repaint*').

#include "AfterEditorFixture.h"
#include "Track.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main (int argc, char** argv)
{
    using namespace olvo::bench;

    const char* what = argc > 1 ? argv[1] : "after";
    const double seconds = argc > 2 ? std::atof (argv[2]) : 10.0;
    const bool repaint = std::strcmp (what, "repaint") == 0;
    if (! repaint && std::strcmp (what, "after") != 0 && std::strcmp (what, "before") != 0 && std::strcmp (what, "libebur128") != 0)
    {
        std::fprintf (stderr, "usage: olvo_instructions after|before|libebur128 [seconds]\n"
                              "       olvo_instructions repaint scale count\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    if (repaint)
    {
        const auto scale = (float) seconds;
        const int count = argc > 3 ? std::atoi (argv[3]) : 100;
        AfterEditorFixture fixture (scale);
        for (int i = 0; i < 10; ++i) // fonts and glyphs load here, outside the count
        {
            fixture.advance();
            fixture.repaintUncounted();
        }
        for (int i = 0; i < count; ++i)
        {
            fixture.advance();
            fixture.repaint();
        }
        std::printf ("repaint: %d repaints at scale %.2f\n", count, (double) scale);
        return 0;
    }
    const auto& x = programme (kRate, seconds);
    const auto frames = x.frames() / kBlock * kBlock;

    if (std::strcmp (what, "libebur128") == 0)
    {
        ReferenceMeter reference (kRate);
        reference.play (x, kBlock);
    }
    else
    {
        const auto* layout = ov::ChannelLayout::byName (argc > 3 ? argv[3] : "stereo");
        if (layout == nullptr)
        {
            std::fprintf (stderr, "olvo_instructions: no layout %s\n", argv[3]);
            return 2;
        }
        auto track = std::make_unique<Track> (layout->id);
        track->play (x, nullptr);
        if (! track->linkedAndMeasuring())
        {
            std::fprintf (stderr, "the pair is not linked, locked and measuring\n");
            return 1;
        }
    }

    const auto* layout = ov::ChannelLayout::byName (argc > 3 && std::strcmp (what, "libebur128") != 0 ? argv[3] : "stereo");
    std::printf ("%s: %zu frames of %d channels at %.0f Hz\n", what, frames, layout->channelCount, kRate);
    return 0;
}
