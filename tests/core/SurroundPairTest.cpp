/*
 * Runs a BEFORE and an AFTER instance on mono to immersive buses, with a simulated chain between
 * them, and checks linking, delay, level and sample-exact playback. SurroundTrack generates
 * programme for each channel, hands it to the base class block by block, and supplies the chain
 * and the capture of AFTER's output through two overrides. A callback then sees what entered
 * BEFORE beside what AFTER played. Layouts must be set before the instances are prepared, and the
 * chain before the run that is to learn it.
 */
#include <gtest/gtest.h>

#include "core/BusLayouts.h"
#include "dsp/LoudnessMeter.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/TrackRig.h"

#include <array>
#include <deque>

// BEFORE → chain → AFTER on surround and immersive buses: one delay and
// polarity for the whole bus, a gain of its own on every channel.
namespace surroundtest
{
using namespace olvo::test;
using olvo::common::Programme;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Returns void because a fatal assertion needs that. On failure it leaves only this function, and
// the caller carries on with the old layout.
void useLayout (OlvoAudioProcessor& p, ov::LayoutId id)
{
    const auto set = ov::buses::channelSetOf (id);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    ASSERT_TRUE (p.setBusesLayout (buses));
}

/** A bus-wide delay and polarity, then a gain per channel. */
struct BusChain
{
    void set (int delaySamples, bool invert, std::vector<float> channelGains)
    {
        delay.set (delaySamples, invert);
        gains = std::move (channelGains);
    }

    // Applies the delay and polarity into out, then scales out in place. There must be no more
    // gains than out has channels; channels without a gain keep their level.
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n)
    {
        delay.process (in, out, n);
        for (int c = 0; c < (int) gains.size(); ++c)
            out.applyGain (c, 0, n, gains[(size_t) c]);
    }

    olvo::common::DelayChain delay;
    std::vector<float> gains;
};

/** One track whose BEFORE and AFTER run `beforeLayout` and `afterLayout`;
    every channel plays programme of its own. */
class SurroundTrack : public InstancePair
{
public:
    SurroundTrack (ov::LayoutId beforeLayout, ov::LayoutId afterLayout) : InstancePair (kRate)
    {
        const auto channels = ov::ChannelLayout::of (beforeLayout).channelCount;
        const auto afterChannels = ov::ChannelLayout::of (afterLayout).channelCount;
        setChannels (channels, afterChannels);
        useLayout (before, beforeLayout);
        useLayout (after, afterLayout);
        // Flushing runs the pending update here and now, as no message loop runs between
        // construction and the first block.
        for (auto* p : { &before, &after })
        {
            p->prepareToPlay (kRate, kBlock);
            p->flushPendingUpdate();
        }
        // Each channel gets its own seed, so swapped or mixed channels cannot pass for one
        // another.
        for (int c = 0; c < channels; ++c)
            programmes.emplace_back (Programme::Kind::quick, kRate, 100u + (unsigned) c);
        input.setSize (channels, kBlock);
        // Until a test sets its own chain, BEFORE's output passes through undelayed and at unity
        // gain.
        std::vector<float> unity ((size_t) channels, 1.0f);
        chain.set (0, false, unity);
    }

    /** Plays `seconds`; `played` sees each block: what entered BEFORE and what AFTER put out. */
    template <typename Played>
    void run (double seconds, Played&& played)
    {
        // Plays whole blocks only and drops the remainder: 1 s is 93.75 blocks, so 93 are played.
        // The generators carry on from one call to the next.
        for (int b = 0; b < (int) (seconds * kRate / kBlock); ++b)
        {
            for (int c = 0; c < input.getNumChannels(); ++c)
                for (int i = 0; i < kBlock; ++i)
                    input.setSample (c, i, 0.5f * programmes[(size_t) c].next());
            // Copied before the cycle, because processors work in place and the input may no
            // longer be intact afterwards.
            entered.makeCopyOf (input);
            cycle (input, kBlock);
            played (entered, output);
        }
    }

    void run (double seconds)
    {
        run (seconds, [] (const auto&, const auto&) {});
    }

    BusChain chain;

private:
    void runChain (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n) override { chain.process (in, out, n); }
    // Keeps a copy for the callback, so that it does not depend on how long the caller's buffer
    // lives.
    void afterPlayed (int, const juce::AudioBuffer<float>& out, int) override { output.makeCopyOf (out); }

    std::vector<Programme> programmes;
    juce::AudioBuffer<float> input, entered, output;
};

struct ChainCase
{
    const char* name;
    ov::LayoutId layout;
    int delay;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo (const ChainCase& c, std::ostream* os) { *os << c.name; }

class SurroundChain : public ::testing::TestWithParam<ChainCase>
{
};

TEST_P (SurroundChain, OneDelayForTheBusMatchedLevelAndOriginalExactOnEveryChannel)
{
    const auto& c = GetParam();
    const auto& layout = ov::ChannelLayout::of (c.layout);
    SurroundTrack track (c.layout, c.layout);
    // Everything below is indexed by this layout's channel count, so the test stops here if the
    // layout was not taken.
    ASSERT_EQ (track.after.channelLayout().id, c.layout);

    // Every channel its own gain, between −1 and −8 dB, the LFE included.
    std::vector<float> gains;
    // Channel 0 gets −1 dB, channel 5 gets −4 dB and channel 11, the last of 7.1.4, −7.6 dB. With
    // unequal gains, no single correction could restore each channel, only the loudness of the
    // bus.
    for (int ch = 0; ch < layout.channelCount; ++ch)
        gains.push_back (std::pow (10.0f, (-1.0f - 0.6f * (float) ch) / 20.0f));
    track.chain.set (c.delay, true, gains);

    // Time for the pair to link and for the delay estimation to settle; the level check below
    // relies on both.
    track.run (12.0);
    EXPECT_EQ (track.after.engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), c.delay);
    EXPECT_TRUE (track.after.delayAnalysis.isInverted());

    // PROCESSED: the AFTER's output as loud as what entered BEFORE, over the
    // same stretch of programme, by the bus's own BS.1770 weighting.
    ov::LoudnessMeter entered, played;
    // Both meters are fresh at this point, so the integrated loudness leaves out the 12 s before
    // the match was reached.
    entered.prepare (kRate, layout);
    played.prepare (kRate, layout);
    track.run (10.0, [&] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
    {
        entered.process (in.getArrayOfReadPointers(), kBlock);
        played.process (out.getArrayOfReadPointers(), kBlock);
    });
    EXPECT_NEAR (played.integratedLufs(), entered.integratedLufs(), 0.1);

    // ORIGINAL: what entered BEFORE, delayed by the chain and with its
    // polarity, sample for sample on every channel once the crossfade is over.
    setPlain (track.after, ov::params::listen, 1.0f);
    // Nine blocks, or 96 ms, for the crossfade to finish; a sample taken during it would be a
    // mixture and fail the exact comparison.
    track.run (0.1);
    std::vector<std::deque<float>> history ((size_t) layout.channelCount);
    int64_t compared = 0, mismatched = 0;
    track.run (1.0, [&] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
    {
        for (int ch = 0; ch < layout.channelCount; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                auto& line = history[(size_t) ch];
                line.push_back (in.getSample (ch, i));
                // Once a line holds delay + 1 samples, its front is the input from delay samples
                // ago. With a delay of 480, output 480 is the first one compared, against input 0;
                // earlier outputs belong to input from before this run.
                if ((int) line.size() > c.delay)
                {
                    ++compared;
                    // Exact comparison with the negated input: the chain inverts, and ORIGINAL
                    // must take on that polarity but none of the channel gains.
                    mismatched += out.getSample (ch, i) != -line.front();
                    line.pop_front();
                }
            }
    });
    // Without this, a run that compared nothing would pass as one without mismatches.
    EXPECT_GT (compared, 0);
    EXPECT_EQ (mismatched, 0);
}

// The delays are 10 ms and about 25.7 ms, the second neither a whole number of milliseconds nor of
// blocks. The case names are spelled out because GoogleTest does not accept dots in test names.
INSTANTIATE_TEST_SUITE_P (Layouts, SurroundChain,
                          ::testing::Values (ChainCase { "FivePointOne", ov::LayoutId::surround51, 480 },
                                             ChainCase { "SevenPointOnePointFour", ov::LayoutId::surround714, 1234 }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct PairingCase
{
    const char* name;
    ov::LayoutId before, after;
    int status;
};

void PrintTo (const PairingCase& c, std::ostream* os) { *os << c.name; }

class SurroundPairing : public ::testing::TestWithParam<PairingCase>
{
};

TEST_P (SurroundPairing, LayoutsLinkOnlyWhenTheyAgree)
{
    const auto& c = GetParam();
    SurroundTrack track (c.before, c.after);
    // Half gain is about −6 dB, so an AFTER that linked by mistake would have a difference to
    // correct, and the 0 dB expected below would not come about by chance.
    track.chain.set (0, false, std::vector<float> ((size_t) ov::ChannelLayout::of (c.before).channelCount, 0.5f));
    track.run (3.0);
    EXPECT_EQ (track.after.engine.linkStatus(), c.status);

    if (c.status == ov::kLinkLayoutMismatch)
    {
        // Unlinked: the AFTER passes its input at 0 dB and measures nothing of BEFORE.
        EXPECT_FALSE (ov::hasLevel (track.after.engine.beforeReadings().shortTermLufs.load()));
        EXPECT_DOUBLE_EQ (track.after.engine.appliedGainDb(), 0.0);
    }
}

// Mono into stereo is the one case that links although its layouts differ. 5.1 into 7.1 does not,
// even though both are surround.
INSTANTIATE_TEST_SUITE_P (Layouts, SurroundPairing,
                          ::testing::Values (PairingCase { "SurroundToStereo", ov::LayoutId::surround51, ov::LayoutId::stereo, ov::kLinkLayoutMismatch },
                                             PairingCase { "StereoToSurround", ov::LayoutId::stereo, ov::LayoutId::surround714, ov::kLinkLayoutMismatch },
                                             PairingCase { "FiveOneToSevenOne", ov::LayoutId::surround51, ov::LayoutId::surround71, ov::kLinkLayoutMismatch },
                                             PairingCase { "MonoToStereo", ov::LayoutId::mono, ov::LayoutId::stereo, ov::kLinked },
                                             PairingCase { "SameSurround", ov::LayoutId::surround70, ov::LayoutId::surround70, ov::kLinked }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SurroundLayouts, SpeakerOrderIsTheFrameworksChannelOrder)
{
    // The engine takes a bus's channels by position: the position of each
    // speaker must be where the framework puts that channel.
    using T = juce::AudioChannelSet::ChannelType;
    // Surround, side and rear speakers are separate types in the framework, so each needs its own
    // mapping. The switch has no default, which lets a compiler warn about a speaker added later.
    const auto typeOf = [] (ov::Speaker s)
    {
        switch (s)
        {
            case ov::Speaker::left: return T::left;
            case ov::Speaker::right: return T::right;
            case ov::Speaker::centre: return T::centre;
            case ov::Speaker::lfe: return T::LFE;
            case ov::Speaker::leftSurround: return T::leftSurround;
            case ov::Speaker::rightSurround: return T::rightSurround;
            case ov::Speaker::leftSide: return T::leftSurroundSide;
            case ov::Speaker::rightSide: return T::rightSurroundSide;
            case ov::Speaker::topFrontLeft: return T::topFrontLeft;
            case ov::Speaker::topFrontRight: return T::topFrontRight;
            case ov::Speaker::topRearLeft: return T::topRearLeft;
            case ov::Speaker::topRearRight: return T::topRearRight;
            case ov::Speaker::leftRear: return T::leftSurroundRear;
            case ov::Speaker::rightRear: return T::rightSurroundRear;
        }
        return T::unknown;
    };

    for (const auto& layout : ov::ChannelLayout::all())
    {
        if (! layout.isMultichannel())
            continue;
        SCOPED_TRACE (std::string (layout.name));
        const auto set = ov::buses::channelSetOf (layout.id);
        for (int c = 0; c < layout.channelCount; ++c)
            EXPECT_EQ (set.getTypeOfChannel (c), typeOf (layout.speaker (c))) << "channel " << c;
    }
}

TEST (SurroundLayouts, BlocksMissingChannelsAreLeftAloneAndNothingIsSent)
{
    SurroundTrack track (ov::LayoutId::surround51, ov::LayoutId::surround51);
    track.run (1.0);
    // The BEFORE has to be linked and sending first; otherwise a write position that stands still
    // would prove nothing.
    ASSERT_EQ (track.after.engine.linkStatus(), ov::kLinked);

    // A host that hands a 5.1 instance a stereo buffer without preparing it again.
    juce::AudioBuffer<float> stereo (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
        stereo.setSample (0, i, 0.25f), stereo.setSample (1, i, -0.25f);
    juce::MidiBuffer midi;
    const auto written = track.after.getRegistry().slot (0).writePosition.load();
    track.before.processBlock (stereo, midi);
    // A block that was sent would have moved the position on. It must not be, as a 5.1 reader
    // would find channels missing.
    EXPECT_EQ (track.after.getRegistry().slot (0).writePosition.load(), written);
    // Gets the same buffer BEFORE has just handled, so the two values checked afterwards show that
    // neither instance touched it.
    track.after.processBlock (stereo, midi);
    EXPECT_EQ (stereo.getSample (0, 7), 0.25f);
    EXPECT_EQ (stereo.getSample (1, 7), -0.25f);
}

TEST (SurroundLayouts, NoAllocationOrLockOnTheAudioThreadAtAnyLayout)
{
    for (const auto& layout : ov::ChannelLayout::all())
    {
        SCOPED_TRACE (std::string (layout.name));
        SurroundTrack track (layout.id, layout.id);
        track.run (2.0); // the first estimation run sizes the analysis
        int64_t allocations = 0, locks = 0;
        // Installed only after the warm-up, so the allocations made while the analysis is sized
        // are not counted. The counters start afresh for each layout.
        track.audio = [&] (const std::function<void()>& f)
        {
            const testing_support::AllocationScope allocationScope;
            const testing_support::LockScope lockScope;
            f();
            // Has to be read while the scope is still open, before the lambda returns.
            allocations += allocationScope.allocations();
            locks += lockScope.locks();
        };
        track.run (4.0);
        // Set outside the audio hook, so the cost of the parameter change is not counted, while
        // the audio thread's switch to the other signal is.
        setPlain (track.after, ov::params::listen, 2.0f);
        track.run (1.0);
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
    }
}
} // namespace surroundtest
