#pragma once

#include "Chain.h"

#include "dsp/ChannelLayout.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OlvoAudioProcessor;

namespace olvo::compare
{
/** A BEFORE instance that runs somewhere else (olvo-compare --isolate): it
    gets each block to process, as a host hands a block to a sandboxed plug-in. */
class RemoteBefore
{
public:
    virtual ~RemoteBefore() = default;
    virtual void process (juce::AudioBuffer<float>& block, int numSamples) = 0;
};

/** How the two instances are set up, as a user would set their parameters. */
struct RunSetup
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    /** Each instance's buses, in and out the same. Mono and stereo may meet; a
        multichannel layout links only to the same layout. */
    ov::LayoutId beforeLayout = ov::LayoutId::stereo;
    ov::LayoutId afterLayout = ov::LayoutId::stereo;

    int modeIndex = 0;   // 0 CONTINUOUS, 1 MEASURE
    int windowIndex = 1; // 0: 3 s, 1: 10 s, 2: 30 s
    double trimDb = 0.0;
    std::optional<double> manualDelayMs;
    int pair = 1;

    /** One AFTER instance per entry, each listening as given (0 PROCESSED,
        1 ORIGINAL, 2 DELTA); the first one is the instance the report reads. */
    std::vector<int> listens { 0 };

    /** Set: BEFORE runs there instead of in this process. */
    std::shared_ptr<RemoteBefore> remoteBefore;
};

/** One side's readings at the end of the run; −100 where there is no value. */
struct SideReadings
{
    double momentary = -100.0, shortTerm = -100.0, integrated = -100.0, truePeak = -100.0, plr = 0.0;
    double measured = -100.0, measuredTruePeak = -100.0;
    double maxMomentary = -100.0, maxShortTerm = -100.0; // largest published values over the run
    double loudnessRange = -100.0;                       // LRA over the run, LU (set by the caller)
};

struct RunResult
{
    double sampleRate = 48000.0;
    double seconds = 0.0;
    SideReadings before, after;
    int delaySamples = 0;
    bool delayInverted = false, delayLocked = false, orderWrong = false;
    double levelDifferenceDb = 0.0; // BEFORE − AFTER; NaN when there is none
    double compensationDb = 0.0, appliedGainDb = 0.0;
    int linkStatus = 1;
    ov::LayoutId layout = ov::LayoutId::stereo; // the reporting AFTER's buses
};

/** One row per 100 ms of processed audio, as the engine's history keeps it. */
struct HistoryRow
{
    double seconds;
    float beforeShortTermLufs, afterShortTermLufs, appliedGainDb;
};

/** A BEFORE and one or more AFTER instances run as a DAW runs a track (the
    shared pair track, common/PairTrack.h): per block BEFORE's processBlock,
    then the chain, then each AFTER's, all told they run in real time. The
    delay estimation runs every 2 s of audio, in audio time. What this run
    adds: the instances set up as the command line says, a BEFORE that may run
    in another process, the readings and history collected block by block.
    The caller is the message thread. */
class PairRun
{
public:
    explicit PairRun (const RunSetup& setup);
    ~PairRun();

    /** Called per block with the AFTER index, its output and the frame count. */
    using OutputCallback = std::function<void (int, const juce::AudioBuffer<float>&, int)>;
    using ProgressCallback = std::function<void (double)>;

    /** Runs `length` frames of `input` through BEFORE, `chain` and the AFTER instances. */
    void run (Source& input, juce::int64 length, Chain& chain, const OutputCallback& onOutput,
              const ProgressCallback& onProgress);

    RunResult result() const;
    const std::vector<HistoryRow>& history() const noexcept { return rows; }

    /** The AFTER instance the report reads. */
    OlvoAudioProcessor& reportingAfter() noexcept { return *afters.front(); }

private:
    class Track;

    void collectReadings (juce::int64 framesDone);

    RunSetup setup;
    std::unique_ptr<OlvoAudioProcessor> before;
    std::vector<std::unique_ptr<OlvoAudioProcessor>> afters;

    std::vector<HistoryRow> rows;
    juce::int64 historySeen = 0;
    double maxMomentary[2] { -100.0, -100.0 }, maxShortTerm[2] { -100.0, -100.0 };
    juce::int64 framesRun = 0;
};

/** The BEFORE instance as a run sets it up, prepared; it claims its slot once messages ran. */
std::unique_ptr<OlvoAudioProcessor> makeBeforeInstance (const RunSetup& setup);
} // namespace olvo::compare
