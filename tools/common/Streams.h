#pragma once

#include <algorithm>
#include <cstddef>

#if defined(_WIN32)
 #include <io.h>
#else
 #include <cerrno>
 #include <unistd.h>
#endif

// Whole messages through a C runtime file descriptor (a pipe between a
// process and its child), on both systems.
namespace olvo::common
{
/** One read of at most `size` bytes: the count, 0 at the end, −1 on an error. */
inline long long readSome (int fd, void* data, size_t size)
{
#if defined(_WIN32)
    return _read (fd, data, (unsigned) std::min<size_t> (size, 1u << 30));
#else
    for (;;)
    {
        const auto n = ::read (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
#endif
}

/** One write of at most `size` bytes: the count, or −1 on an error. */
inline long long writeSome (int fd, const void* data, size_t size)
{
#if defined(_WIN32)
    return _write (fd, data, (unsigned) std::min<size_t> (size, 1u << 30));
#else
    for (;;)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
#endif
}

/** Reads exactly `size` bytes; false on end of file or an error, or when
    `waitReadable()`, asked before each read, says the data is not coming. */
template <typename WaitReadable>
bool readAll (int fd, void* data, size_t size, WaitReadable&& waitReadable)
{
    auto* p = static_cast<char*> (data);
    while (size > 0)
    {
        if (! waitReadable())
            return false;
        const auto n = readSome (fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

/** Reads exactly `size` bytes, waiting as long as it takes; false on end of file or an error. */
inline bool readAll (int fd, void* data, size_t size)
{
    return readAll (fd, data, size, [] { return true; });
}

/** Writes exactly `size` bytes; false on an error (a reader that went away). */
inline bool writeAll (int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = writeSome (fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace olvo::common
