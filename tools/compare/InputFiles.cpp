#include "InputFiles.h"

#include "AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace olvo::compare
{
namespace
{
juce::String duration (juce::int64 frames, double rate)
{
    return juce::String (static_cast<double> (frames) / rate, 3) + " s";
}

/** Only WAV and FLAC can say where they start in their first bytes and be
    written to a pipe by the tools that would feed us (ffmpeg, sox, flac). */
juce::AudioFormat* streamFormat (const juce::File& file)
{
    char magic[4] {};
    if (auto in = file.createInputStream(); in == nullptr || in->read (magic, 4) != 4)
        return nullptr;

    const juce::String tag (magic, 4);
    if (tag == "RIFF" || tag == "RF64")
        return audioFormats().findFormatForFileExtension (".wav");
    if (tag == "fLaC")
        return audioFormats().findFormatForFileExtension (".flac");
    return nullptr;
}

bool isWav (const juce::AudioFormat& format) { return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr; }
bool isAiff (const juce::AudioFormat& format) { return dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr; }
bool isFlac (const juce::AudioFormat& format) { return dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr; }
bool isMp3 (const juce::AudioFormat& format) { return dynamic_cast<const juce::MP3AudioFormat*> (&format) != nullptr; }

/** WAV and AIFF: the audio the header states against what the file holds.
    JUCE's reader would pad a truncated file with silence. */
bool checkPcmLength (juce::AudioFormat& format, const juce::File& file, const juce::String& name,
                     juce::AudioFormatReader& reader, juce::String& error)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));
    if (mapped == nullptr)
        return true; // compressed data inside the container: its decoder knows its end

    const auto stated = mapped->lengthInSamples;
    const auto held = mapped->mapEntireFile() ? mapped->getMappedSection().getEnd() : juce::int64 { 0 };
    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels * reader.bitsPerSample / 8);

    // A WAV written to a pipe states the largest size there is: read to the end instead.
    if (isWav (format) && bytesPerFrame > 0 && stated == juce::int64 { 0xffffffff } / bytesPerFrame)
    {
        if (file.getSize() > juce::int64 { 0xffffffff })
        {
            error = name + ": a WAV stream longer than 4 GB cannot be read (its header cannot say how long it is); send FLAC instead";
            return false;
        }
        reader.lengthInSamples = held;
        if (held > 0)
            return true;
    }

    if (held < stated)
    {
        error = name + ": truncated: the header states " + duration (stated, reader.sampleRate) + " of audio, the file holds "
              + (held > 0 ? duration (held, reader.sampleRate) : juce::String ("none"));
        return false;
    }
    return true;
}

/** Length in bytes of the MPEG-1, 2 or 2.5 Layer III frame whose header
    starts at `h`, or 0 when `h` holds no such header (free format included). */
int layer3FrameBytes (const juce::uint8* h)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;
    const int version = (h[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    const int layer = (h[1] >> 1) & 3;   // 1: Layer III
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;

    static constexpr int mpeg1Kbps[] { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static constexpr int mpeg2Kbps[] { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    static constexpr int rates[] { 44100, 48000, 32000 };
    const int rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int kbps = (version == 3 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex];
    return (version == 3 ? 144000 : 72000) * kbps / rate + padding;
}

/** MP3: walks the frame headers to the end of the file. A file cut short ends
    inside a frame, or holds fewer frames than its VBR header counts; JUCE's
    reader would play the rest as silence. Files whose frames cannot be
    walked (free format, other layers, junk) are left to the decoder. */
bool checkMp3Frames (const juce::File& file, const juce::String& name, const juce::AudioFormatReader& reader, juce::String& error)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return true;
    const auto size = in.getTotalLength();

    juce::uint8 h[10] {};
    juce::int64 pos = 0;
    if (in.read (h, 10) == 10 && h[0] == 'I' && h[1] == 'D' && h[2] == '3') // ID3v2 tag: a syncsafe size
        pos = 10 + (h[5] & 0x10 ? 10 : 0) + ((juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f));

    juce::int64 frames = 0;
    bool brokeOff = false; // something other than a frame or a tag where a frame should start
    for (; pos + 4 <= size; ++frames)
    {
        in.setPosition (pos);
        if (in.read (h, 4) != 4)
            break;
        const auto bytes = layer3FrameBytes (h);
        if (bytes == 0)
        {
            if (frames == 0)
                return true; // no frame where the first should start: nothing we can walk
            const juce::String tag (reinterpret_cast<const char*> (h), 3);
            brokeOff = tag != "TAG" && tag != "APE" && tag != "LYR" && tag != "ID3"; // tags may follow the audio
            break;
        }
        if (pos + bytes > size)
        {
            error = name + ": truncated: the file ends inside an MPEG frame, at " + duration (frames * 1152, reader.sampleRate);
            return false;
        }
        pos += bytes;
    }

    // JUCE's length counts 1152 samples per frame, from the VBR header's count when there is one.
    if ((frames + 1) * 1152 < reader.lengthInSamples)
    {
        error = name + (brokeOff ? ": damaged: the MPEG frames break off at " : ": truncated: the file holds ")
              + duration (frames * 1152, reader.sampleRate) + " of the " + duration (reader.lengthInSamples, reader.sampleRate)
              + " its header states";
        return false;
    }
    return true;
}

/** FLAC: every frame decodes and checks out, the stated length is all there,
    and the audio matches the MD5 signature of the encoder. JUCE's reader
    would play damaged or missing frames as silence. On the way it finds the
    speakers the file names, which JUCE's reader does not tell. */
class FlacCheck
{
public:
    /** The channel mask of the WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag, or
        else the speakers FLAC assigns to that many channels. */
    std::optional<std::uint32_t> channelMask (int channels) const
    {
        if (taggedMask.has_value() || channels <= 2)
            return taggedMask;
        // FLAC's own orders: L R C; FL FR BL BR; FL FR FC BL BR; FL FR FC LFE BL BR;
        // FL FR FC LFE BC SL SR; FL FR FC LFE BL BR SL SR.
        constexpr std::uint32_t byCount[] { 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F };
        return channels <= 8 ? std::optional<std::uint32_t> (byCount[channels - 3]) : std::nullopt;
    }

    juce::String run (const juce::File& file, const juce::String& name)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return name + ": out of memory";

        FLAC__stream_decoder_set_md5_checking (decoder, true);
        FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        const auto status = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, metadata, fault, this);
        auto decoded = status == FLAC__STREAM_DECODER_INIT_STATUS_OK && FLAC__stream_decoder_process_until_end_of_stream (decoder);
        const auto signatureMatches = status == FLAC__STREAM_DECODER_INIT_STATUS_OK && FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);

        if (! decoded)
            return name + ": cannot be decoded as FLAC";
        if (stated > 0 && frames < stated)
            return name + ": truncated: the header states " + duration (stated, rate) + " of audio, the file holds "
                 + duration (frames, rate);
        if (faultText.isNotEmpty())
            return name + ": damaged FLAC data at " + duration (faultAt, rate) + " (" + faultText + ")";
        if (! signatureMatches)
            return name + ": damaged: the decoded audio does not match the file's MD5 signature";
        return {};
    }

private:
    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* self)
    {
        static_cast<FlacCheck*> (self)->frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self)
    {
        auto& check = *static_cast<FlacCheck*> (self);
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
        {
            const auto& comments = block->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            {
                const auto entry = juce::String::fromUTF8 (reinterpret_cast<const char*> (comments.comments[i].entry),
                                                           (int) comments.comments[i].length);
                if (entry.upToFirstOccurrenceOf ("=", false, false).equalsIgnoreCase ("WAVEFORMATEXTENSIBLE_CHANNEL_MASK"))
                    check.taggedMask = (std::uint32_t) std::strtoul (entry.fromFirstOccurrenceOf ("=", false, false).toRawUTF8(), nullptr, 0);
            }
        }
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        check.stated = static_cast<juce::int64> (block->data.stream_info.total_samples); // 0: not stated (a stream)
        check.rate = std::max (1u, block->data.stream_info.sample_rate);
    }

    static void fault (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
    {
        auto& check = *static_cast<FlacCheck*> (self);
        if (check.faultText.isNotEmpty())
            return;
        check.faultAt = check.frames;
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: check.faultText = "lost sync"; break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: check.faultText = "bad frame header"; break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: check.faultText = "frame checksum mismatch"; break;
            default: check.faultText = "unreadable frame"; break;
        }
    }

    juce::int64 frames = 0, stated = 0, faultAt = 0;
    double rate = 48000.0;
    juce::String faultText;
    std::optional<std::uint32_t> taggedMask;
};

/** WAV: the mask of WAVE_FORMAT_EXTENSIBLE as the file states it. JUCE's
    getChannelLayout() turns a mask that disagrees with the channel count
    into other speakers, which would hide the fault. */
std::optional<std::uint32_t> wavChannelMask (const juce::AudioFormatReader& reader)
{
    if (! reader.metadataValues.containsKey ("ChannelMask"))
        return std::nullopt;
    return (std::uint32_t) reader.metadataValues["ChannelMask"].getLargeIntValue();
}
} // namespace

juce::File standardInputFile() { return juce::File ("/dev/stdin"); }

bool isStandardInput (const juce::File& file) { return file == standardInputFile(); }

std::unique_ptr<OpenedInput> openInput (const juce::File& file, juce::String& error)
{
    auto input = std::make_unique<OpenedInput>();
    auto path = file;
    juce::AudioFormat* format = nullptr;

    if (isStandardInput (file))
    {
        input->name = "standard input";
        if ((input->spool = SpooledInput::read (error)) == nullptr)
            return nullptr;
        path = input->spool->file();
        if (path.getSize() == 0)
        {
            error = "standard input: empty (nothing was piped in)";
            return nullptr;
        }
        if ((format = streamFormat (path)) == nullptr)
        {
            error = "standard input: not a WAV or FLAC stream (give other formats as files)";
            return nullptr;
        }
    }
    else
    {
        const auto& name = input->name = file.getFullPathName();
        if (! file.existsAsFile())
            error = name + (file.isDirectory() ? ": a folder, not a file" : ": no such file");
        else if (! file.hasReadAccess())
            error = name + ": not readable";
        else if (file.getSize() == 0)
            error = name + ": empty file";
        else if ((format = audioFormats().findFormatForFileExtension (file.getFileExtension())) == nullptr)
            error = name + ": not an audio file in a supported format (WAV, AIFF, FLAC, Ogg Vorbis, MP3)";
        if (error.isNotEmpty())
            return nullptr;
    }

    const auto& name = input->name;
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (path.createInputStream().release(), true));
    if (reader == nullptr)
        error = name + ": not a readable " + format->getFormatName();
    else if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
        error = name + ": the file states no usable sample rate";
    else if (reader->numChannels < 1 || (reader->numChannels > 2 && ! isWav (*format) && ! isFlac (*format)))
        error = name + ": " + juce::String (reader->numChannels) + " channels; only mono and stereo files are supported"
              + (reader->numChannels > 2 ? " in " + format->getFormatName() + " (more channels: WAV or FLAC)" : juce::String());
    else if ((isWav (*format) || isAiff (*format)) && ! checkPcmLength (*format, path, name, *reader, error))
        return nullptr;
    else if (isFlac (*format))
    {
        FlacCheck check;
        error = check.run (path, name);
        input->channelMask = check.channelMask ((int) reader->numChannels);
    }
    else if (isMp3 (*format) && ! checkMp3Frames (path, name, *reader, error))
        return nullptr;

    if (reader != nullptr && isWav (*format))
        input->channelMask = wavChannelMask (*reader);

    if (error.isEmpty() && reader->lengthInSamples <= 0)
        error = name + ": the file holds no audio (zero length)";
    if (error.isNotEmpty())
        return nullptr;

    input->reader = std::move (reader);
    return input;
}
} // namespace olvo::compare
