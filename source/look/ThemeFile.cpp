#include "look/ThemeFile.h"

#include "core/SafeXmlText.h"

#include <cstring>

namespace ui::tema
{
namespace
{
    constexpr const char* kTag = "CVTEMA";

    /** The file's text when it fits the limit and is text at all. The limit is
        enforced on what is read, not only on the size the file system reports,
        so a file that grows meanwhile is still refused. */
    std::optional<juce::String> readLimitedText (const juce::File& file)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return std::nullopt;

        juce::MemoryBlock data;
        if (in.readIntoMemoryBlock (data, kMaxThemeFileBytes + 1) > (size_t) kMaxThemeFileBytes)
            return std::nullopt;

        if (data.isEmpty())
            return juce::String(); // an empty block has no data pointer to scan

        const auto* bytes = static_cast<const char*> (data.getData());
        const auto size = data.getSize();

        if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
                          || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
            return juce::String::createStringFromData (bytes, (int) size);

        auto offset = (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes)) ? (size_t) 3 : (size_t) 0;

        // A NUL would end the parse early and hide the rest; such a file is binary anyway.
        // The check is strict: the framework's own lets overlong forms through.
        if (std::memchr (bytes + offset, 0, size - offset) != nullptr
            || ! ov::isWellFormedUtf8 (bytes + offset, size - offset))
            return std::nullopt;

        return juce::String::fromUTF8 (bytes + offset, (int) (size - offset));
    }
} // namespace

juce::String legalFileName (const juce::String& text)
{
    auto name = juce::File::createLegalFileName (text.trim());

    // Windows drops trailing dots and spaces itself, so the name would not round-trip.
    while (name.endsWithChar ('.') || name.endsWithChar (' '))
        name = name.dropLastCharacters (1);

    return name;
}

juce::String legalName (const juce::String& typedName)
{
    return legalFileName (typedName).substring (0, kMaxNameLength);
}

juce::String colourText (juce::uint32 argb)
{
    return "#" + juce::String::toHexString ((int) (argb & 0x00FFFFFFu)).paddedLeft ('0', 6);
}

std::optional<juce::uint32> parseColourText (const juce::String& text)
{
    auto digits = text.trim();
    if (digits.startsWithChar ('#'))
        digits = digits.substring (1);

    if (digits.length() != 6 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    return 0xFF000000u | (juce::uint32) digits.getHexValue32();
}

bool writeTheme (const Tema& theme, const juce::File& file)
{
    juce::XmlElement element (kTag);
    element.setAttribute ("version", "1");
    element.setAttribute ("nombre", theme.name);

    for (int role = 0; role < Paleta::kRoles; ++role)
        element.setAttribute (roleKeys[(size_t) role], colourText (theme.palette[role]));

    if (file == juce::File() || ! file.getParentDirectory().createDirectory().wasOk())
        return false;

    return element.writeTo (file);
}

std::optional<Tema> readTheme (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || file.getSize() > kMaxThemeFileBytes)
        return std::nullopt;

    const auto text = readLimitedText (file);
    // Theme files never need a DTD (whose entities JUCE's parser expands
    // without limit) or processing instructions (on which it can hang).
    if (! text.has_value() || ! ov::isSafeXmlText (text->toRawUTF8(), text->getNumBytesAsUTF8()))
        return std::nullopt;

    // Parsed from text, so the document has no input source to pull other files from.
    juce::XmlDocument document (*text);
    const auto element = document.getDocumentElement();
    if (element == nullptr || element->getTagName() != kTag)
        return std::nullopt;

    Tema theme;
    theme.name = element->getStringAttribute ("nombre", file.getFileNameWithoutExtension()).substring (0, kMaxNameLength);

    for (int role = 0; role < Paleta::kRoles; ++role)
    {
        const auto colour = parseColourText (element->getStringAttribute (roleKeys[(size_t) role]));
        if (! colour.has_value())
            return std::nullopt;

        theme.palette[role] = *colour;
    }

    return theme;
}
} // namespace ui::tema
