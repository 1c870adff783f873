#pragma once

#include "Options.h"

namespace olvo::compare
{
/** Compares every pair of the batch's LIST, up to `jobs` at once, each as
    its own olvo-compare process: pairs share nothing (no pair registry, no
    memory, no failure), the way a DAW's tracks would not. Prints one JSON
    line per pair in LIST order as they finish (--json) or the summary table
    at the end, and returns the exit status: 2 when a pair could not be
    compared, else 1 when a pair failed a threshold, else 0. */
int runBatch (const Options& options);
} // namespace olvo::compare
