#pragma once

#include <juce_core/juce_core.h>

// Counts what a loaded plug-in binary asks of the system while the calling
// thread is inside a counted scope: allocations and frees, and waits on
// locks, events or the clock. On Windows the plug-in's calls to the C
// runtime's heap and to the kernel's lock and wait functions go through its
// import table, which the counter redirects (ImportCounter_windows.cpp);
// elsewhere nothing is counted (the Linux tests count through the process's
// allocator instead).
namespace olvo::test
{
struct ImportCounts
{
    long long allocations = 0; // malloc, calloc, realloc, aligned and heap allocations, frees
    long long waits = 0;       // critical sections, slim locks, waits on objects, sleeps
    juce::String calls;        // the functions called, with their counts
};

/** Redirects the binary's imports once it is loaded; false where that cannot be done. */
bool countImportsOf (const juce::File& binary);

/** Counting on this thread while one lives. */
struct CountedScope
{
    CountedScope();
    ~CountedScope();
};

ImportCounts importCounts();
} // namespace olvo::test
