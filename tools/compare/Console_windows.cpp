#include "Console.h"

#include <fcntl.h>
#include <io.h>

namespace olvo::compare::console
{
namespace
{
/** The C runtime opens the standard streams in text mode, which would turn
    every CR LF of a piped WAV file into LF. */
int binary (int fd)
{
    _setmode (fd, _O_BINARY);
    return fd;
}
} // namespace

bool inputIsTerminal() { return _isatty (0) != 0; }
bool errorIsTerminal() { return _isatty (2) != 0; }

long long readInput (void* data, size_t size)
{
    static const int in = binary (0);
    const auto chunk = static_cast<unsigned> (size > (1u << 30) ? (1u << 30) : size);
    return _read (in, data, chunk);
}

bool writeOutput (const void* data, size_t size)
{
    static const int out = binary (1);
    const auto* p = static_cast<const char*> (data);
    for (size_t done = 0; done < size;)
    {
        const auto chunk = static_cast<unsigned> (size - done > (1u << 30) ? (1u << 30) : size - done);
        const auto put = _write (out, p + done, chunk);
        if (put <= 0)
            return false;
        done += static_cast<size_t> (put);
    }
    return true;
}
} // namespace olvo::compare::console
