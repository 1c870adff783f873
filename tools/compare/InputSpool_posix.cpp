/*
 * Copies standard input into a temporary file that has already lost its name, and gives the copy
 * out as a path through its descriptor. read() creates the file, unlinks it and then fills it in
 * 64 KiB pieces until the input ends. The descriptor in Copy is all that keeps the data, and the
 * destructor closes it.
 */
#include "InputFiles.h"

#include "Console.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace olvo::compare
{
struct SpooledInput::Copy
{
    int fd;
};

SpooledInput::SpooledInput (std::unique_ptr<Copy> c) : copy (std::move (c)) {}

std::unique_ptr<SpooledInput> SpooledInput::read (juce::String& error)
{
    if (console::inputIsTerminal())
    {
        error = "standard input is a terminal: pipe a WAV or FLAC stream into it, e.g. ffmpeg -i in.mp4 -f wav - | olvo-compare ref.wav -";
        return nullptr;
    }

    // With an error code the call does not throw but returns an empty path, which the fallback
    // below replaces.
    std::error_code ignored;
    auto folder = std::filesystem::temp_directory_path (ignored);
    if (folder.empty())
        folder = "/tmp";
    auto pattern = (folder / "olvo-compare-stdin-XXXXXX").string();

    // mkostemp() writes the name it chose into pattern, which unlink() needs. O_CLOEXEC keeps the
    // descriptor out of programs this process executes.
    const int fd = mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
    {
        error = "standard input: cannot create a temporary copy in " + juce::String (folder.string());
        return nullptr;
    }
    unlink (pattern.c_str()); // the copy lives as long as the descriptor
    // Owns the descriptor from here on, so the error returns below close it.
    std::unique_ptr<SpooledInput> spool (new SpooledInput (std::make_unique<Copy> (Copy { fd })));

    std::vector<char> buffer (1 << 16);
    for (;;)
    {
        const auto got = console::readInput (buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            error = "standard input: read failed (" + juce::String (std::strerror (errno)) + ")";
            return nullptr;
        }
        // write() may take only part of the buffer, so the loop goes on from where it stopped.
        for (long long done = 0; done < got;)
        {
            const auto put = ::write (fd, buffer.data() + done, static_cast<size_t> (got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
            {
                error = "standard input: the temporary copy in " + juce::String (folder.string()) + " failed ("
                      + juce::String (std::strerror (errno)) + ")";
                return nullptr;
            }
            done += put;
        }
    }
    return spool;
}

SpooledInput::~SpooledInput() { close (copy->fd); }

juce::File SpooledInput::file() const { return juce::File ("/proc/self/fd/" + juce::String (copy->fd)); }
} // namespace olvo::compare
