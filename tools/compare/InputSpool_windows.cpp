/*
 * Copies standard input into a hidden temporary file that is deleted along with the object. read()
 * names the file, fills it in 64 KiB pieces until the input ends, then flushes it and checks the
 * stream's status before handing the spool over.
 */
#include "InputFiles.h"

#include "Console.h"

#include <vector>

namespace olvo::compare
{
struct SpooledInput::Copy
{
    // Windows cannot read a file by path once it has no name: the copy is a
    // named temporary file, removed when the spool goes.
    juce::TemporaryFile file { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("olvo-compare-stdin"),
                               juce::TemporaryFile::useHiddenFile };
};

SpooledInput::SpooledInput (std::unique_ptr<Copy> c) : copy (std::move (c)) {}

std::unique_ptr<SpooledInput> SpooledInput::read (juce::String& error)
{
    if (console::inputIsTerminal())
    {
        error = "standard input is a terminal: pipe a WAV or FLAC stream into it, e.g. ffmpeg -i in.mp4 -f wav - | olvo-compare ref.wav -";
        return nullptr;
    }

    // Declared before the output stream, so on an early return the stream closes first and the
    // destructor then deletes a file this function no longer holds open.
    std::unique_ptr<SpooledInput> spool (new SpooledInput (std::make_unique<Copy>()));
    const auto folder = spool->file().getParentDirectory().getFullPathName();
    juce::FileOutputStream out (spool->file());
    if (out.failedToOpen())
    {
        error = "standard input: cannot create a temporary copy in " + folder;
        return nullptr;
    }

    std::vector<char> buffer (1 << 16);
    for (;;)
    {
        const auto got = console::readInput (buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            error = "standard input: read failed";
            return nullptr;
        }
        if (! out.write (buffer.data(), static_cast<size_t> (got)))
        {
            error = "standard input: the temporary copy in " + folder + " failed";
            return nullptr;
        }
    }
    // The stream buffers its writes, so a full disk may show only once the rest is flushed.
    out.flush();
    if (out.getStatus().failed())
    {
        error = "standard input: the temporary copy in " + folder + " failed (" + out.getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    return spool;
}

// Readers of the copy should be closed by now, as an open file may resist deletion. OpenedInput
// declares its reader after its spool, so the reader goes first.
SpooledInput::~SpooledInput() { copy->file.getFile().deleteFile(); }

juce::File SpooledInput::file() const { return copy->file.getFile(); }
} // namespace olvo::compare
