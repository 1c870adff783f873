/*
 * Checks the reading and writing of theme files and the cleaning of typed names into file stems.
 * The reading tests put text or raw bytes into a file, hand it to readTheme and look at whether a
 * theme comes back, since a refusal shows as an empty optional. The writing tests go the other
 * way: writeTheme makes the file, then its text, its XML and the theme read back from it are
 * compared with what went in. The fixture tests work on folder(), which lies inside the temporary
 * home, while the legalName test touches no file.
 */
#include "LookTestSupport.h"

#include "look/ThemeFile.h"

using namespace ui::tema;

namespace
{
class ThemeFileTest : public olvo::test::ThemeState
{
protected:
    /** The text padded with an ignored attribute to exactly this many UTF-8 bytes. */
    static juce::String paddedTo (const juce::String& text, size_t bytes)
    {
        // The wrapper costs 7 bytes, 6 for the opening part and 1 for the closing quote. Both are
        // ASCII, so length() equals their byte count, whereas the text itself has to be measured
        // in UTF-8. The requested size must be at least the text plus these 7, because the
        // subtraction below is unsigned.
        const juce::String open (" pad=\""), close ("\"");
        const auto fixed = text.getNumBytesAsUTF8() + open.length() + close.length();
        // The last "/>" is the end of the self-closing theme element, so the padding lands inside
        // its tag as one more attribute and the XML stays well formed.
        const auto insertAt = text.lastIndexOf ("/>");
        return text.substring (0, insertAt) + open + juce::String::repeatedString ("x", (int) (bytes - fixed)) + close
             + text.substring (insertAt);
    }
};
} // namespace

// Runs one table of texts through readTheme. A row that is accepted must also carry the accent
// 3cc8b4 in some spelling, because the loop compares the colour it reads.
TEST_F (ThemeFileTest, ReaderAcceptsWholeThemesAndNothingElse)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };

    const auto withAccent = [] (const char* value) { return themeText ({ { "acento", value } }); };
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1,000, d
    // 10,000 and e 100,000, so the ten references in nombre would grow to 1,000,000. The text is
    // far below the size limit, so the row cannot be refused for its length. The tail of
    // themeText() after its "?>" is reused so that the document type sits between declaration and
    // element.
    const auto billionLaughs = juce::String (
        "<?xml version=\"1.0\"?>\n<!DOCTYPE CVTEMA [\n<!ENTITY a \"aaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n]>\n")
        + themeText ({ { "nombre", "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;" } }).fromFirstOccurrenceOf ("?>", false, false);
    // The document type points to a file outside the theme, and the name uses an entity that
    // nothing here declares.
    const auto externalEntity = juce::String ("<?xml version=\"1.0\"?>\n<!DOCTYPE CVTEMA SYSTEM \"/etc/passwd\">\n")
        + themeText ({ { "nombre", "&x;" } }).fromFirstOccurrenceOf ("?>", false, false);
    // Declares no entity and names no outside file, so this row shows that a document type alone
    // is enough for a refusal.
    const auto plainDoctype = juce::String ("<!DOCTYPE CVTEMA>\n") + themeText().fromFirstOccurrenceOf ("?>", false, false);

    // The rows fix where the reader is lenient and where it is strict. Spaces around a colour, a
    // missing # and either letter case pass, but the digits must be exactly six. A missing nombre
    // or version is tolerated, a missing colour is not. The last two rows pin the size limit:
    // 65536 bytes still pass, one more does not.
    const Case cases[] = {
        { "as written", themeText(), true },
        { "upper-case digits with #", withAccent ("#3CC8B4"), true },
        { "surrounded by spaces, no #", withAccent ("  3cc8b4  "), true },
        { "bare digits", withAccent ("3cc8b4"), true },
        { "five digits", withAccent ("#3cc8b"), false },
        { "two # signs", withAccent ("##3cc8b4"), false },
        { "eight digits with alpha", withAccent ("#ff3cc8b4"), false },
        { "not hexadecimal", withAccent ("#3cc8bg"), false },
        { "0x prefix", withAccent ("0x3cc8b4"), false },
        { "space after #", withAccent ("# 3cc8b4"), false },
        { "empty colour", withAccent (""), false },
        { "no nombre", themeText ({}, { "nombre" }), true },
        { "no version", themeText ({}, { "version" }), true },
        { "no secundario", themeText ({}, { "secundario" }), false },
        { "no fondo", themeText ({}, { "fondo" }), false },
        { "lower-case tag", themeText ({}, {}, "cvtema"), false },
        { "namespaced tag", themeText ({}, {}, "x:CVTEMA"), false },
        { "other tag", themeText ({}, {}, "PROPERTIES"), false },
        { "extra attributes and children",
          themeText ({ { "extra", "1" } }).replace ("/>", "><hijo a=\"b\"/>texto</CVTEMA>"), true },
        { "attributes in another order",
          "<CVTEMA secundario=\"#82908f\" rotulos=\"#82908f\" texto=\"#e9e4d8\" destacado=\"#d9c9a3\" "
          "acento=\"#3cc8b4\" placa=\"#1f2a2b\" panel=\"#131a1b\" fondo=\"#0c1112\"/>", true },
        { "UTF-8 byte order mark", juce::String::charToString (0xfeff) + themeText(), true },
        { "not XML", "hello", false },
        { "truncated", themeText().substring (0, 120), false },
        { "empty file", "", false },
        { "entity expansion bomb", billionLaughs, false },
        { "external document type", externalEntity, false },
        { "document type without entities", plainDoctype, false },
        { "processing instruction before text", themeText().replace ("/>", "><?x?>texto</CVTEMA>"), false },
        { "unterminated character reference at the end", themeText().replace ("/>", ">&#x"), false },
        { "entity name that is markup", themeText().replace ("/>", ">&<E><B>&#xA;</CVTEMA>"), false },
        { "character references in the name", themeText ({ { "nombre", "Noche&#10;d&#xed;a" } }), true },
        { "exactly 65536 bytes", paddedTo (themeText(), 65536), true },
        { "65537 bytes", paddedTo (themeText(), 65537), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = putTheme ("caso.cvtema", c.text);
        const auto theme = readTheme (file);

        // ASSERT ends the test at the first wrong row, so the dereference below is reached with a
        // theme present.
        ASSERT_EQ (theme.has_value(), c.accepted);
        if (c.accepted)
        {
            // The file holds six digits without alpha; the reader fills in FF, so 3cc8b4 becomes
            // 0xFF3CC8B4.
            EXPECT_EQ (theme->palette.acento, 0xFF3CC8B4u);
        }
    }
}

TEST_F (ThemeFileTest, BinaryAndNonTextFilesAreNotThemes)
{
    // The bytes are written directly to the file further down, so its folder has to exist first.
    folder().createDirectory();
    const auto file = folder().getChildFile ("binario.cvtema");

    // Held as std::string because the cases cut it at byte positions and add NULs and broken
    // UTF-8, which a juce::String cannot carry. In the overlong case, 7 is the length of
    // "#3cc8b4", so the two-byte form of NUL follows straight after a valid colour. The last case
    // passes its length of 16 explicitly, as the literal would otherwise end at its first NUL.
    const auto valid = themeText().toStdString();
    const std::pair<const char*, std::string> cases[] = {
        { "NUL inside", valid.substr (0, 50) + std::string (1, '\0') + valid.substr (50) },
        { "invalid UTF-8", valid.substr (0, 50) + "\xff\xfe\xfd" + valid.substr (50) },
        { "overlong NUL in a value", valid.substr (0, valid.find ("#3cc8b4") + 7) + "\xc0\x80" + valid.substr (valid.find ("#3cc8b4") + 7) },
        { "truncated sequence at the end", valid + "\xe2\x88" },
        { "random bytes", std::string ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) },
    };

    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_FALSE (readTheme (file).has_value());
    }
}

TEST_F (ThemeFileTest, MissingPathsAndFoldersAreNotThemes)
{
    // A folder with the theme extension: the path exists and its name fits, yet there is no file
    // to read.
    folder().getChildFile ("carpeta.cvtema").createDirectory();

    EXPECT_FALSE (readTheme (juce::File()).has_value());
    EXPECT_FALSE (readTheme (folder().getChildFile ("nada.cvtema")).has_value());
    EXPECT_FALSE (readTheme (folder().getChildFile ("carpeta.cvtema")).has_value());
}

TEST_F (ThemeFileTest, NameComesFromNombreOrTheFileAndIsCutAt60)
{
    EXPECT_EQ (readTheme (putTheme ("Archivo.cvtema", themeText ({}, { "nombre" })))->name, "Archivo");
    // An empty nombre counts as given, so the name stays empty and does not fall back to the file
    // name as it does when the attribute is absent.
    EXPECT_EQ (readTheme (putTheme ("Archivo.cvtema", themeText ({ { "nombre", "" } })))->name, "");

    const auto longName = juce::String::repeatedString ("n", 75);
    EXPECT_EQ (readTheme (putTheme ("Largo.cvtema", themeText ({ { "nombre", longName } })))->name, longName.substring (0, 60));
}

TEST_F (ThemeFileTest, WriterProducesTheDocumentedElementAndReadsBack)
{
    // The literal is split before the last letter because a hex escape takes in every hex digit
    // that follows, and "a" is one. The & and the accented letter make the name depend on correct
    // escaping and UTF-8.
    const auto name = juce::String (juce::CharPointer_UTF8 ("Noche & d\xc3\xad" "a"));
    Tema theme { name, builtInPalette };
    theme.palette.acento = 0x80123ABC; // alpha is not part of a theme
    // The small value shows that leading zeros are kept: it has to appear as #000001, not #1.
    theme.palette.fondo = 0xFF000001;

    const auto file = folder().getChildFile ("Noche.cvtema");
    ASSERT_FALSE (folder().exists());
    ASSERT_TRUE (writeTheme (theme, file)); // creates the folder

    const auto text = file.loadFileAsString();
    // Compared to the character, including the CRLF line ends and the blank line before the
    // element.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<CVTEMA version=\"1\""));
    EXPECT_TRUE (text.contains ("fondo=\"#000001\""));
    EXPECT_TRUE (text.contains ("acento=\"#123abc\""));

    const auto element = juce::parseXML (text);
    ASSERT_NE (element, nullptr);
    // Version and nombre come first, then the eight colours in the order of roleKeys, which is why
    // the loop below starts at attribute 2.
    ASSERT_EQ (element->getNumAttributes(), 10);
    EXPECT_EQ (element->getAttributeName (0), "version");
    EXPECT_EQ (element->getAttributeName (1), "nombre");
    for (int role = 0; role < Paleta::kRoles; ++role)
        EXPECT_EQ (element->getAttributeName (2 + role), juce::String (roleKeys[(size_t) role]));
    EXPECT_EQ (element->getNumChildElements(), 0);

    const auto back = readTheme (file);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, name);
    // The half-transparent 0x80123ABC was written as #123abc and comes back opaque, so the
    // expected palette is adjusted before the comparison.
    theme.palette.acento = 0xFF123ABC;
    EXPECT_EQ (back->palette, theme.palette);
}

TEST_F (ThemeFileTest, WriterReplacesAnExistingFile)
{
    // The old content is not a theme, so reading back "Nuevo" shows that it was replaced and not
    // added to.
    const auto file = putTheme ("Viejo.cvtema", "contenido viejo");
    ASSERT_TRUE (writeTheme ({ "Nuevo", builtInPalette }, file));
    EXPECT_EQ (readTheme (file)->name, "Nuevo");
}

TEST_F (ThemeFileTest, WriterReportsAFolderThatCannotBeMade)
{
    // A file where the folder should be: the folder can never be created.
    const auto blocker = juce::File (olvo::test::TempHome::path()).getChildFile ("Documents/Calderovento");
    // create() makes the missing parent folder as well, so the blocker ends up as a plain file
    // exactly where the parent of the themes folder belongs.
    ASSERT_TRUE (blocker.create().wasOk());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    EXPECT_FALSE (writeTheme ({ "X", builtInPalette }, folder().getChildFile ("X.cvtema")));
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
    // An empty path names no file, and it must be reported as a failure too.
    EXPECT_FALSE (writeTheme ({ "X", builtInPalette }, juce::File()));
}

TEST (LegalName, MakesAPortableFileStem)
{
    // Forbidden characters are dropped, not replaced, so "a/b\c?d*e:f" closes up to "abcdef". Dots
    // and spaces at the end go together, even when mixed, while a dot inside the name stays. The
    // result is at most 60 characters and may be empty, which a caller has to expect.
    const std::pair<juce::String, juce::String> cases[] = {
        { "  Mi tema  ", "Mi tema" },
        { "Tema...", "Tema" },
        { "Tema . . ", "Tema" },
        { "a/b\\c?d*e:f", "abcdef" },
        { "\"#@,;:<>*^|?\\/", "" },
        { "...", "" },
        { "", "" },
        { "Mi.tema", "Mi.tema" },
        { "~root", "~root" },
        { juce::String::repeatedString ("a", 70), juce::String::repeatedString ("a", 60) },
        { juce::String::repeatedString ("b", 60) + "...", juce::String::repeatedString ("b", 60) },
    };

    for (const auto& [typed, expected] : cases)
    {
        SCOPED_TRACE (typed);
        EXPECT_EQ (legalName (typed), expected);
    }
}
