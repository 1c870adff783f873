/*
 * Tests the small view REAPER embeds, both as data (content, key and clicks) and as pixels,
 * through paint and mouse messages sent with a fake bitmap. The shared path starts at apply, which
 * writes a Readings straight into the processor's parameters and published measurements; the
 * OlvoEmbed built on that processor then reports or paints what it finds there. render paints the
 * view at one size, and saveSheet tiles such pictures into PNG sheets for a person to judge. The
 * layout test compares the pictures of two processors given the same readings. Within a test the
 * processor and view are reused from case to case, so apply has to run before the view is asked
 * again.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "editor/EditorTestSupport.h"
#include "host/reaper/OlvoEmbed.h"
#include "look/Palette.h"
#include "host/reaper/double/FakeBitmap.h"
#include "support/LanguageScope.h"
#include "dsp/ChannelLayout.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using olvo::test::asParm;
using olvo::test::drawInfo;
using olvo::test::FakeBitmap;
using olvo::test::LanguageScope;

namespace
{
// The minus is the typographic sign U+2212, not the ASCII hyphen, and the texts are compared
// exactly. The em dash is what the view shows in place of a number it does not have.
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
const juce::String dash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));

using olvo::test::utf8;
using olvo::editortest::paletteColour;
using olvo::editortest::setPlain;


// What the view reads from the processor. The tables fill it by position and leave out trailing
// fields, so the order of the fields matters, and the defaults describe an AFTER without a pair
// that has no difference yet.
struct Readings
{
    // 0 is BEFORE and 1 is AFTER.
    float role = 1.0f;
    float pair = 1.0f;
    // 0 is PROCESSED, 1 is ORIGINAL and 2 is DELTA.
    float listen = 0.0f;
    float beforeShortTerm = -100.0f;
    // As the expected lines below show: 0 linked, 1 no pair, 2 BEFORE silent, 3 two BEFOREs, 4
    // other rate, 5 other layout. The tests use 9 as a state the view does not know.
    int link = 1;
    // BEFORE minus AFTER, the opposite of the label's order, so the view turns the sign: 2.34 here
    // is shown as 2.3 LU below zero. NaN means there is no difference yet.
    double difference = std::numeric_limits<double>::quiet_NaN();
    double gain = 0.0;
};

// Sets all the fields, defaults included, so that nothing from an earlier case stays behind in a
// processor that is used again.
void apply (OlvoAudioProcessor& processor, const Readings& r)
{
    setPlain (processor, "role", r.role);
    setPlain (processor, "pair", r.pair);
    setPlain (processor, "listen", r.listen);
    processor.beforeSide.publishForTesting (r.beforeShortTerm, -100.0f);
    auto& published = processor.engine.publishedForTesting();
    published.linkStatus = r.link;
    published.levelDifferenceDb = r.difference;
    published.appliedGainDb = r.gain;
}

// One state of the processor and what the view must say about it, in one language.
struct ContentCase
{
    const char* name;
    bool english;
    Readings readings;
    juce::String badge;
    juce::Colour badgeColour;
    juce::String label;
    // Alternatives from the longest to the shortest, of which the painted view takes the first
    // that fits. The value drops its unit, and the line shortens its wording.
    juce::StringArray value;
    juce::Colour valueColour;
    // Empty when the view has no line to show; lineColour is then not compared.
    juce::StringArray line;
    juce::Colour lineColour;
    const char* key;
};

// Writes down the parameter notifications in the order they arrive, so that a test can check that
// a change is enclosed by the begin and end of one gesture.
struct GestureLog final : juce::AudioProcessorListener
{
    std::vector<std::string> events;

    // The value arrives normalised to 0..1, not as the plain number: listen at 1 on its range of 0
    // to 2 is logged as 0.50.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("set " + std::to_string (index) + " " + juce::String (value, 2).toStdString());
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + std::to_string (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + std::to_string (index));
    }
};
} // namespace

TEST (OlvoEmbed, ContentForEachRoleListenAndLinkState)
{
    const auto destacado = paletteColour (&ui::tema::Paleta::destacado);
    const auto acento = paletteColour (&ui::tema::Paleta::acento);
    const auto texto = paletteColour (&ui::tema::Paleta::texto);
    const auto rotulos = paletteColour (&ui::tema::Paleta::rotulos);
    const juce::Colour alerta (0xFFFF6A4D);
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // Numbers in the keys are rounded to tenths and written as whole numbers: a short-term level
    // of -14.26 gives -143, a difference of 2.34 gives 23 and a gain of -3.04 gives -30, with "-"
    // for NaN. The difference keeps its own sign there, unlike in the shown value. English lists
    // "MATCH" twice because the list has a long and a short wording, which differ only in Spanish
    // (COMPENSA, COMP.). Without a pair the value is a dash even though the difference is 1.0,
    // which the key still carries as 10.
    const ContentCase cases[] = {
        { "BEFORE in silence", true, { 0.0f, 3.0f, 0.0f, -70.0f },
          "BEFORE", destacado, "SHORT-TERM", { dash + " LUFS", dash }, destacado, { "PAIR 3" }, rotulos, "A|-700|3" },
        { "BEFORE, Spanish", false, { 0.0f, 8.0f, 2.0f, -14.26f },
          "ANTES", destacado, "SHORT-TERM", { minus + "14,3 LUFS", minus + "14,3" }, destacado, { "PAREJA 8" }, rotulos, "A|-143|8" },
        { "AFTER linked, processed", true, { 1.0f, 1.0f, 0.0f, -100.0f, 0, 2.34, -3.04 },
          "AFTER", acento, "AFTER " + minus + " BEFORE", { minus + "2.3 LU" }, texto,
          { "MATCH " + minus + "3.0 dB", "MATCH " + minus + "3.0 dB", minus + "3.0 dB" }, acento, "D|0|0|23|-30" },
        { "AFTER linked, Spanish, original", false, { 1.0f, 1.0f, 1.0f, -100.0f, 0, -1.0, 2.0 },
          "ANTES", destacado, utf8 ("DESPU\xc3\x89S ") + minus + " ANTES", { "+1,0 LU" }, texto,
          { "COMPENSA +2,0 dB", "COMP. +2,0 dB", "+2,0 dB" }, acento, "D|1|0|-10|20" },
        { "AFTER linked without a difference yet, delta", true, { 1.0f, 1.0f, 2.0f, -100.0f, 0, nan, 0.0 },
          "DELTA", destacado, "AFTER " + minus + " BEFORE", { dash }, texto,
          { "MATCH 0.0 dB", "MATCH 0.0 dB", "0.0 dB" }, acento, "D|2|0|-|0" },
        { "AFTER without a pair", true, { 1.0f, 1.0f, 0.0f, -100.0f, 1, 1.0, 0.0 },
          "AFTER", acento, "AFTER " + minus + " BEFORE", { dash }, rotulos, { "NO PAIR" }, alerta, "D|0|1|10|0" },
        { "AFTER, BEFORE silent", true, { 1.0f, 1.0f, 0.0f, -100.0f, 2 },
          "AFTER", acento, "AFTER " + minus + " BEFORE", { dash }, rotulos, { "NO SIGNAL" }, alerta, "D|0|2|-|0" },
        { "AFTER, two BEFOREs, Spanish", false, { 1.0f, 1.0f, 0.0f, -100.0f, 3 },
          utf8 ("DESPU\xc3\x89S"), acento, utf8 ("DESPU\xc3\x89S ") + minus + " ANTES", { dash }, rotulos, { "DUPLICADA" }, alerta, "D|0|3|-|0" },
        { "AFTER, other rate", true, { 1.0f, 1.0f, 0.0f, -100.0f, 4 },
          "AFTER", acento, "AFTER " + minus + " BEFORE", { dash }, rotulos, { "RATE MISMATCH" }, alerta, "D|0|4|-|0" },
        { "AFTER, other rate, Spanish", false, { 1.0f, 1.0f, 0.0f, -100.0f, 4 },
          utf8 ("DESPU\xc3\x89S"), acento, utf8 ("DESPU\xc3\x89S ") + minus + " ANTES", { dash }, rotulos, { "OTRA FRECUENCIA" }, alerta, "D|0|4|-|0" },
        { "AFTER, other layout", true, { 1.0f, 1.0f, 0.0f, -100.0f, 5 },
          "AFTER", acento, "AFTER " + minus + " BEFORE", { dash }, rotulos, { "LAYOUT" }, alerta, "D|0|5|-|0" },
        { "AFTER, other layout, Spanish", false, { 1.0f, 1.0f, 0.0f, -100.0f, 5 },
          utf8 ("DESPU\xc3\x89S"), acento, utf8 ("DESPU\xc3\x89S ") + minus + " ANTES", { dash }, rotulos, { "OTRO FORMATO" }, alerta, "D|0|5|-|0" },
        { "AFTER, unknown link state: no line", true, { 1.0f, 1.0f, 0.0f, -100.0f, 9 },
          "AFTER", acento, "AFTER " + minus + " BEFORE", { dash }, rotulos, {}, {}, "D|0|9|-|0" },
    };

    // One processor and one view serve all the cases, so the view must follow each change of
    // state, role and language without being built again.
    OlvoAudioProcessor processor;
    OlvoEmbed embed (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const LanguageScope language (c.english);
        apply (processor, c.readings);

        const auto content = embed.content();
        EXPECT_EQ (content.badge, c.badge);
        EXPECT_EQ (content.badgeColour, c.badgeColour);
        EXPECT_EQ (content.label, c.label);
        EXPECT_EQ (content.value, c.value);
        EXPECT_EQ (content.valueColour, c.valueColour);
        EXPECT_EQ (content.line, c.line);
        if (! c.line.isEmpty())
        {
            EXPECT_EQ (content.lineColour, c.lineColour);
        }
        EXPECT_EQ (embed.contentKey(), c.key);
        // Only an AFTER has a badge to click, as only there does listen choose what is heard.
        EXPECT_EQ (embed.describe().mainClickable, c.readings.role >= 0.5f);
    }
}

// The result is an index into the alternatives: the first that fits the width given last, the last
// one when none fits, and -1 for an empty list.
TEST (OlvoEmbed, FirstFittingTextFallsBackToTheLast)
{
    const juce::StringArray alternatives { "MATCH " + minus + "3.0 dB", "MATCH " + minus + "3.0 dB", minus + "3.0 dB" };

    EXPECT_EQ (gratis::ReaperVista::firstFitting (alternatives, 9.5f, 1000.0f), 0);
    EXPECT_EQ (gratis::ReaperVista::firstFitting (alternatives, 9.5f, 1.0f), 2);
    // Index 1 is also the last entry, so this holds whether the lone dash fits in 12 or is merely
    // what remains.
    EXPECT_EQ (gratis::ReaperVista::firstFitting ({ dash + " LUFS", dash }, 13.0f, 12.0f), 1) << "narrow BEFORE column";
    EXPECT_EQ (gratis::ReaperVista::firstFitting ({ dash + " LUFS", dash }, 13.0f, 200.0f), 0);
    EXPECT_EQ (gratis::ReaperVista::firstFitting ({}, 13.0f, 200.0f), -1);
}

TEST (OlvoEmbed, BadgeClickSwitchesListenAsOneGesture)
{
    OlvoAudioProcessor processor;
    OlvoEmbed embed (processor);
    // Set before the listener is added, so the log holds nothing from the preparation.
    apply (processor, { 1.0f, 1.0f, 2.0f }); // AFTER playing DELTA

    GestureLog log;
    processor.addListener (&log);
    const auto listenIndex = processor.apvts.getParameter ("listen")->getParameterIndex();
    const auto i = std::to_string (listenIndex);

    // -1 stands for the main area, the badge.
    embed.click (-1);
    EXPECT_EQ (processor.listenValue.load(), 0.0f) << "DELTA goes to PROCESSED";
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin " + i, "set " + i + " 0.00", "end " + i }));

    log.events.clear();
    embed.click (-1);
    EXPECT_EQ (processor.listenValue.load(), 1.0f) << "PROCESSED goes to ORIGINAL";
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin " + i, "set " + i + " 0.50", "end " + i }));

    log.events.clear();
    embed.click (0); // not the main area
    setPlain (processor, "role", 0.0f);
    // Cleared after the role change, so that only the last click could fill the log. With the log
    // empty, listen still at 1.0 also shows that the click on 0 changed nothing.
    log.events.clear();
    embed.click (-1); // a BEFORE view's badge is not a switch
    EXPECT_TRUE (log.events.empty());
    EXPECT_EQ (processor.listenValue.load(), 1.0f);

    // The log is destroyed before the processor, which must not be left with a pointer to it.
    processor.removeListener (&log);
}

TEST (OlvoEmbed, MouseOnTheBadgeSwitchesAtTheAdvisoryScale)
{
    OlvoAudioProcessor processor;
    OlvoEmbed embed (processor);
    apply (processor, { 1.0f, 1.0f, 0.0f });
    auto& ui = embed.getEmbeddedUI();

    // 300 × 90 pixels at 150 % is a 200 × 60 logical view with the badge at
    // (5, 15, 76, 30). Pixel (110, 60) lies on it only at that scale: read as
    // 100 %, the view would be magnified and its badge end at x = 100.
    FakeBitmap bitmap (300, 90, 300, false, 0x180);
    // The scale travels with the bitmap, and the mouse messages below pass none, so the view has
    // to be painted before it can place a click. At 150 % pixel (110, 60) is logical (73, 40),
    // inside the badge's 5 to 81 across and 15 to 45 down.
    const auto paintInfo = drawInfo (300, 90);
    ASSERT_EQ (ui.embed_message (reaper::msg::kPaint, asParm (&bitmap), asParm (&paintInfo)), 1u);

    const auto handled = reaper::kRetNotifyHandled | reaper::kRetNotifyInvalidate;
    auto click = drawInfo (300, 90, 110, 60);
    EXPECT_EQ (ui.embed_message (reaper::msg::kLeftButtonDown, 0, asParm (&click)), handled);
    EXPECT_EQ (processor.listenValue.load(), 1.0f);

    // The second press of a quick pair arrives as a double click, so it has to switch as well:
    // listen goes from 1.0 back to 0.0.
    EXPECT_EQ (ui.embed_message (reaper::msg::kLeftDoubleClick, 0, asParm (&click)), handled);
    EXPECT_EQ (processor.listenValue.load(), 0.0f);

    // The text column opens the plug-in's window instead (without REAPER: nothing)
    // and leaves listen alone; a double click there is not handled.
    click.mouseX = 200;
    // Pixel 200 is logical 133, to the right of the badge's end at 81.
    EXPECT_EQ (ui.embed_message (reaper::msg::kLeftButtonDown, 0, asParm (&click)), handled);
    EXPECT_EQ (ui.embed_message (reaper::msg::kLeftDoubleClick, 0, asParm (&click)), 0u);
    EXPECT_EQ (processor.listenValue.load(), 0.0f);
}

//==============================================================================
namespace
{
// Width and height are in physical pixels. The scale is in 256ths, so 0x180 (384) is 150 %.
struct ViewSize
{
    int width, height, advisoryScale;
};

// The layout test at the end uses these sizes too and sorts them by its own limits: 120 × 30 and
// 60 × 100 must look like stereo, those 200 or wider must differ, and 80 × 200 is held to neither.
// A new size falls under the same limits.
const ViewSize snapshotSizes[] = {
    { 120, 30, 0 }, { 200, 50, 0 }, { 300, 90, 0x180 }, { 600, 140, 0 }, { 60, 100, 0 }, { 80, 200, 0 },
};

// Paints the view through REAPER's paint message and returns the picture upright. The checks are
// EXPECTs because gtest's ASSERTs can only be used in functions that return void.
juce::Image render (OlvoEmbed& embed, const ViewSize& size)
{
    // Flipped rows with padding, as REAPER's bitmaps may be: the copy must turn them upright.
    FakeBitmap bitmap (size.width, size.height, size.width + 7, true, size.advisoryScale);
    const auto info = drawInfo (size.width, size.height);
    EXPECT_EQ (embed.getEmbeddedUI().embed_message (reaper::msg::kPaint, asParm (&bitmap), asParm (&info)), 1u);
    // The 7 extra pixels at the end of a row are not part of the picture and must stay untouched.
    EXPECT_TRUE (bitmap.onlyPictureWritten());

    juce::Image image (juce::Image::ARGB, size.width, size.height, false, juce::SoftwareImageType());
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) bitmap.shown (x, y)));
    return image;
}

// Draws a grid with one row for each Readings and one column for each snapshot size, and writes it
// as a PNG. It leaves the processor in the state of the last row.
void saveSheet (const juce::File& folder, const char* fileName, OlvoAudioProcessor& processor, OlvoEmbed& embed,
                const std::vector<Readings>& rows)
{
    constexpr int gap = 12;
    // The six widths add up to 1360, so with seven gaps of 12 the sheet is 1444 wide. Rows are as
    // high as the tallest view, 200, which makes two rows 12 + 2 × 212 = 436 high.
    int width = gap, rowHeight = 0;
    for (const auto& s : snapshotSizes)
    {
        width += s.width + gap;
        rowHeight = std::max (rowHeight, s.height);
    }

    juce::Image sheet (juce::Image::RGB, width, gap + (int) rows.size() * (rowHeight + gap), true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xFF50555A)); // a neutral track-panel grey

    int y = gap;
    for (const auto& readings : rows)
    {
        apply (processor, readings);
        int x = gap;
        for (const auto& s : snapshotSizes)
        {
            g.drawImageAt (render (embed, s), x, y);
            x += s.width + gap;
        }
        y += rowHeight + gap;
    }

    const auto file = folder.getChildFile (fileName);
    // JUCE's FileOutputStream continues at the end of an existing file, so an earlier sheet has to
    // go first or the new PNG would land behind it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A failure here leaves only this function; the test goes on with its next sheet.
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, out));
}
} // namespace

// Compares the sheets with nothing: it fails only when a view does not paint properly or a file
// cannot be written. How the views look is left to whoever opens the PNGs.
TEST (OlvoEmbed, SnapshotsForAPersonToLookAt)
{
    const auto* buildDir = std::getenv ("OLVO_TEST_BUILD_DIR");
    if (buildDir == nullptr)
        GTEST_SKIP() << "OLVO_TEST_BUILD_DIR is set by CTest";

    const auto folder = juce::File (buildDir).getChildFile ("snapshots");
    ASSERT_TRUE (folder.createDirectory());

    OlvoAudioProcessor processor;
    OlvoEmbed embed (processor);

    const Readings before { 0.0f, 3.0f, 0.0f, -14.26f };
    const Readings beforeSilent { 0.0f, 3.0f, 0.0f, -100.0f };
    const Readings linked { 1.0f, 1.0f, 0.0f, -100.0f, 0, 2.34, -3.04 };
    const Readings linkedOriginal { 1.0f, 1.0f, 1.0f, -100.0f, 0, 2.34, -3.04 };
    const Readings noPair { 1.0f, 1.0f, 0.0f, -100.0f, 1 };
    const Readings rateMismatch { 1.0f, 1.0f, 2.0f, -100.0f, 4 };

    {
        const LanguageScope english (true);
        saveSheet (folder, "compact-before.png", processor, embed, { before, beforeSilent });
        saveSheet (folder, "compact-after-linked.png", processor, embed, { linked, linkedOriginal });
        saveSheet (folder, "compact-after-no-pair.png", processor, embed, { noPair, rateMismatch });
    }
    {
        const LanguageScope spanish (false);
        saveSheet (folder, "compact-spanish.png", processor, embed, { before, linked, noPair, rateMismatch });
    }

    // A processor of its own, because the layout is set by preparing it and not by apply.
    OlvoAudioProcessor surround;
    olvo::editortest::prepareWithLayout (surround, ov::LayoutId::surround714);
    OlvoEmbed surroundView (surround);
    const Readings layoutMismatch { 1.0f, 1.0f, 0.0f, -100.0f, ov::kLinkLayoutMismatch };
    {
        const LanguageScope english (true);
        saveSheet (folder, "compact-7.1.4.png", surround, surroundView, { before, linked, layoutMismatch });
    }
}

// A multichannel instance names its layout after the line, where that fits:
// elsewhere its view is the stereo one, pixel for pixel.
TEST (OlvoEmbed, MultichannelLayoutFollowsTheLineWhereItFits)
{
    const auto middot = utf8 (" \xc2\xb7 ");
    // The alternatives are the stereo line's with one put in front that adds the layout's name, so
    // the name is the first thing to go when room is short. The key carries the layout at its end
    // even when there is no line.
    const struct
    {
        const char* name;
        bool english;
        Readings readings;
        juce::StringArray line;
        const char* key;
    } cases[] {
        { "BEFORE", true, { 0.0f, 3.0f, 0.0f, -14.26f }, { "PAIR 3" + middot + "5.1.4", "PAIR 3" }, "A|-143|3|5.1.4" },
        { "AFTER linked", true, { 1.0f, 1.0f, 0.0f, -100.0f, 0, 2.34, -3.04 },
          { "MATCH " + minus + "3.0 dB" + middot + "5.1.4", "MATCH " + minus + "3.0 dB", "MATCH " + minus + "3.0 dB", minus + "3.0 dB" },
          "D|0|0|23|-30|5.1.4" },
        { "AFTER, other layout, Spanish", false, { 1.0f, 1.0f, 0.0f, -100.0f, 5 },
          { "OTRO FORMATO" + middot + "5.1.4", "OTRO FORMATO" }, "D|0|5|-|0|5.1.4" },
        { "AFTER, unknown link state: no line, no name", true, { 1.0f, 1.0f, 0.0f, -100.0f, 9 }, {}, "D|0|9|-|0|5.1.4" },
    };

    OlvoAudioProcessor surround, stereo;
    olvo::editortest::prepareWithLayout (surround, ov::LayoutId::surround514);
    olvo::editortest::prepareWithLayout (stereo, ov::LayoutId::stereo);
    OlvoEmbed surroundView (surround), stereoView (stereo);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const LanguageScope language (c.english);
        apply (surround, c.readings);
        EXPECT_EQ (surroundView.content().line, c.line);
        EXPECT_EQ (surroundView.contentKey(), c.key);
    }

    // The smallest views have no room for the name (a low strip, a narrow
    // column without a line); every wide one has.
    const LanguageScope english (true);
    // Both processors get the same readings and language, so a differing pixel can only come from
    // the layout.
    for (const auto& readings : { cases[0].readings, cases[1].readings })
    {
        apply (surround, readings);
        apply (stereo, readings);
        for (const auto& size : snapshotSizes)
        {
            SCOPED_TRACE (juce::String (size.width) + " x " + juce::String (size.height));
            const auto named = render (surroundView, size);
            // Compared over the whole picture, so a name that moved or shrank other text would
            // count as a difference as well.
            const auto differing = olvo::editortest::pixelsThatDiffer (named, render (stereoView, size), named.getBounds());

            if (size.height <= 30 || size.width <= 60)
            {
                EXPECT_EQ (differing, 0);
            }
            else if (size.width >= 200)
            {
                EXPECT_GT (differing, 0);
            }
        }
    }
}
