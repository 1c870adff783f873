#pragma once

#include <string>

// The figures a benchmark run is judged by, collected while the benchmarks
// run and printed as one table at the end: what was measured, its ratio to
// the reference measured in the same run, the target, and whether it is met.
namespace olvo::bench
{
struct Figure
{
    std::string name;     // what was measured, e.g. "BEFORE processBlock, 48 kHz"
    std::string measured; // the value with its unit, e.g. "52.1 ns/frame"
    std::string ratio;    // e.g. "3.21x libebur128"; empty where there is no reference
    std::string target;   // e.g. ">= 3x"; empty where there is none
    int met = -1;         // 1 met, 0 not met, -1 no target
};

/** Records a figure; a later record of the same name replaces it (repetitions). */
void record (Figure figure);

/** Prints the table of every recorded figure, in the order first recorded. */
void printSummary();

/** Thread CPU time in seconds: time slices lost to other work on a shared
    machine count for neither side of a ratio. */
double threadSeconds();

std::string format (const char* pattern, double value);
} // namespace olvo::bench
