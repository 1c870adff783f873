/*
 * Wraps the standard descriptors in terminal checks and unbuffered reads and writes, repeating
 * calls that a signal interrupted.
 */
#include "Console.h"

#include <cerrno>
#include <unistd.h>

namespace olvo::compare::console
{
bool inputIsTerminal() { return isatty (STDIN_FILENO) != 0; }
bool errorIsTerminal() { return isatty (STDERR_FILENO) != 0; }

long long readInput (void* data, size_t size)
{
    for (;;)
    {
        const auto got = ::read (STDIN_FILENO, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

bool writeOutput (const void* data, size_t size)
{
    const auto* p = static_cast<const char*> (data);
    // A pipe may accept only part of the data: if 10 bytes are due and 4 go out, the next call
    // starts at byte 4.
    for (size_t done = 0; done < size;)
    {
        const auto put = ::write (STDOUT_FILENO, p + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t> (put);
    }
    return true;
}
} // namespace olvo::compare::console
