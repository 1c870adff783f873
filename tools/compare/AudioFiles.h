#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

#include "FileChannels.h"
#include "InputFiles.h"

namespace olvo::compare
{
/** The formats the tool reads: WAV, AIFF, FLAC, Ogg Vorbis and MP3. */
juce::AudioFormatManager& audioFormats();

/** Audio the paired run reads block by block: a file or synthesised material. */
class Source
{
public:
    virtual ~Source() = default;
    virtual double sampleRate() const = 0;
    virtual int numChannels() const = 0;
    virtual juce::int64 length() const = 0;

    /** Fills `numSamples` frames of `dest` (from frame 0) with the audio at
        `start`; frames past the end are silence. */
    virtual void read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples) = 0;
};

/** What reading a file found that the report mentions. */
struct SampleCounts
{
    juce::int64 nonFinite = 0; // NaN or infinite samples, played as silence
    juce::int64 clipped = 0;   // samples at or beyond full scale
};

/** An audio file (or standard input) of one of the layouts, streamed, its
    channels handed over in the layout's order. Non-finite samples are
    replaced by silence, so a damaged float file cannot poison the meters or
    the output. */
class FileSource final : public Source
{
public:
    /** Opens and checks `file` (see openInput) and finds its layout (see
        FileChannels::find: `forced` is --layout's); on failure `error` says
        why, naming the file. */
    static std::unique_ptr<FileSource> open (const juce::File& file, const ov::ChannelLayout* forced, juce::String& error);

    double sampleRate() const override { return input->reader->sampleRate; }
    int numChannels() const override { return channels.layout->channelCount; }
    juce::int64 length() const override { return input->reader->lengthInSamples; }
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples) override;

    const ov::ChannelLayout& layout() const noexcept { return *channels.layout; }

    /** How the layout was chosen where the file did not say; empty where it did. */
    const juce::String& assumption() const noexcept { return channels.assumption; }

    const SampleCounts& counts() const noexcept { return found; }

    /** The file's name for notes, or "standard input". */
    juce::String name() const;

private:
    FileSource (std::unique_ptr<OpenedInput> opened, const FileChannels& c) : input (std::move (opened)), channels (c) {}

    std::unique_ptr<OpenedInput> input;
    FileChannels channels;
    SampleCounts found;
};

/** A 32-bit float WAV written under a temporary name next to its target and
    renamed onto it by commit(): an interrupted run leaves no half-written
    file. A multichannel layout is written as WAVE_FORMAT_EXTENSIBLE with its
    channel mask, its channels in the order WAV keeps them. */
class OutputFile
{
public:
    static std::unique_ptr<OutputFile> create (const juce::File& target, double sampleRate, const ov::ChannelLayout& layout,
                                               juce::String& error);

    /** `buffer` holds the layout's channels in its own order. */
    void write (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Finishes the file and moves it onto its target. */
    bool commit (juce::String& error);

    const juce::File& target() const noexcept { return temporary.getTargetFile(); }

private:
    OutputFile (const juce::File& t, const ov::ChannelLayout& layout) : temporary (t), channels (FileChannels::inWavOrder (layout)) {}

    juce::TemporaryFile temporary;
    FileChannels channels;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Writes `text` to `target` through a temporary file and a rename. */
bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String& error);

/** Writes `data` to `target` through a temporary file and a rename. */
bool writeDataAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error);
} // namespace olvo::compare
