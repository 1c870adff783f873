#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvo::compare
{
/** What "-" on the command line stands for. */
juce::File standardInputFile();
bool isStandardInput (const juce::File& file);

/** Standard input copied whole into a temporary file, so that a stream of
    any length, whose header may state no length at all, can be read like a
    file (InputSpool_posix.cpp, InputSpool_windows.cpp). On Linux the file
    has no name, so nothing is left on disk even if the process is killed;
    on Windows it is removed when this object goes. */
class SpooledInput
{
public:
    /** Copies standard input; on failure `error` says why. */
    static std::unique_ptr<SpooledInput> read (juce::String& error);
    ~SpooledInput();

    /** The copy, readable by path while this object lives. */
    juce::File file() const;

    struct Copy;

private:
    explicit SpooledInput (std::unique_ptr<Copy>);
    std::unique_ptr<Copy> copy;
};

/** An input opened and checked: its decoder and the name messages use. */
struct OpenedInput
{
    juce::String name; // the path as given, or "standard input"
    std::unique_ptr<SpooledInput> spool;
    std::unique_ptr<juce::AudioFormatReader> reader;

    /** The speakers the file names for its channels, as a WAV channel mask
        (see FileChannels); none where it names none. */
    std::optional<std::uint32_t> channelMask;
};

/** Opens a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file, or a WAV or FLAC stream
    on standard input (mono or stereo; WAV and FLAC also with more channels,
    which name their speakers), and makes sure it is whole: a file
    shorter than its header says, or FLAC data that does not decode cleanly,
    is refused rather than played with silence in place of what is missing.
    A WAV stream that states no length (as written to a pipe) is read to its
    end. On failure returns nothing and `error` names the input and the fault. */
std::unique_ptr<OpenedInput> openInput (const juce::File& file, juce::String& error);
} // namespace olvo::compare
