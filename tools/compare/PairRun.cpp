/*
 * Plays one input through a BEFORE instance, the chain under test and the AFTER instances, block
 * by block, and gathers what the report prints. The constructor builds and prepares the instances,
 * run() drives a Track whose overrides call back into the PairRun after each block, and result()
 * then reads the first AFTER. Row history, maxima and the frame count live in the PairRun, so they
 * outlast the Track. Messages the processors post run only where they are dispatched here: after
 * set-up, after each estimation, after the last block and at destruction.
 */
#include "PairRun.h"

#include "common/PairTrack.h"
#include "core/BusLayouts.h"
#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"

#include <cmath>

namespace olvo::compare
{
namespace
{
using common::setPlain;

std::unique_ptr<OlvoAudioProcessor> makeInstance (const RunSetup& s, bool isBefore, int listenMode)
{
    auto p = std::make_unique<OlvoAudioProcessor>();
    common::insertLive (*p, isBefore ? common::Role::before : common::Role::after);

    // The buses as a host sets them, before prepareToPlay: that is where the processor takes its layout.
    const auto set = ov::buses::channelSetOf (isBefore ? s.beforeLayout : s.afterLayout);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);

    using namespace ov::params;
    setPlain (*p, pair, static_cast<float> (s.pair));
    setPlain (*p, listen, static_cast<float> (listenMode));
    setPlain (*p, mode, static_cast<float> (s.modeIndex));
    setPlain (*p, window, static_cast<float> (s.windowIndex));
    setPlain (*p, trim, static_cast<float> (s.trimDb));
    // Tests whether a manual delay was given, not its value, so a manual 0.0 ms still turns the
    // automatic delay off.
    setPlain (*p, delayAuto, s.manualDelayMs ? 0.0f : 1.0f);
    setPlain (*p, delayMs, static_cast<float> (s.manualDelayMs.value_or (0.0)));

    // Parameters set before prepareToPlay: the BEFORE claims its slot there.
    p->prepareToPlay (s.sampleRate, s.blockSize);
    return p;
}

// Copies the readings published at this moment. The maxima and the loudness range keep their −100
// defaults: result() fills in the maxima, the caller the range.
SideReadings readSide (const ov::LoudnessReadings& r)
{
    SideReadings side;
    side.momentary = r.momentaryLufs.load();
    side.shortTerm = r.shortTermLufs.load();
    side.integrated = r.integratedLufs.load();
    side.truePeak = r.truePeakDbtp.load();
    side.plr = r.plrLu.load();
    side.measured = r.measuredLufs.load();
    side.measuredTruePeak = r.measuredTruePeakDbtp.load();
    return side;
}
} // namespace

/** The track a run plays: the shared pair track with the run's chain and
    outputs, readings collected after every block, the messages the
    processors posted run after each estimation, and a BEFORE that may run in
    another process. */
class PairRun::Track final : public common::PairTrack
{
public:
    // The chain and the callback are held by reference, so a Track must not outlive the run() call
    // that made it.
    Track (PairRun& r, Chain& c, const OutputCallback& o) : PairTrack (r.setup.sampleRate), owner (r), chain (c), onOutput (o)
    {
        setChannels (chain.outputChannels(), ov::ChannelLayout::of (owner.setup.afterLayout).channelCount);
    }

    // run() sets this before each cycle; runChain and blockPlayed both read it.
    juce::int64 position = 0; // of the block being played

private:
    OlvoAudioProcessor* beforeInstance() override { return owner.before.get(); }

    OlvoAudioProcessor* afterInstance (int index) override
    {
        return index < static_cast<int> (owner.afters.size()) ? owner.afters[(size_t) index].get() : nullptr;
    }

    void playBefore (juce::AudioBuffer<float>& block, int n) override
    {
        // With a remote BEFORE the constructor leaves `before` null, so the block has to go to the
        // remote one instead of the shared track's own path.
        if (owner.setup.remoteBefore != nullptr)
            owner.setup.remoteBefore->process (block, n);
        else
            PairTrack::playBefore (block, n);
    }

    void runChain (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n) override
    {
        chain.process (in, out, position, n);
    }

    void afterPlayed (int index, const juce::AudioBuffer<float>& output, int n) override
    {
        // An empty std::function throws when called, so a caller that wants no output may pass
        // one.
        if (onOutput)
            onOutput (index, output, n);
    }

    void blockPlayed (int n) override
    {
        // Counted up to the end of the block first, because the history rows are dated back from
        // that moment.
        owner.framesRun = position + n;
        owner.collectReadings (owner.framesRun);
    }

    void estimate() override
    {
        PairTrack::estimate();
        common::dispatchPendingMessages();
    }

    PairRun& owner;
    Chain& chain;
    const OutputCallback& onOutput;
};

std::unique_ptr<OlvoAudioProcessor> makeBeforeInstance (const RunSetup& setup)
{
    return makeInstance (setup, true, 0);
}

PairRun::PairRun (const RunSetup& s) : setup (s)
{
    // result() and reportingAfter() take the front of `afters`, which must not be empty.
    jassert (! setup.listens.empty());
    if (setup.remoteBefore == nullptr)
        before = makeInstance (setup, true, 0);
    // Built in the order of `listens`, so the index handed to the output callback is also the
    // index into that list.
    for (const auto listen : setup.listens)
        afters.push_back (makeInstance (setup, false, listen));

    // Lets whatever the instances posted while being set up take effect before a measurement
    // starts or audio runs.
    common::dispatchPendingMessages();

    if (setup.modeIndex == 1)
        for (auto& after : afters)
            after->startMeasure(); // MEASURE pressed before the first block
}

PairRun::~PairRun()
{
    // Released by hand, AFTERs first, so that the messages left behind by both sides can still be
    // dispatched once the instances are gone.
    afters.clear();
    before.reset();
    common::dispatchPendingMessages();
}

void PairRun::run (Source& input, juce::int64 length, Chain& chain, const OutputCallback& onOutput,
                   const ProgressCallback& onProgress)
{
    const auto block = setup.blockSize;
    Track track (*this, chain, onOutput);
    juce::AudioBuffer<float> beforeBlock (ov::ChannelLayout::of (setup.beforeLayout).channelCount, block);

    // With 1200 frames and blocks of 512, the passes play 512, 512 and 176 frames.
    for (juce::int64 position = 0; position < length; position += block)
    {
        // Every processBlock sees exactly n frames, as a host's last short block.
        const auto n = static_cast<int> (std::min<juce::int64> (block, length - position));
        // Shrinks the buffer for the last block without a new allocation; the old contents are not
        // kept, as the read that follows fills it.
        beforeBlock.setSize (beforeBlock.getNumChannels(), n, false, false, true);
        input.read (beforeBlock, position, n);

        track.position = position;
        track.cycle (beforeBlock, n);

        // blockPlayed has already moved framesRun past this block, so the last call reports 1.0.
        if (onProgress)
            onProgress (static_cast<double> (framesRun) / static_cast<double> (length));
    }

    if (setup.modeIndex == 1)
        for (auto& after : afters)
            after->stopMeasure(); // STOP at the end: the compensation is already the measured difference
    common::dispatchPendingMessages();
}

void PairRun::collectReadings (juce::int64 framesDone)
{
    const auto& engine = reportingAfter().engine;

    const ov::LoudnessReadings* sides[] { &engine.beforeReadings(), &engine.afterReadings() };
    // Index 0 is BEFORE and 1 is AFTER, as result() expects. A NaN reading leaves the maximum
    // alone, since std::max compares false against it.
    for (int s = 0; s < 2; ++s)
    {
        maxMomentary[s] = std::max (maxMomentary[s], sides[s]->momentaryLufs.load());
        maxShortTerm[s] = std::max (maxShortTerm[s], sides[s]->shortTermLufs.load());
    }

    // The engine keeps the last 60 s; reading it every block keeps every row of a longer run.
    const auto& history = engine.history();
    const auto count = history.historyCount.load (std::memory_order_acquire);
    if (count < historySeen)
        historySeen = 0; // a new link restarted the history

    const auto period = static_cast<double> (history.historyPeriod()) / setup.sampleRate;
    const auto now = static_cast<double> (framesDone) / setup.sampleRate;
    // Starts at the first unread row, or at the oldest one the ring still holds if more were
    // written than it can keep.
    for (auto k = std::max<juce::int64> (historySeen, count - ov::LoudnessHistory::kCapacity); k < count; ++k)
    {
        const auto entry = history.entryAt (static_cast<int> (k % ov::LoudnessHistory::kCapacity));
        // The newest row is dated to the end of this block and earlier ones a period apart before
        // it: at 2.0 s with a period of 0.1 s, a count of 20 and 18 rows seen, the two new rows
        // get 1.9 s and 2.0 s.
        const auto seconds = now - static_cast<double> (count - 1 - k) * period;
        rows.push_back (HistoryRow { std::round (seconds * 1000.0) / 1000.0, entry.beforeShortTermLufs,
                                     entry.afterShortTermLufs, entry.appliedGainDb });
    }
    historySeen = count;
}

RunResult PairRun::result() const
{
    const auto& after = *afters.front();
    const auto& engine = after.engine;

    RunResult r;
    r.sampleRate = setup.sampleRate;
    r.seconds = static_cast<double> (framesRun) / setup.sampleRate;
    // Both sides come from the AFTER's engine, so this works just as well when BEFORE runs
    // elsewhere and there is no local instance to ask.
    r.before = readSide (engine.beforeReadings());
    r.after = readSide (engine.afterReadings());
    r.before.maxMomentary = maxMomentary[0];
    r.after.maxMomentary = maxMomentary[1];
    r.before.maxShortTerm = maxShortTerm[0];
    r.after.maxShortTerm = maxShortTerm[1];
    r.delaySamples = after.delayAnalysis.delaySamples();
    r.delayInverted = after.delayAnalysis.isInverted();
    r.delayLocked = after.delayAnalysis.isLocked();
    r.orderWrong = after.delayAnalysis.isOrderWrong();
    r.levelDifferenceDb = engine.levelDifferenceDb();
    r.compensationDb = engine.compensationDb();
    r.appliedGainDb = engine.appliedGainDb();
    r.linkStatus = engine.linkStatus();
    r.layout = after.channelLayout().id;
    return r;
}
} // namespace olvo::compare
