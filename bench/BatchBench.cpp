// olvo-compare --batch throughput: a LIST of 8 pairs of 10 s files (48 kHz
// stereo, AFTER a gain of the programme) compared one at a time (-j 1, the
// reference) and two at a time (-j 2). Each comparison is its own process, so
// on two idle cores two jobs should finish the batch in little more than half
// the time. Wall-clock time: the work happens in the child processes.

#include "Programme.h"
#include "Summary.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <sys/resource.h>

namespace
{
using namespace olvo::bench;

constexpr int kPairs = 8;
constexpr double kSeconds = 10.0, kRate = 48000.0;

/** The files and the LIST, written once into a temporary folder and removed at exit. */
class BatchFiles
{
public:
    BatchFiles() : folder (juce::File::createTempFile ("olvo-batch-bench"))
    {
        folder.createDirectory();
        const auto& x = programme (kRate, kSeconds);
        juce::String list;
        write ("before.wav", x, 1.0f);
        for (int i = 0; i < kPairs; ++i)
        {
            const auto name = "after" + juce::String (i) + ".wav";
            write (name, x, std::pow (10.0f, 0.05f * (float) i));
            list << folder.getChildFile ("before.wav").getFullPathName() << "," << folder.getChildFile (name).getFullPathName() << "\n";
        }
        folder.getChildFile ("list.csv").replaceWithText (list);
    }

    ~BatchFiles() { folder.deleteRecursively(); }

    juce::File list() const { return folder.getChildFile ("list.csv"); }

private:
    void write (const juce::String& name, const Programme& x, float gain) const
    {
        juce::AudioBuffer<float> buffer (2, (int) x.frames());
        buffer.copyFrom (0, 0, x.left.data(), (int) x.frames(), gain);
        buffer.copyFrom (1, 0, x.right.data(), (int) x.frames(), gain);
        auto stream = folder.getChildFile (name).createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), kRate, 2, 32, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::File folder;
};

double secondsPerBatch[3] {}; // by job count, from the last run of each

/** Processor time of every finished child process and their children: the batch and its comparisons. */
double childrenCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void batchThroughput (benchmark::State& state)
{
    static const BatchFiles files;
    const auto jobs = (int) state.range (0);

    double total = 0.0;
    const auto cpuBefore = childrenCpuSeconds();
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess batch;
        if (! batch.start (juce::StringArray { OLVO_COMPARE_PATH, "--batch", "--quiet", "-j", juce::String (jobs), files.list().getFullPathName() }, 0)
            || ! batch.waitForProcessToFinish (600000) || batch.getExitCode() != 0)
        {
            state.SkipWithError ("olvo-compare --batch failed");
            return;
        }
        total += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    const auto runs = (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    const auto perBatch = total / runs;
    secondsPerBatch[jobs] = perBatch;
    state.counters["pairs/s"] = kPairs / perBatch;
    // The same work whatever the job count; a busy machine shows here as wall time, not as more work.
    state.counters["cpu_s/pair"] = (childrenCpuSeconds() - cpuBefore) / runs / kPairs;
    if (jobs == 2 && secondsPerBatch[1] > 0.0)
    {
        const auto speedUp = secondsPerBatch[1] / perBatch;
        record ({ "olvo-compare --batch, 8 pairs of 10 s at 48 kHz, -j 2", format ("%.1f pairs/s", kPairs / perBatch),
                  format ("%.2fx -j 1", speedUp) + format (" (%.1f pairs/s)", kPairs / secondsPerBatch[1]),
                  ">= 1.6x on 2 idle cores", speedUp >= 1.6 ? 1 : 0 });
    }
}
} // namespace

BENCHMARK (batchThroughput)->Arg (1)->Arg (2)->UseRealTime()->Unit (benchmark::kMillisecond);
