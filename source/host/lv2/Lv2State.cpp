#include "host/lv2/Lv2State.h"

#include "core/PluginProcessor.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ov::lv2
{
namespace
{
constexpr juce::uint32 kBinaryMagic = 0x21324356; // the framework's binary wrapper for XML

/** The text up to `size` bytes or its first zero byte, whichever comes first. */
size_t textLength (const char* text, size_t size)
{
    const auto* end = static_cast<const char*> (std::memchr (text, 0, size));
    return end != nullptr ? (size_t) (end - text) : size;
}
} // namespace

juce::String stateText (OlvoAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    if (block.getSize() <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (block.getData());
    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto* text = bytes + 8;
    return juce::String::fromUTF8 (text, (int) textLength (text, std::min (declared, block.getSize() - 8)));
}

bool loadStateText (OlvoAudioProcessor& processor, const char* text, size_t size)
{
    if (text == nullptr)
        return false;

    const auto length = textLength (text, std::min (size, kMaxStateBytes + 1));
    if (length == 0 || length > kMaxStateBytes)
        return false;

    // The same bytes the VST3 state carries, so the processor's own checks apply.
    juce::MemoryOutputStream binary;
    binary.writeInt ((int) kBinaryMagic);
    binary.writeInt ((int) length + 1);
    binary.write (text, length);
    binary.writeByte (0);
    return processor.loadState (binary.getData(), (int) binary.getDataSize());
}

bool loadLegacyStateText (OlvoAudioProcessor& processor, const char* text, size_t size)
{
    if (text == nullptr)
        return false;

    const auto length = textLength (text, std::min (size, 2 * kMaxStateBytes + 1));
    const auto dot = std::find (text, text + length, '.');

    // The framework's reader takes any number before the dot as a size to
    // allocate (a negative one as a huge one): only a plausible one goes through.
    const auto digits = (size_t) (dot - text);
    if (dot == text + length || digits == 0 || digits > 7
        || ! std::all_of (text, dot, [] (char c) { return c >= '0' && c <= '9'; }))
        return false;

    size_t bytes = 0;
    for (const auto* c = text; c != dot; ++c)
        bytes = bytes * 10 + (size_t) (*c - '0');

    const auto characters = length - digits - 1;
    if (bytes <= 8 || bytes > kMaxStateBytes || characters > (bytes * 8 + 5) / 6)
        return false;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String::fromUTF8 (text, (int) length)))
        return false;

    return processor.loadState (block.getData(), (int) block.getSize());
}
juce::String portValuesText (const PortValues& values)
{
    // The shortest text that reads back as the same float, whatever the locale.
    juce::String text;
    for (const auto value : values)
    {
        char number[32];
        const auto written = std::to_chars (number, number + sizeof number, value);
        text << (text.isEmpty() ? "" : " ") << juce::String (number, (size_t) (written.ptr - number));
    }
    return text;
}

std::optional<PortValues> readPortValuesText (const char* text, size_t size)
{
    if (text == nullptr)
        return {};

    const auto length = textLength (text, size);
    if (length > 1024)
        return {};

    const auto* position = text;
    const auto* const end = text + length;
    PortValues values {};
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
        {
            if (position == end || *position != ' ')
                return {};
            ++position;
        }

        const auto read = std::from_chars (position, end, values[i]);
        if (read.ec != std::errc())
            return {};
        position = read.ptr;
    }

    if (position != end)
        return {};

    return values;
}
} // namespace ov::lv2
