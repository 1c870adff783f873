// What opening a session costs per instance: constructing the processor and
// preparing it at 48 kHz for each role, and preparing the AFTER side on the
// message thread when a BEFORE becomes AFTER; also, for the record, what an
// AFTER's delay thread adds on its own time (capture rings, estimator). The reference is the
// framework's own floor, measured in the same run: a bare JUCE processor
// with the same nine parameters in its value tree.

#include "Track.h"

#include "core/Parameters.h"
#include "link/Registry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace
{
using namespace olvo::bench;

/** The framework's floor: an audio processor holding only the same parameter tree. */
class BareProcessor : public juce::AudioProcessor
{
public:
    BareProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          state (*this, &undo, "OLVO", ov::params::createLayout())
    {
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    const juce::String getName() const override { return "Bare"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::UndoManager undo;
    juce::AudioProcessorValueTreeState state;
};

/** Thread processor time of one call, in seconds. */
template <typename Work>
double timed (Work&& work)
{
    const double start = threadSeconds();
    work();
    return threadSeconds() - start - timerOverhead();
}

std::string milliseconds (double seconds)
{
    return format ("%.2f ms", seconds * 1000.0);
}

/** The median of several runs: one slow run (a page fault storm, a busy
    neighbour) does not make the figure. */
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr double kTargetSeconds = 0.005;

void constructAndPrepare (benchmark::State& state)
{
    std::vector<double> bare, construct, prepareAfter, prepareBefore, roleChange, firstEstimation, firstClaim;

    for (auto _ : state)
    {
        // Every instance stays until the end, as in a session that opens:
        // each one's memory is fresh, never what an earlier one freed (first
        // touches of fresh pages are a large part of what sizing costs). A
        // keeper holds the registry, whose slot rings are the registry's own
        // cost, paid once per pair and process ("one claimed registry slot").
        std::vector<std::unique_ptr<juce::AudioProcessor>> session;
        std::vector<std::unique_ptr<ov::Registry>> registries;
        auto keeper = std::make_unique<OlvoAudioProcessor>();
        keeper->runDelayEstimationManually();
        setPlain (*keeper, ov::params::role, 0.0f);
        keeper->prepareToPlay (kRate, kBlock);
        keeper->flushPendingUpdate();

        for (int run = 0; run < 9; ++run)
        {
            std::unique_ptr<BareProcessor> reference;
            bare.push_back (timed ([&] { reference = std::make_unique<BareProcessor>(); }));
            session.push_back (std::move (reference));

            // An instance as a host makes one: its delay thread runs once prepared.
            std::unique_ptr<OlvoAudioProcessor> after;
            construct.push_back (timed ([&] { after = std::make_unique<OlvoAudioProcessor>(); }));
            setPlain (*after, ov::params::role, 1.0f);
            after->flushPendingUpdate();
            prepareAfter.push_back (timed ([&] { after->prepareToPlay (kRate, kBlock); }));
            session.push_back (std::move (after));

            auto before = std::make_unique<OlvoAudioProcessor>();
            setPlain (*before, ov::params::role, 0.0f);
            before->flushPendingUpdate();
            prepareBefore.push_back (timed ([&] { before->prepareToPlay (kRate, kBlock); }));

            // The BEFORE becomes AFTER: the message thread prepares the AFTER side.
            setPlain (*before, ov::params::role, 1.0f);
            roleChange.push_back (timed ([&] { before->flushPendingUpdate(); }));
            session.push_back (std::move (before));

            // What an AFTER's delay thread adds, here on this thread: the
            // capture rings and the estimator, made at its start.
            auto estimating = std::make_unique<OlvoAudioProcessor>();
            estimating->runDelayEstimationManually();
            setPlain (*estimating, ov::params::role, 1.0f);
            estimating->flushPendingUpdate();
            firstEstimation.push_back (timed ([&]
            {
                estimating->prepareToPlay (kRate, kBlock);
                estimating->runDelayEstimation();
            }));
            session.push_back (std::move (estimating));

            // The registry's own cost, once per pair and process: a slot's first claim.
            auto registry = std::make_unique<ov::Registry>();
            firstClaim.push_back (timed ([&] { registry->slot (0).claim (kRate); }));
            registries.push_back (std::move (registry));
        }
    }

    const auto reference = median (bare);
    const auto figure = [reference] (const char* name, double seconds)
    {
        record ({ name, milliseconds (seconds), format ("%.1fx bare", seconds / reference),
                  "<= 5 ms", seconds <= kTargetSeconds });
    };

    state.counters["construct ms"] = median (construct) * 1000.0;
    state.counters["prepare AFTER ms"] = median (prepareAfter) * 1000.0;
    figure ("startup: construction", median (construct));
    figure ("startup: prepareToPlay, AFTER, 48 kHz", median (prepareAfter));
    figure ("startup: prepareToPlay, BEFORE, 48 kHz", median (prepareBefore));
    figure ("startup: BEFORE -> AFTER, message thread, 48 kHz", median (roleChange));
    record ({ "startup: bare JUCE processor, same parameters", milliseconds (reference), "", "", -1 });
    record ({ "startup: first claim of a registry slot (its rings)", milliseconds (median (firstClaim)), "", "", -1 });
    record ({ "startup: AFTER prepared with its capture and estimator on one thread, 48 kHz",
              milliseconds (median (firstEstimation)), format ("%.1fx bare", median (firstEstimation) / reference), "", -1 });
}

BENCHMARK (constructAndPrepare)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
