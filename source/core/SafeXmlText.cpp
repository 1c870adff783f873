#include "core/SafeXmlText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace ov
{
bool isWellFormedUtf8 (const char* bytes, std::size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* const end = p + size;

    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;

        // The valid range of the first continuation byte depends on the lead
        // byte; that is what rules out overlong forms, surrogates and values
        // above U+10FFFF (Unicode's table of well-formed byte sequences).
        std::ptrdiff_t extra = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)      extra = 1;
        else if (lead == 0xe0)                 extra = 2, low = 0xa0;
        else if (lead == 0xed)                 extra = 2, high = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef) extra = 2;
        else if (lead == 0xf0)                 extra = 3, low = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3) extra = 3;
        else if (lead == 0xf4)                 extra = 3, high = 0x8f;
        else                                   return false;

        if (end - p < extra || p[0] < low || p[0] > high)
            return false;

        for (std::ptrdiff_t i = 1; i < extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += extra;
    }

    return true;
}

namespace
{
bool containsIgnoringCase (std::string_view text, std::string_view word) noexcept
{
    return std::search (text.begin(), text.end(), word.begin(), word.end(), [] (char a, char b)
                        { return std::toupper ((unsigned char) a) == std::toupper ((unsigned char) b); })
        != text.end();
}

/** Whether every "&" starts a reference the parser handles soundly: one of
    XML's five predefined entities, or a complete numeric character
    reference to a character XML allows. The framework's parser steps past
    the end of the text after an unterminated "&#x", writes any 32-bit value
    a reference holds into its strings (where one that is no character
    breaks their encoding), and parses the name of an unknown entity that
    starts with "<" as XML of its own, past that name's end. Without a DTD
    no other entity can be known, so nothing readable is lost. */
bool referencesAreSound (std::string_view text) noexcept
{
    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
    {
        const auto after = text.substr (at + 1);
        const auto end = after.find (';');
        if (end == std::string_view::npos)
            return false;

        const auto name = after.substr (0, end);
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
            continue;

        if (name.size() < 2 || name[0] != '#')
            return false;

        auto digits = name.substr (1);
        const auto hex = digits[0] == 'x' || digits[0] == 'X';
        if (hex)
            digits.remove_prefix (1);

        if (digits.empty() || digits.size() > (hex ? 6u : 7u))
            return false;

        unsigned long code = 0;
        for (const auto c : digits)
        {
            const auto value = c >= '0' && c <= '9'        ? c - '0'
                             : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1;
            if (value < 0)
                return false;
            code = code * (hex ? 16 : 10) + (unsigned long) value;
        }

        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }

    return true;
}
} // namespace

bool isSafeXmlText (const char* bytes, std::size_t size) noexcept
{
    std::string_view text (bytes, size);
    text = text.substr (0, text.find ('\0'));

    if (! isWellFormedUtf8 (text.data(), text.size()))
        return false;

    if (containsIgnoringCase (text, "<!DOCTYPE") || containsIgnoringCase (text, "<!ENTITY")
        || ! referencesAreSound (text))
        return false;

    // One XML declaration may open the text; no other processing instruction anywhere.
    auto rest = text.substr (std::min (text.find_first_not_of (" \t\r\n"), text.size()));
    if (rest.substr (0, 5) == "<?xml")
    {
        const auto close = rest.find ("?>");
        if (close == std::string_view::npos)
            return false;
        rest = rest.substr (close + 2);
    }

    return rest.find ("<?") == std::string_view::npos;
}
} // namespace ov
