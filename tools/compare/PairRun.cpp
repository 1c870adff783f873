#include "PairRun.h"

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"

#include <cmath>

namespace juce
{
// JUCE's own message pump step (juce_linux_Messaging.cpp), the one its plug-in
// wrappers use to drive a message loop they do not own.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace olvo::compare
{
namespace
{
void setPlainValue (OlvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::AudioChannelSet channelSet (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

std::unique_ptr<OlvoAudioProcessor> makeInstance (const RunSetup& s, bool isBefore, int listenMode)
{
    auto p = std::make_unique<OlvoAudioProcessor>();
    p->runDelayEstimationManually();
    p->setNonRealtime (false); // a live track: the listen modes apply

    const auto set = channelSet (isBefore ? s.beforeChannels : s.afterChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);

    using namespace ov::params;
    setPlainValue (*p, role, isBefore ? 0.0f : 1.0f);
    setPlainValue (*p, pair, static_cast<float> (s.pair));
    setPlainValue (*p, listen, static_cast<float> (listenMode));
    setPlainValue (*p, mode, static_cast<float> (s.modeIndex));
    setPlainValue (*p, window, static_cast<float> (s.windowIndex));
    setPlainValue (*p, trim, static_cast<float> (s.trimDb));
    setPlainValue (*p, delayAuto, s.manualDelayMs ? 0.0f : 1.0f);
    setPlainValue (*p, delayMs, static_cast<float> (s.manualDelayMs.value_or (0.0)));

    // Parameters set before prepareToPlay: the BEFORE claims its slot there.
    p->prepareToPlay (s.sampleRate, s.blockSize);
    return p;
}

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

void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

std::unique_ptr<OlvoAudioProcessor> makeBeforeInstance (const RunSetup& setup)
{
    return makeInstance (setup, true, 0);
}

PairRun::PairRun (const RunSetup& s) : setup (s)
{
    jassert (! setup.listens.empty());
    if (setup.remoteBefore == nullptr)
        before = makeInstance (setup, true, 0);
    for (const auto listen : setup.listens)
        afters.push_back (makeInstance (setup, false, listen));

    dispatchPendingMessages();

    if (setup.modeIndex == 1)
        for (auto& after : afters)
            after->startMeasure(); // MEASURE pressed before the first block
}

PairRun::~PairRun()
{
    afters.clear();
    before.reset();
    dispatchPendingMessages();
}

void PairRun::run (Source& input, juce::int64 length, Chain& chain, const OutputCallback& onOutput,
                   const ProgressCallback& onProgress)
{
    const auto block = setup.blockSize;
    const auto estimationPeriod = static_cast<juce::int64> (2.0 * setup.sampleRate);

    juce::AudioBuffer<float> beforeBlock (std::max (setup.beforeChannels, 1), block);
    juce::AudioBuffer<float> chainBlock (std::max (chain.outputChannels(), 1), block);
    juce::AudioBuffer<float> afterBlock (std::max (setup.afterChannels, 1), block);
    juce::MidiBuffer midi;
    juce::int64 sinceEstimation = 0;

    for (juce::int64 position = 0; position < length; position += block)
    {
        const auto n = static_cast<int> (std::min<juce::int64> (block, length - position));

        // Every processBlock sees exactly n frames, as a host's last short block.
        beforeBlock.setSize (beforeBlock.getNumChannels(), n, false, false, true);
        chainBlock.setSize (chainBlock.getNumChannels(), n, false, false, true);
        afterBlock.setSize (afterBlock.getNumChannels(), n, false, false, true);

        input.read (beforeBlock, position, n);
        if (before != nullptr)
            before->processBlock (beforeBlock, midi);
        else
            setup.remoteBefore->process (beforeBlock, n);
        chain.process (beforeBlock, chainBlock, position, n);

        for (size_t k = 0; k < afters.size(); ++k)
        {
            for (int c = 0; c < afterBlock.getNumChannels(); ++c)
                afterBlock.copyFrom (c, 0, chainBlock, std::min (c, chainBlock.getNumChannels() - 1), 0, n);
            afters[k]->processBlock (afterBlock, midi);
            if (onOutput)
                onOutput (static_cast<int> (k), afterBlock, n);
        }

        framesRun = position + n;
        collectReadings (framesRun);

        sinceEstimation += n;
        if (sinceEstimation >= estimationPeriod)
        {
            sinceEstimation = 0;
            for (auto& after : afters)
                after->runDelayEstimation();
            dispatchPendingMessages();
        }

        if (onProgress)
            onProgress (static_cast<double> (framesRun) / static_cast<double> (length));
    }

    if (setup.modeIndex == 1)
        for (auto& after : afters)
            after->stopMeasure(); // STOP at the end: the compensation is already the measured difference
    dispatchPendingMessages();
}

void PairRun::collectReadings (juce::int64 framesDone)
{
    const auto& engine = reportingAfter().engine;

    const ov::LoudnessReadings* sides[] { &engine.beforeReadings(), &engine.afterReadings() };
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
    for (auto k = std::max<juce::int64> (historySeen, count - ov::LoudnessHistory::kCapacity); k < count; ++k)
    {
        const auto entry = history.entryAt (static_cast<int> (k % ov::LoudnessHistory::kCapacity));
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
    return r;
}
} // namespace olvo::compare
