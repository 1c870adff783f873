/*
 * Turns a command line into one comparison run and an exit status. main sorts out the cases that
 * need no run of their own, then runJob picks a source and a chain for the job, wraps the chain in
 * a recorder (demo only) and a loudness-range meter, and lets PairRun pull the blocks through.
 * Each listening tap of the run is written to its own temporary file. Files take their final names
 * only after the run, the isolated child and the requested pictures have all succeeded, and the
 * report is printed last. Errors leave through fail with status 2, which keeps them apart from a
 * failed verdict, status 1.
 */
#include "Arguments.h"
#include "AudioFiles.h"
#include "Batch.h"
#include "ChainHost.h"
#include "Demo.h"
#include "Isolate.h"
#include "Options.h"
#include "PairRun.h"
#include "Progress.h"
#include "RangeMetering.h"
#include "Report.h"
#include "Snapshot.h"
#include "Verdict.h"

#include "core/PluginProcessor.h"

#include <iostream>

using namespace olvo::compare;

namespace
{
// Returns the status as well as printing, so a caller can leave with `return fail (...)`. The
// message goes to stderr because stdout may be carrying the JSON report.
int fail (const juce::String& message)
{
    std::cerr << "olvo-compare: " << message << std::endl;
    return 2;
}

/** Passes the chain's output on and records it (the demo's after.wav). */
class RecordingChain final : public Chain
{
public:
    // Keeps references only: the chain and the file must outlive this object. runJob declares both
    // before `recording`, so they are destroyed after it.
    RecordingChain (Chain& c, OutputFile& f) : inner (c), file (f) {}

    int outputChannels() const override { return inner.outputChannels(); }

    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64 position, int numSamples) override
    {
        // The inner chain has to run first, since it fills `out`; the file then gets exactly the
        // samples that the caller receives.
        inner.process (in, out, position, numSamples);
        file.write (out, numSamples);
    }

private:
    Chain& inner;
    OutputFile& file;
};

// Tests a target without creating anything. It climbs from the target's folder to the nearest one
// that exists and asks for write access there: for a/b/c.wav with only a present, a is tested. A
// target that is itself a folder is refused.
bool checkWritable (const juce::File& target, juce::String& error)
{
    auto folder = target.getParentDirectory();
    // The root folder is its own parent, so the second condition ends the climb when nothing on
    // the path exists.
    while (! folder.exists() && folder != folder.getParentDirectory())
        folder = folder.getParentDirectory();

    if (target.isDirectory() || ! folder.hasWriteAccess())
    {
        error = target.getFullPathName() + ": cannot write there";
        return false;
    }
    return true;
}

// Three decimals, so 24000 frames at 48000 Hz read "0.500 s".
juce::String seconds (juce::int64 frames, double rate) { return juce::String (static_cast<double> (frames) / rate, 3) + " s"; }

void noteFileCounts (const FileSource& file, const juce::String& role, juce::StringArray& notes)
{
    // The two counts are tested independently, so one file can add two notes, or none when both
    // are zero.
    const auto& counts = file.counts();
    if (counts.nonFinite > 0)
        notes.add (role + " " + file.name() + ": " + juce::String (counts.nonFinite)
                   + " NaN or infinite samples, played as silence");
    if (counts.clipped > 0)
        notes.add (role + " " + file.name() + ": " + juce::String (counts.clipped)
                   + " samples at or beyond full scale (clipping)");
}

/** Mono and stereo meet as they always did; a multichannel file needs its partner in the same layout. */
bool checkSameLayout (const FileSource& before, const FileSource& after, juce::String& error)
{
    const auto& a = before.layout();
    const auto& b = after.layout();
    // Two different layouts pass only if neither is multichannel: mono against stereo is accepted,
    // 5.1 against stereo or against 7.1 is not.
    if (a == b || (! a.isMultichannel() && ! b.isMultichannel()))
        return true;
    error = after.name() + ": " + nameOf (b) + " differs from " + nameOf (a) + " of " + before.name()
          + "; both files need the same layout";
    return false;
}

void noteAssumption (const FileSource& file, juce::StringArray& notes)
{
    if (file.assumption().isNotEmpty())
        notes.add (file.assumption());
}

// Runs a files, chain or demo job from start to end and returns the exit status. The order
// matters: targets are checked before any input is opened, inputs settle the sample rate and
// layouts in `setup`, and only a complete `setup` goes to PairRun. Declaration order matters too,
// because chains and wrappers refer to objects declared above them.
int runJob (const Options& o)
{
    juce::String error;
    juce::StringArray notes;

    RunSetup setup;
    setup.blockSize = o.blockSize;
    setup.modeIndex = o.modeIndex;
    setup.windowIndex = o.windowIndex;
    setup.trimDb = o.trimDb;
    setup.manualDelayMs = o.manualDelayMs;
    setup.pair = o.pair;
    // One tap per entry: the position in this list is the `tap` number that the run's callback
    // receives and the index into tapFiles.
    setup.listens = { o.listenIndex };

    std::unique_ptr<FileSource> beforeFile, afterFile;
    std::unique_ptr<Source> demoProgramme;
    std::unique_ptr<Chain> chain;
    Source* input = nullptr;
    juce::int64 length = 0;

    // The demo writes everything into one folder; the other jobs only what was asked for.
    const auto demo = o.job == Job::demo;
    // For the demo --out names a folder, with olvo-demo in the home folder as the default. For
    // other jobs it is the file itself, and an empty File means that nothing was asked for.
    const auto folder = demo ? (o.out != juce::File() ? o.out : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("olvo-demo"))
                             : juce::File();
    const auto outFile = demo ? folder.getChildFile ("matched.wav") : o.out;
    // A path given on the command line wins over the demo's default name; without either the File
    // stays empty and the output is skipped further down.
    const auto historyFile = o.history != juce::File() ? o.history : demo ? folder.getChildFile ("history.csv") : juce::File();
    const auto snapshotFile = o.snapshot != juce::File() ? o.snapshot : demo ? folder.getChildFile ("editor.png") : juce::File();

    // Checked up front so that a long run does not end in an unwritable path. The demo's other WAV
    // files share the folder of matched.wav, so its check covers that folder for them too.
    for (const auto& target : { outFile, historyFile, snapshotFile, o.historyPicture })
        if (target != juce::File() && ! checkWritable (target, error))
            return fail (error);

    if (o.job == Job::files)
    {
        // The order of the conditions is needed: checkSameLayout dereferences both files, and
        // short-circuiting reaches it only when both have opened.
        if ((beforeFile = FileSource::open (o.beforeFile, o.layout, error)) == nullptr
            || (afterFile = FileSource::open (o.afterFile, o.layout, error)) == nullptr
            || ! checkSameLayout (*beforeFile, *afterFile, error))
            return fail (error);
        noteAssumption (*beforeFile, notes);
        noteAssumption (*afterFile, notes);

        // Nothing here resamples, so the rates must be equal; the one rate then serves both ends
        // of the run.
        if (beforeFile->sampleRate() != afterFile->sampleRate())
            return fail (afterFile->name() + ": sample rate " + juce::String (afterFile->sampleRate()) + " Hz differs from "
                         + juce::String (beforeFile->sampleRate()) + " Hz of " + beforeFile->name());

        // The run lasts as long as the longer file. With 480000 and 456000 frames at 48000 Hz, the
        // note says 0.500 s shorter, padded to 10.000 s.
        length = std::max (beforeFile->length(), afterFile->length());
        const auto rate = beforeFile->sampleRate();
        if (beforeFile->length() != afterFile->length())
        {
            const auto& shorter = beforeFile->length() < afterFile->length() ? *beforeFile : *afterFile;
            notes.add (shorter.name() + " is " + seconds (length - shorter.length(), rate)
                       + " shorter than the other file: padded with silence to " + seconds (length, rate));
        }

        setup.sampleRate = rate;
        setup.beforeLayout = beforeFile->layout().id;
        setup.afterLayout = afterFile->layout().id;
        input = beforeFile.get();
        // The already rendered AFTER file plays the part of the chain: BEFORE is the input and
        // this supplies what would have come out.
        chain = std::make_unique<RenderedChain> (*afterFile);
    }
    else if (o.job == Job::chain)
    {
        if ((beforeFile = FileSource::open (o.input, o.layout, error)) == nullptr)
            return fail (error);
        noteAssumption (*beforeFile, notes);

        setup.sampleRate = beforeFile->sampleRate();
        // One file feeds the hosted plug-ins, so both ends of the pair get its layout.
        setup.beforeLayout = setup.afterLayout = beforeFile->layout().id;
        auto hosted = HostedChain::load (o.chain, setup.sampleRate, setup.blockSize, beforeFile->layout(), error);
        if (hosted == nullptr)
            return fail (error);

        // The description has to be taken before the next line moves `hosted` away.
        notes.add ("chain: " + hosted->describe().joinIntoString (" -> ") + " (its latency is left for Olvo to find)");
        chain = std::move (hosted);
        input = beforeFile.get();
        length = beforeFile->length();
    }
    else
    {
        demoProgramme = std::make_unique<demo::Programme>();
        chain = std::make_unique<demo::DemoChain>();
        input = demoProgramme.get();
        length = demoProgramme->length();
        setup.sampleRate = demo::kSampleRate;
        setup.listens = { 0, 2 }; // matched.wav (PROCESSED) and delta.wav (DELTA)
    }

    // Outputs go to temporary files and are renamed into place only once everything worked.
    std::vector<std::unique_ptr<OutputFile>> tapFiles (setup.listens.size());
    // These stay null except in the demo, and the commit step relies on that to skip them.
    std::unique_ptr<OutputFile> beforeWav, afterWav;
    std::unique_ptr<Chain> recording;
    // Always points to the outermost wrapper so far; each wrapper below takes the current chain
    // and then replaces this pointer, while `chain` keeps the ownership.
    auto* runChain = chain.get();
    // Tap 0 carries AFTER's output, hence AFTER's layout and not BEFORE's. Without a target the
    // entry stays null and the blocks of that tap are dropped.
    if (outFile != juce::File() && (tapFiles[0] = OutputFile::create (outFile, setup.sampleRate, ov::ChannelLayout::of (setup.afterLayout), error)) == nullptr)
        return fail (error);

    if (demo)
    {
        const auto& stereo = ov::ChannelLayout::stereo();
        if ((tapFiles[1] = OutputFile::create (folder.getChildFile ("delta.wav"), setup.sampleRate, stereo, error)) == nullptr
            || (beforeWav = OutputFile::create (folder.getChildFile ("before.wav"), setup.sampleRate, stereo, error)) == nullptr
            || (afterWav = OutputFile::create (folder.getChildFile ("after.wav"), setup.sampleRate, stereo, error)) == nullptr)
            return fail (error);

        // The whole programme is held in memory at once to write before.wav, then the same input
        // is handed to the run.
        juce::AudioBuffer<float> programme (2, static_cast<int> (length));
        input->read (programme, 0, static_cast<int> (length));
        beforeWav->write (programme, programme.getNumSamples());
        recording = std::make_unique<RecordingChain> (*chain, *afterWav);
        runChain = recording.get();
    }

    // The meter goes around the recorder, so it sees BEFORE's signal going in and the chain's
    // output coming back, each in its own layout. Its two ranges are read once the run is over.
    RangeMeteringChain ranges (*runChain, setup.sampleRate, ov::ChannelLayout::of (setup.beforeLayout),
                               ov::ChannelLayout::of (setup.afterLayout));
    runChain = &ranges;

    // Pairs of a command-line run meet in this process, never those of a DAW the
    // user has open; --isolate pairs it with its child through a segment of its own.
    std::unique_ptr<RunSegment> isolation;
    // Shared because `setup` holds it for the run while this function still needs it afterwards to
    // ask for a failure.
    std::shared_ptr<IsolatedBefore> isolated;
    if (o.isolate)
    {
        // The registry scope is switched before the child starts and before PairRun is built, so
        // that the processors on both sides look for their partner in the same segment.
        isolation = std::make_unique<RunSegment>();
        ov::Registry::setScope (ov::RegistryScope::segment (isolation->name()));
        if ((isolated = IsolatedBefore::start (setup, *isolation, error)) == nullptr)
            return fail (error);
        notes.add ("BEFORE in another process (pid " + juce::String (isolated->childId())
                   + "), fed block by block through a pipe; the pair linked through shared memory");
        setup.remoteBefore = isolated;
    }

    // Built only now, when rate, layouts, taps and the optional remote BEFORE are all in `setup`.
    PairRun pair (setup);
    {
        // The inner scope ends the progress display before any error or report is printed.
        Progress progress (! o.quiet);
        pair.run (
            *input, length, *runChain,
            [&] (int tap, const juce::AudioBuffer<float>& output, int numSamples) {
                if (tapFiles[(size_t) tap] != nullptr)
                    tapFiles[(size_t) tap]->write (output, numSamples);
            },
            [&] (double fraction) { progress.update (fraction); });
    }

    // A child that stops early does not interrupt the run, so its failure has to be asked for
    // here. This comes before the commit, so no output takes its final name from such a run.
    if (isolated != nullptr && isolated->failure().isNotEmpty())
        return fail (isolated->failure());

    // A copy, completed here with the loudness ranges, which come from the wrapper around the
    // chain and not from the pair.
    auto result = pair.result();
    result.before.loudnessRange = ranges.beforeRangeLu();
    result.after.loudnessRange = ranges.afterRangeLu();
    if (beforeFile != nullptr)
        noteFileCounts (*beforeFile, o.job == Job::chain ? "INPUT" : "BEFORE", notes);
    if (afterFile != nullptr)
        noteFileCounts (*afterFile, "AFTER", notes);

    // A picture asked for is an error when it cannot be drawn; the demo's own is only a note.
    Snapshot snapshot, historyPng;
    // Drawn after the run, so the picture shows AFTER's final state, and before the commit, so a
    // failed picture leaves no output behind.
    if (snapshotFile != juce::File() && (snapshot = snapshotEditor (pair.reportingAfter())).failure.isNotEmpty())
    {
        // With --demo --snapshot the picture was asked for by name, so its failure is an error
        // there as well.
        if (! demo || o.snapshot != juce::File())
            return fail (snapshotFile.getFullPathName() + ": " + snapshot.failure);
        notes.add ("no editor picture: " + snapshot.failure);
    }
    if (o.historyPicture != juce::File() && (historyPng = historyPicture (pair.reportingAfter())).failure.isNotEmpty())
        return fail (o.historyPicture.getFullPathName() + ": " + historyPng.failure);

    // Commit: everything was computed, now the files take their names.
    for (auto& file : tapFiles)
        if (file != nullptr && ! file->commit (error))
            return fail (error);
    for (auto* file : { beforeWav.get(), afterWav.get() })
        if (file != nullptr && ! file->commit (error))
            return fail (error);
    if (historyFile != juce::File() && ! writeTextAtomically (historyFile, historyCsv (pair.history()), error))
        return fail (error);
    // The PNG is empty when no picture was wanted or when the demo's own could not be drawn; both
    // cases write nothing.
    if (snapshot.png.getSize() > 0 && ! writeDataAtomically (snapshotFile, snapshot.png, error))
        return fail (error);
    if (historyPng.png.getSize() > 0 && ! writeDataAtomically (o.historyPicture, historyPng.png, error))
        return fail (error);

    ReportContext context;
    context.modeIndex = o.modeIndex;
    // Reverses the mapping made by --window: index 0 is 3 s, 1 is 10 s and 2 is 30 s. A window
    // added there needs its case here.
    context.windowSeconds = o.windowIndex == 0 ? 3 : o.windowIndex == 1 ? 10 : 30;
    context.trimDb = o.trimDb;
    context.manualDelay = o.manualDelayMs.has_value();
    context.notes = notes;
    context.verdict = judge (o.maxDifferenceLu, o.maxTruePeakDbtp, differenceLu (result), result.after.truePeak);

    juce::String where;
    if (demo)
    {
        where << "Demo files in " << folder.getFullPathName() << ":\n"
              << "  before.wav   the programme (what enters BEFORE)\n"
              << "  after.wav    the chain's output: delayed " << demo::kDelaySamples << " samples, polarity inverted, compressed, +"
              << juce::String (demo::kMakeUpDb, 1) << " dB make-up\n"
              << "  matched.wav  AFTER listening to PROCESSED: the chain's output level-matched\n"
              << "  delta.wav    AFTER listening to DELTA: what the chain changed, level-matched\n"
              << "  " << historyFile.getFileName().paddedRight (' ', 12) << " one row per 100 ms: before/after short-term, applied gain\n";
        if (snapshot.png.getSize() > 0)
            where << "  " << snapshotFile.getFileName().paddedRight (' ', 12) << " the AFTER editor at the end of the run\n";
    }

    if (o.json)
    {
        // With --json stdout holds the report object alone; notes and the demo's file list go to
        // stderr so that a reader of stdout can parse it. --quiet drops those, not the object.
        std::cout << jsonReport (result) << std::endl;
        if (! o.quiet)
        {
            for (const auto& note : notes)
                std::cerr << "olvo-compare: note: " << note << std::endl;
            std::cerr << where;
        }
    }
    else if (! o.quiet)
        std::cout << humanReport (result, context) << (where.isNotEmpty() ? "\n" + where : juce::String()) << std::flush;

    // The files are already written at this point: a failed verdict changes the exit status, not
    // the outputs.
    return context.verdict.failed() ? 1 : 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Must come before parsing, because the parser does not know this word and would refuse it as
    // an unknown option.
    if (argc > 1 && juce::String (argv[1]) == kIsolatedBeforeWord)
        return runIsolatedBefore (argc, argv);

    const auto parsed = parseArguments (commandLineArguments (argc, argv));
    if (parsed.error.isNotEmpty())
        return fail (parsed.error);

    if (parsed.options.job == Job::help)
    {
        std::cout << usageText();
        return 0;
    }
    if (parsed.options.job == Job::version)
    {
        std::cout << "olvo-compare " << OLVO_VERSION_STRING << std::endl;
        return 0;
    }

    if (parsed.options.job == Job::batch)
        return runBatch (parsed.options);

    // Has to stay alive until runJob returns, since the processors and editor pictures are created
    // and destroyed inside that call.
    const juce::ScopedJuceInitialiser_GUI juceRuntime; // this thread is the message thread
    return runJob (parsed.options);
}
