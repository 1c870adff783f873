#pragma once

#include "ChildPipes.h"
#include "PairRun.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// --isolate: the BEFORE instance runs in a child process of its own, and the
// two processes move block by block in lockstep through a pipe, as hosts that
// sandbox plug-ins move them. The pair links through a shared-memory segment
// private to the run.
namespace olvo::compare
{
/** The command-line word that makes olvo-compare the child of an isolated run. */
inline constexpr const char* kIsolatedBeforeWord = "--isolated-before";

/** A pair segment for this run only: the processors of this process and of
    its children meet there, nobody else's. Removed when the run ends. */
class RunSegment
{
public:
    RunSegment();
    ~RunSegment();

    RunSegment (const RunSegment&) = delete;
    RunSegment& operator= (const RunSegment&) = delete;

    const std::string& name() const noexcept { return segmentName; }

private:
    const std::string segmentName;
};

/** The parent's side: starts `olvo-compare --isolated-before` and hands it
    each BEFORE block. A child that ends early leaves the blocks unprocessed
    (BEFORE passes audio through anyway, so AFTER hears the same chain) and
    the run is reported as failed. */
class IsolatedBefore final : public RemoteBefore
{
public:
    /** Null, with `error` set, when the child cannot be started or does not
        claim its slot in the run's segment. */
    static std::unique_ptr<IsolatedBefore> start (const RunSetup& setup, const RunSegment& segment, juce::String& error);
    ~IsolatedBefore() override;

    void process (juce::AudioBuffer<float>& block, int numSamples) override;

    int childId() const noexcept { return child.pid; }

    /** Empty while the child has done all it was asked. */
    const juce::String& failure() const noexcept { return failed; }

private:
    IsolatedBefore (const pipes::Child& child, int channels);
    void fail (const juce::String& why);

    pipes::Child child;
    int commands = -1, answers = -1, channels = 2;
    juce::String failed;
    std::vector<float> frame;
};

/** The child's side, called by main with the whole command line when its
    first word is kIsolatedBeforeWord. Returns the exit status. */
int runIsolatedBefore (int argc, char* argv[]);
} // namespace olvo::compare
