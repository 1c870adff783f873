#pragma once

#include <cstddef>

// The process's standard streams as bytes, the same on every system
// (Console_posix.cpp, Console_windows.cpp).
namespace olvo::compare::console
{
bool inputIsTerminal();
bool errorIsTerminal();

/** Reads up to `size` bytes of standard input, untranslated: the count, 0 at
    its end, −1 on an error (errno says which). */
long long readInput (void* data, size_t size);

/** Writes all of `data` to standard output in as few calls as the system
    allows (one for a line, so interrupted output has whole lines only);
    false once standard output is closed. */
bool writeOutput (const void* data, size_t size);
} // namespace olvo::compare::console
