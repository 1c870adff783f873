/*
 * Streams audio input in the layout's channel order and puts results on disk so that the target
 * appears only once its content is complete. Input passes from openInput through
 * FileChannels::find into a FileSource, whose reads reorder the channels, silence non-finite
 * samples and add to its counts. Output goes the other way: create() opens a temporary file,
 * write() puts the channels back into WAV order, and commit() closes the writer before the rename.
 * The two atomic helpers take the same path for whole texts and byte blocks. Failures come back as
 * null or false, with a message that names the file.
 */
#include "AudioFiles.h"

#include <cmath>

namespace olvo::compare
{
juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;
    // The manager lives as long as the program, so the count check keeps later calls from
    // registering the formats a second time.
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

std::unique_ptr<FileSource> FileSource::open (const juce::File& file, const ov::ChannelLayout* forced, juce::String& error)
{
    // Both steps write their own reason into error, so a null result needs no further message
    // here.
    auto opened = openInput (file, error);
    if (opened == nullptr)
        return nullptr;

    // A spooled input carries a display name, not a path, so it is used as it stands; otherwise
    // the path is cut down to its last part.
    const auto name = opened->spool != nullptr ? opened->name : juce::File (opened->name).getFileName();
    const auto channels = FileChannels::find ((int) opened->reader->numChannels, opened->channelMask, forced, name, error);
    return channels ? std::unique_ptr<FileSource> (new FileSource (std::move (opened), *channels)) : nullptr;
}

juce::String FileSource::name() const
{
    return input->spool != nullptr ? input->name : juce::File (input->name).getFileName();
}

void FileSource::read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples)
{
    const auto channels = numChannels();
    jassert (dest.getNumChannels() >= channels && dest.getNumSamples() >= numSamples);

    // The file's channel k lands where the layout keeps that speaker. The
    // reader pads past the end with zeros itself.
    std::array<float*, ov::kMaxChannels> inFileOrder {};
    // fileChannel[c] is the place in the file of the layout's channel c, so the pointers are
    // stored by file position. With fileChannel = {0, 2, 1}, slot 2 holds the pointer to dest's
    // channel 1, and the file's third channel is decoded straight into it.
    for (int c = 0; c < channels; ++c)
        inFileOrder[(size_t) this->channels.fileChannel[(size_t) c]] = dest.getWritePointer (c);
    input->reader->read (inFileOrder.data(), channels, start, numSamples);

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = dest.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            // The finite test comes first because an infinity would also pass the full-scale test
            // and be counted as clipped. The counts add up over calls, so a passage read twice is
            // counted twice.
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                ++found.nonFinite;
            }
            else if (std::abs (samples[i]) >= 1.0f)
                ++found.clipped;
        }
    }
}

std::unique_ptr<OutputFile> OutputFile::create (const juce::File& target, double sampleRate, const ov::ChannelLayout& layout,
                                                juce::String& error)
{
    // On an early return the TemporaryFile member deletes whatever was created. The writer is
    // declared after it and so is destroyed first, which closes the stream before the deletion.
    std::unique_ptr<OutputFile> out (new OutputFile (target, layout));
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        error = target.getFullPathName() + ": cannot create the folder " + folder.getFullPathName();
        return nullptr;
    }

    auto stream = out->temporary.getFile().createOutputStream();
    if (stream == nullptr)
    {
        error = target.getFullPathName() + ": cannot write in " + folder.getFullPathName();
        return nullptr;
    }

    juce::WavAudioFormat wav;
    // 32 bits per sample is IEEE float in JUCE's WAV writer.
    out->writer.reset (wav.createWriterFor (stream.get(), sampleRate, FileChannels::wavChannelSet (layout), 32, {}, 0));
    // A failed createWriterFor leaves the stream with the caller, so the unique_ptr still frees it
    // on this path and gives it up only after the check.
    if (out->writer == nullptr)
    {
        error = target.getFullPathName() + ": cannot write a 32-bit float WAV at " + juce::String (sampleRate) + " Hz";
        return nullptr;
    }
    stream.release(); // now owned by the writer
    return out;
}

void OutputFile::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto count = channels.layout->channelCount;
    jassert (buffer.getNumChannels() >= count);

    std::array<const float*, ov::kMaxChannels> inFileOrder {};
    // The inverse of FileSource::read: the layout's channel c is handed to the writer at the
    // position WAV gives it.
    for (int c = 0; c < count; ++c)
        inFileOrder[(size_t) channels.fileChannel[(size_t) c]] = buffer.getReadPointer (c);
    writer->writeFromFloatArrays (inFileOrder.data(), count, numSamples);
}

bool OutputFile::commit (juce::String& error)
{
    // This has to come before the rename, or a file with an unfinished header could reach the
    // target. No write() may follow, since the writer is gone.
    writer.reset(); // flushes and completes the header
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = target().getFullPathName() + ": cannot move the finished file into place";
        return false;
    }
    return true;
}

bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        error = target.getFullPathName() + ": cannot create the folder " + folder.getFullPathName();
        return false;
    }

    juce::TemporaryFile temporary (target);
    // Text is written as UTF-8 without a byte order mark and with plain line feeds. The rename is
    // tried only if the write succeeded, so a failed write leaves the old target alone.
    if (! temporary.getFile().replaceWithText (text, false, false, "\n") || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = target.getFullPathName() + ": cannot write the file";
        return false;
    }
    return true;
}
bool writeDataAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        error = target.getFullPathName() + ": cannot create the folder " + folder.getFullPathName();
        return false;
    }

    juce::TemporaryFile temporary (target);
    // The bytes go out unchanged, with no line-ending conversion; otherwise the order and the
    // failure handling are those of writeTextAtomically.
    if (! temporary.getFile().replaceWithData (data.getData(), data.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = target.getFullPathName() + ": cannot write the file";
        return false;
    }
    return true;
}
} // namespace olvo::compare
