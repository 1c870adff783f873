/*
 * Table-driven checks of two filters over raw bytes: one decides whether they are well-formed
 * UTF-8, the other whether a text may go on to the XML parser. Each row pairs input bytes with the
 * expected verdict, and a loop hands every row to the function as pointer and length. Rows share
 * no state, so they can be added or reordered freely, and a failure names its row through the
 * trace.
 */
#include <gtest/gtest.h>

#include "core/SafeXmlText.h"

#include <string>

namespace
{
struct TextCase
{
    const char* what;
    // A string rather than a char pointer, so that a row can hold bytes beyond a NUL; such a row
    // must give its length explicitly.
    std::string bytes;
    bool accepted;
};
} // namespace

// Cases after Markus Kuhn's UTF-8 decoder stress test and Unicode's table of
// well-formed byte sequences.
TEST (SafeXmlText, Utf8IsCheckedStrictly)
{
    // Literals are split where a letter follows a hex escape, as in "\x80" "b", because the escape
    // would otherwise swallow the b as another hex digit. The limits are tested from both sides:
    // F4 8F BF BF decodes to 10FFFF and passes, F4 90 80 80 decodes to 110000 and fails.
    const TextCase cases[] = {
        { "ASCII", "abc", true },
        { "empty", "", true },
        { "two bytes, lowest", "\xc2\x80", true },
        { "three bytes (euro sign)", "\xe2\x82\xac", true },
        { "U+FFFF", "\xef\xbf\xbf", true },
        { "four bytes (G clef)", "\xf0\x9d\x84\x9e", true },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf", true },
        { "overlong NUL", std::string ("a\xc0\x80" "b"), false },
        { "overlong slash, two bytes", "\xc1\xaf", false },
        { "overlong slash, three bytes", "\xe0\x80\xaf", false },
        { "overlong slash, four bytes", "\xf0\x80\x80\xaf", false },
        { "first surrogate", "\xed\xa0\x80", false },
        { "last surrogate", "\xed\xbf\xbf", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "five-byte form", "\xf8\x88\x80\x80\x80", false },
        { "stray continuation byte", "a\x80" "b", false },
        { "truncated at the end", "abc\xe2\x82", false },
        { "lead byte then ASCII", "\xe2" "ab", false },
        { "byte FF", "\xff", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ov::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.accepted);
    }
}

TEST (SafeXmlText, OnlyWhatTheParserHandlesSafelyPasses)
{
    // The row with a NUL is nine bytes long, so an FF byte and an opened processing instruction
    // follow the NUL; it passes only if checking stops there. Among the references, 1114111 is
    // 10FFFF in decimal, the last code point, and so the largest that may pass.
    const TextCase cases[] = {
        { "as the product writes it", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<A b=\"1\"/>\r\n", true },
        { "no declaration", "<A b=\"1\"><C/>text<!-- note --></A>", true },
        { "declaration after blank lines", "\r\n  <?xml version=\"1.0\"?><A/>", true },
        { "ends at its NUL", std::string ("<A/>\0\xff<?x?>", 9), true },
        { "broken UTF-8", "<A b=\"\xff\"/>", false },
        { "document type", "<!DOCTYPE A><A/>", false },
        { "document type in lower case", "<!doctype A><A/>", false },
        { "entity declaration alone", "<A><!ENTITY x \"y\"></A>", false },
        { "processing instruction in an element", "<A><?x?>text</A>", false },
        { "second processing instruction in the prolog", "<?xml version=\"1.0\"?><?x?><A/>", false },
        { "unterminated declaration", "<?xml version=\"1.0\" <A/>", false },
        { "character references as the writer makes them", "<A b=\"line&#10;break &#x20ac; &#1114111;\"/>", true },
        { "unterminated character reference at the end", "<A>&#x", false },
        { "character reference beyond Unicode", "<A b=\"&#xFFFFFFFF;\"/>", false },
        { "character reference to NUL", "<A b=\"&#0;\"/>", false },
        { "character reference to a surrogate", "<A b=\"&#xD800;\"/>", false },
        { "decimal reference with a letter", "<A b=\"&#1a;\"/>", false },
        { "the five predefined entities", "<A b=\"&amp;&lt;&gt;&quot;&apos;\">&amp;</A>", true },
        { "unknown entity", "<A>&nbsp;</A>", false },
        { "unknown entity whose name is markup", "<A>&<B><C>&#xA;</A>", false },
        { "ampersand without semicolon", "<A>a & b</A>", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ov::isSafeXmlText (c.bytes.data(), c.bytes.size()), c.accepted);
    }
}
