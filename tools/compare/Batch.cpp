/*
 * Runs a batch by starting this same executable once per pair and gathering what each child
 * printed. Worker threads draw indices from a shared atomic counter, run the child, and store its
 * PairOutcome in the slot of that index under a mutex. The calling thread wakes on a condition
 * variable or a timeout, prints the finished JSON lines in order and updates the progress display.
 * Once every slot is filled it joins the workers, prints the table if one is wanted, and derives
 * the exit status.
 */
#include "Batch.h"

#include "BatchList.h"
#include "BatchReport.h"
#include "Console.h"
#include "Progress.h"
#include "Subprocess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace olvo::compare
{
namespace
{
/** The options every comparison of the batch runs with, as arguments. */
std::vector<std::string> sharedArguments (const Options& o)
{
    // Indices are turned back into the words the command line takes: windowIndex 0 gives 3, 1
    // gives 10 and anything else 30. Decibels and milliseconds are written with nine decimals, so
    // -1.5 goes out as -1.500000000. The thresholds are not passed on; outcomeOf applies them in
    // this process.
    std::vector<std::string> args { "--json", "--pair", std::to_string (o.pair), "--block", std::to_string (o.blockSize),
                                    "--mode", o.modeIndex == 1 ? "measure" : "continuous",
                                    "--window", o.windowIndex == 0 ? "3" : o.windowIndex == 1 ? "10" : "30",
                                    "--trim", juce::String (o.trimDb, 9).toStdString(),
                                    "--delay", o.manualDelayMs ? juce::String (*o.manualDelayMs, 9).toStdString() : "auto" };
    if (o.layout != nullptr)
        args.insert (args.end(), { "--layout", std::string (o.layout->name) });
    return args;
}

/** Writes a whole line in one call, so that an interrupted batch leaves only whole lines. */
void writeLine (const juce::String& text)
{
    const auto line = text.toStdString() + "\n";
    console::writeOutput (line.data(), line.size()); // stdout closed: nothing more to tell anyone
}
} // namespace

int runBatch (const Options& o)
{
    std::vector<BatchPair> pairs;
    juce::String error;
    if (! readBatchList (o.batchLists, pairs, error))
    {
        std::cerr << "olvo-compare: " << error << std::endl;
        return 2;
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto shared = sharedArguments (o);
    // hardware_concurrency() may return 0, hence the inner maximum. The list holds at least one
    // pair by now, which clamp needs for its bounds to be in order: 8 threads and 3 pairs give 3
    // workers.
    const auto jobs = std::clamp<size_t> (o.jobs > 0 ? (size_t) o.jobs : std::max (1u, std::thread::hardware_concurrency()), 1, pairs.size());

    // Workers take the next pair in LIST order; this thread prints.
    std::vector<std::optional<PairOutcome>> outcomes (pairs.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next { 0 };

    std::vector<std::thread> workers;
    for (size_t w = 0; w < jobs; ++w)
        workers.emplace_back ([&]
        {
            // The atomic increment gives each index to one worker. A worker that draws an index
            // past the end simply stops.
            for (size_t i; (i = next++) < pairs.size();)
            {
                PairOutcome outcome;
                if (pairs[i].error.isNotEmpty())
                    outcome.error = pairs[i].error;
                else
                {
                    auto args = shared;
                    args.insert (args.begin(), self);
                    args.push_back (pairs[i].beforeFile.getFullPathName().toStdString()); // absolute: never read as an option
                    args.push_back (pairs[i].afterFile.getFullPathName().toStdString());
                    outcome = outcomeOf (runProcess (args), o.maxDifferenceLu, o.maxTruePeakDbtp);
                }
                // The child has already run by this point, so the lock covers only the move into
                // the slot and comparisons do not hold each other up.
                const std::scoped_lock hold (lock);
                outcomes[i] = std::move (outcome);
                finished.notify_one();
            }
        });

    Progress progress (! o.quiet);
    size_t printed = 0;
    for (;;)
    {
        std::unique_lock hold (lock);
        // No predicate is needed: a spurious or missed wake-up costs at most one more round,
        // because the slots are counted afresh each time.
        finished.wait_for (hold, std::chrono::milliseconds (100));
        const auto done = (size_t) std::count_if (outcomes.begin(), outcomes.end(), [] (const auto& x) { return x.has_value(); });
        // Only the unbroken run of finished pairs is printed. If pairs 0 and 2 are done but 1 is
        // not, pair 2 waits until 1 has its outcome.
        for (; o.json && printed < pairs.size() && outcomes[printed].has_value(); ++printed)
        {
            progress.finish(); // off the terminal before a line goes to it
            writeLine (jsonLine (pairs[printed], *outcomes[printed]));
        }
        progress.update (static_cast<double> (done) / static_cast<double> (pairs.size()),
                         juce::String (done) + "/" + juce::String (pairs.size()) + " pairs");
        if (done == pairs.size())
            break;
    }
    for (auto& worker : workers)
        worker.join();
    progress.finish();

    std::vector<PairOutcome> results;
    // The loop above ends only when every slot has a value, and the workers are joined, so
    // dereferencing without the lock is sound.
    for (auto& outcome : outcomes)
        results.push_back (std::move (*outcome));
    if (! o.json && ! o.quiet)
        std::cout << summaryTable (pairs, results) << std::flush;

    // An error outranks a failed threshold: a batch with one of each returns 2.
    const auto anyError = std::any_of (results.begin(), results.end(), [] (const auto& r) { return r.error.isNotEmpty(); });
    const auto anyFailure = std::any_of (results.begin(), results.end(), [] (const auto& r) { return r.verdict.failed(); });
    return anyError ? 2 : anyFailure ? 1 : 0;
}
} // namespace olvo::compare
