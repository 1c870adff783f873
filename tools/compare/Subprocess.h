#pragma once

#include <string>
#include <vector>

namespace olvo::compare
{
/** How a program run by runProcess ended, with everything it printed. */
struct ProcessResult
{
    bool started = false; // false: it could not be run at all (see err)
    int exitCode = -1;    // when it exited
    int signal = 0;       // when a signal ended it
    std::string out, err;
};

/** Runs argv[0] (a path) with the arguments after it, standard input from
    the null device, and collects its standard output and standard error apart.
    Safe to call from several threads at once: JUCE's ChildProcess merges the
    two streams, and its pipes would leak into children started meanwhile by
    other threads, keeping each other's output open. */
ProcessResult runProcess (const std::vector<std::string>& argv);

/** What a signal that ended a process means, e.g. "Segmentation fault"; empty
    when unknown. Safe on any thread (strsignal is not). */
std::string describeSignal (int signal);
} // namespace olvo::compare
