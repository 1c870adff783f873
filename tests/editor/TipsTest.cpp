/*
 * Checks tips from stored text to what reaches the screen: the bilingual strings, the wrapped and
 * drawn box, and the rules that decide whether a component gets a tip at all. A stored tip holds
 * both languages in one string, and languageHalf picks one of them, so many tests compare such a
 * half with the separate wordings. The box test draws through a recording graphics context and
 * compares glyphs, which needs no screen. The window tests do need a foreground process and skip
 * themselves without one. Tips switch, language and mouse modifiers are state shared by the whole
 * process, so scopes or TearDown put them back. The last tests feed hand-made mouse events to a
 * click zone.
 */
#include "editor/OlvoTips.h"
#include "editor/TipTexts.h"
#include "editor/TipZones.h"
#include "look/OlvoLook.h"
#include "look/TipLayout.h"

#include "look/LookTestSupport.h"
#include "support/LanguageScope.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
// The character tipText puts between the two halves of a stored tip. It is spelled out here, so
// changing the stored format makes the tests fail.
const juce::String separator = juce::String::charToString ((juce::juce_wchar) 0x1f);
// U+2212 written as its UTF-8 bytes, so the value does not depend on how this source is encoded.
const juce::String minusSign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

using olvo::test::utf8;

/** Restores the tips switch after a test that changes it. */
class TipsScope
{
public:
    // The old setting is read in the initialiser, before the body overwrites it. Swapping the two
    // would make the destructor restore the test's own value.
    explicit TipsScope (bool on) : previous (UserSettings::tipsOn()) { UserSettings::setTipsOn (on); }
    ~TipsScope() { UserSettings::setTipsOn (previous); }

private:
    bool previous;
};

/** An on-screen window holding a tips button, a plain button and a tip zone,
    with the same tip setup the editor uses. The framework only shows tips for
    a process in the foreground, so the window asks for the focus. */
class TipsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        olvo::test::tolerateXErrors();

        // This ID is what sets the tips button apart from other buttons, and it keeps its tip when
        // tips are off.
        tipsButton.setComponentID (ui::OlvoTips::kTipsButtonId);
        tipsButton.setTooltip (ui::tipFor (ui::TipTarget::tipsButton));
        freezeButton.setTooltip (ui::tipFor (ui::TipTarget::freezeButton));
        zone.setTooltip (ui::tipFor (ui::TipTarget::historyZone));

        for (auto* c : { (juce::Component*) &tipsButton, (juce::Component*) &freezeButton, (juce::Component*) &zone })
            window.addAndMakeVisible (c);

        window.setBounds (40, 40, 200, 100);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        window.toFront (true);
        // Gaining the focus takes messages from the window system, so they are pumped before the
        // foreground check below.
        olvo::test::pumpMessages (100);

        // A skip inside SetUp ends the test before its body; inside a helper
        // called from the body it would not.
        if (! juce::Process::isForegroundProcess())
            GTEST_SKIP() << "no display focus here: the framework shows no tip in the background";
    }

    void TearDown() override
    {
        // The modifiers are global, and one test leaves a mouse button marked as down. Without
        // this reset, later tests would get no tips.
        juce::ModifierKeys::currentModifiers = {};
        window.removeFromDesktop();
    }

    // Declared first and so destroyed last: it outlives the children added to it and the tips
    // object that is given its address.
    juce::Component window;
    juce::TextButton tipsButton { "?" }, freezeButton { "FREEZE" };
    ui::TipZone zone;
    ui::OlvoTips tips { &window };
};
} // namespace

TEST (TipTexts, EveryTargetHasBothWordingsAndEachHalfComesBackWhole)
{
    // Running up to count brings each new target under these checks without a change here.
    for (int i = 0; i < (int) ui::TipTarget::count; ++i)
    {
        const auto target = (ui::TipTarget) i;
        const auto english = utf8 (ui::englishTip (target)), spanish = utf8 (ui::spanishTip (target));
        SCOPED_TRACE (english);

        EXPECT_FALSE (english.isEmpty());
        EXPECT_FALSE (spanish.isEmpty());
        // The two wordings must differ, so even a one-word tip that reads the same in both
        // languages fails here.
        EXPECT_NE (english, spanish);
        // A separator inside a wording would split the tip in the wrong place.
        EXPECT_FALSE (english.contains (separator) || spanish.contains (separator));
        // The flag is true for English and false for Spanish. Both halves must come back exactly,
        // with nothing trimmed.
        EXPECT_EQ (ui::OlvoTips::languageHalf (ui::tipFor (target), true), english);
        EXPECT_EQ (ui::OlvoTips::languageHalf (ui::tipFor (target), false), spanish);
    }
}

TEST (TipTexts, LinkTipAddsWhyPairsStayInsideThisProcessInBothLanguages)
{
    using Reach = ov::Registry::Reach;
    const auto plain = ui::tipFor (ui::TipTarget::linkZone);
    // These two reaches add nothing, so the tip must equal the plain one including its separator.
    EXPECT_EQ (ui::linkZoneTip (Reach::thisProcess), plain);
    EXPECT_EQ (ui::linkZoneTip (Reach::allProcesses), plain);

    for (const auto reach : { Reach::noSharedMemory, Reach::otherLayoutVersion })
    {
        const auto tip = ui::linkZoneTip (reach);
        for (const bool english : { true, false })
        {
            const auto half = ui::OlvoTips::languageHalf (tip, english), base = ui::OlvoTips::languageHalf (plain, english);
            SCOPED_TRACE (half);
            // The addition has to go into each half before they are joined. Appended to the joined
            // string, it would land in the English half only, because that one is stored last.
            EXPECT_TRUE (half.startsWith (base + " "));
            EXPECT_TRUE (half.contains (english ? "only inside this host process" : "solo se enlazan dentro de este proceso del host"));
        }
    }
    // Both tips contain the phrase checked above, yet each reach must give its own text around it.
    EXPECT_NE (ui::linkZoneTip (Reach::noSharedMemory), ui::linkZoneTip (Reach::otherLayoutVersion));
}

TEST (TipTexts, LinkTipAdvisesOnALayoutMismatchAloneAndKeepsTheReachAtTheEnd)
{
    using Reach = ov::Registry::Reach;
    const auto plain = ui::tipFor (ui::TipTarget::linkZone);

    for (const auto reach : { Reach::allProcesses, Reach::noSharedMemory })
    {
        // Runs from -1 to kLinkStatusCount inclusive, so values just outside the status range are
        // shown to add nothing as well.
        for (int status = -1; status <= ov::kLinkStatusCount; ++status)
        {
            if (status != ov::kLinkLayoutMismatch)
            {
                EXPECT_EQ (ui::linkZoneTip (reach, status), ui::linkZoneTip (reach)) << status;
            }
        }

        for (const bool english : { true, false })
        {
            const auto half = ui::OlvoTips::languageHalf (ui::linkZoneTip (reach, ov::kLinkLayoutMismatch), english);
            // Cutting off the plain tip's length leaves just what the reach adds. For allProcesses
            // that is empty, so the endsWith check below holds trivially; for noSharedMemory it
            // proves the order: plain tip, layout advice, reach.
            const auto reachPart = ui::OlvoTips::languageHalf (ui::linkZoneTip (reach), english)
                                       .substring (ui::OlvoTips::languageHalf (plain, english).length());
            SCOPED_TRACE (half);
            EXPECT_TRUE (half.startsWith (ui::OlvoTips::languageHalf (plain, english) + " "));
            EXPECT_TRUE (half.contains (english ? "use the same bus layout on both." : "usa el mismo formato de bus en las dos."));
            EXPECT_TRUE (half.endsWith (reachPart));
        }
    }
}

TEST (TipTexts, MinusSignsAreTheTypographicOne)
{
    // Each of these tips must contain a minus sign in both languages. A target whose wording loses
    // its minus has to leave this list.
    for (const auto target : { ui::TipTarget::listenDelta, ui::TipTarget::trimKnob, ui::TipTarget::metersZone, ui::TipTarget::differenceZone })
    {
        for (const auto& text : { utf8 (ui::englishTip (target)), utf8 (ui::spanishTip (target)) })
        {
            SCOPED_TRACE (text);
            EXPECT_TRUE (text.contains (minusSign));
            // Only a hyphen standing between spaces or before 12 is refused, so hyphens inside
            // words remain allowed.
            EXPECT_FALSE (text.contains (" - ") || text.contains ("-12"));
        }
    }
}

TEST (TipTexts, TipTextJoinsSpanishFirstAndPicksAHalfPerLanguage)
{
    struct Case
    {
        juce::String stored;
        juce::String english, spanish;
    };

    // Text without a separator serves both languages. Once a separator is present, a missing half
    // comes back empty and does not fall back to the other language. The literal is split after
    // \xb1 because the "a" that follows is a hex digit and would be read as part of the escape.
    const Case cases[] {
        { ui::tipText ("Idioma", "Language"), "Language", "Idioma" },
        { "No separator", "No separator", "No separator" },
        { ui::tipText (nullptr, "Only English"), "Only English", "" },
        { ui::tipText ("Solo castellano", nullptr), "", "Solo castellano" },
        { ui::tipText (utf8 ("Se\xc3\xb1" "al").toRawUTF8(), "Signal"), "Signal", utf8 ("Se\xc3\xb1" "al") },
        { juce::String(), "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        EXPECT_EQ (ui::OlvoTips::languageHalf (c.stored, true), c.english);
        EXPECT_EQ (ui::OlvoTips::languageHalf (c.stored, false), c.spanish);
    }

    // Fixes the stored order: the first argument, Spanish, stands before the separator.
    EXPECT_EQ (ui::tipText ("a", "b"), "a" + separator + "b");
}

namespace
{
/** A graphics context that draws nothing and records every glyph drawn
    through it, with where it went: what the user would read, glyph by glyph. */
class GlyphRecorder : public juce::LowLevelGraphicsContext
{
public:
    struct Glyph
    {
        int number;
        juce::Point<float> origin; // left end of the baseline
        juce::Font font;
    };

    std::vector<Glyph> glyphs;

    bool isVectorDevice() const override { return true; }
    // The new offset applies first and the existing transform after it, as for nested coordinate
    // systems. Under a scale of 2, an origin of (5, 0) lands at x = 10. The reverse order would
    // leave it at 5.
    void setOrigin (juce::Point<int> o) override { state.transform = juce::AffineTransform::translation (o.toFloat()).followedBy (state.transform); }
    void addTransform (const juce::AffineTransform& t) override { state.transform = t.followedBy (state.transform); }
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    // Clips are accepted but not applied, so a glyph that real drawing would cut off is still
    // recorded and can fail the position checks.
    bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    // Far larger than any tip box here, so drawing code that skips text outside the clip has no
    // reason to drop a glyph.
    juce::Rectangle<int> getClipBounds() const override { return { -10000, -10000, 20000, 20000 }; }
    bool isClipEmpty() const override { return false; }
    void saveState() override { saved.push_back (state); }
    // A restore without a matching save leaves the state as it is, since calling back() on an
    // empty vector is undefined.
    void restoreState() override { if (! saved.empty()) { state = saved.back(); saved.pop_back(); } }
    // A layer saves and restores the state like a plain save, which keeps the stack balanced when
    // both kinds are nested.
    void beginTransparencyLayer (float) override { saveState(); }
    void endTransparencyLayer() override { restoreState(); }
    void setFill (const juce::FillType&) override {}
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>&, bool) override {}
    void fillRect (const juce::Rectangle<float>&) override {}
    void fillRectList (const juce::RectangleList<float>&) override {}
    void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
    void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine (const juce::Line<float>&) override {}
    void setFont (const juce::Font& f) override { state.font = f; }
    const juce::Font& getFont() override { return state.font; }

    void drawGlyph (int number, const juce::AffineTransform& t) override
    {
        // The point (0, 0) goes through the glyph's own transform and then the context's, giving
        // the baseline start in the context's outermost coordinates. The font is stored per glyph
        // because a later setFont would change the ascent and descent that the checks need.
        glyphs.push_back ({ number, juce::Point<float>().transformedBy (t.followedBy (state.transform)), state.font });
    }

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::Font font;
    };
    State state;
    std::vector<State> saved;
};

/** The smallest window a tip can show in: BEFORE's at 0.8 for the header and
    the BEFORE panel, AFTER's at 0.8 for everything else. */
juce::Rectangle<int> smallestWindowShowing (ui::TipTarget target)
{
    switch (target)
    {
        case ui::TipTarget::aboutZone: case ui::TipTarget::roleButtons: case ui::TipTarget::pairButton:
        case ui::TipTarget::tipsButton: case ui::TipTarget::languageButton: case ui::TipTarget::linkZone:
        case ui::TipTarget::beforeZone:
            // 0.8 of 400 × 170; the default below is 0.8 of 560 × 380.
            return { 0, 0, 320, 136 };
        // A new target lands here unless it is listed above. One that also shows in the smaller
        // window must be added there, or its tip is tested with too much room.
        default:
            return { 0, 0, 448, 304 };
    }
}
} // namespace

// What the box shows is the whole tip: every glyph of the text, in order,
// inside the box, with no word broken across two lines.
TEST (TipBox, ShowsEveryWordOfEveryTipWholeInBothLanguages)
{
    OlvoLook look;

    for (int i = 0; i < (int) ui::TipTarget::count; ++i)
    {
        const auto target = (ui::TipTarget) i;
        for (const auto english : { true, false })
        {
            const auto text = utf8 (english ? ui::englishTip (target) : ui::spanishTip (target));
            SCOPED_TRACE (text);

            const auto window = smallestWindowShowing (target);
            // The window's centre stands in for the mouse position, and the returned box must stay
            // inside the window.
            const auto box = look.getTooltipBounds (text, window.getCentre(), window);
            EXPECT_TRUE (window.contains (box));
            // 416 is the 400 units of text plus 16 units around it.
            EXPECT_LE (box.getWidth(), 416) << "tips wrap at 400 units of text";

            GlyphRecorder recorder;
            {
                juce::Graphics g (recorder);
                // Only the box's size is passed, so drawing starts at (0, 0) and the glyph checks
                // below compare with 0 to width and 0 to height, not with window coordinates.
                look.drawTooltip (g, text, box.getWidth(), box.getHeight());
            }

            // The text set on one line in the tip's font: one glyph per character.
            juce::Array<int> glyphNumbers;
            juce::Array<float> offsets;
            // The offsets hold one entry more than the glyphs, the end of the text, so offsets[k +
            // 1] - offsets[k] is a width for the last character too.
            ui::tipFont().getGlyphPositions (text, glyphNumbers, offsets);
            // The loop below uses one index for characters, glyphs and offsets. A font that merged
            // two letters into one glyph would shift them against each other, so the test stops
            // here.
            ASSERT_EQ (glyphNumbers.size(), text.length());

            struct Expected
            {
                int number;
                float width;
                int word;
            };
            std::vector<Expected> expected; // the visible characters, in order
            int word = 0;
            bool inWord = false;
            for (int k = 0; k < text.length(); ++k)
            {
                if (juce::CharacterFunctions::isWhitespace (text[k]))
                {
                    inWord = false;
                    continue;
                }
                // The count goes up only at the first character after a blank or at the start. For
                // "a bc", a gets word 1, and b and c both get word 2.
                word += inWord ? 0 : 1;
                inWord = true;
                expected.push_back ({ glyphNumbers[k], offsets[k + 1] - offsets[k], word });
            }

            // Must stop the test on a mismatch, because the loop below indexes the recorded glyphs
            // by the expected count. Blanks are left out of the expected list, so the box must not
            // draw glyphs for them either.
            ASSERT_EQ (recorder.glyphs.size(), expected.size()) << "glyphs lost or added";

            std::map<int, float> baselineOfWord;
            for (size_t k = 0; k < expected.size(); ++k)
            {
                const auto& drawn = recorder.glyphs[k];
                ASSERT_EQ (drawn.number, expected[k].number) << "glyph " << k;

                // Inside the box: whole width, ascent and descent.
                EXPECT_GE (drawn.origin.x, 0.0f);
                // The 0.01 allows for rounding in the float sums and is far too small to hide a
                // glyph that sticks out.
                EXPECT_LE (drawn.origin.x + expected[k].width, (float) box.getWidth() + 0.01f) << "glyph " << k;
                EXPECT_GE (drawn.origin.y - drawn.font.getAscent(), -0.01f);
                EXPECT_LE (drawn.origin.y + drawn.font.getDescent(), (float) box.getHeight() + 0.01f);

                // Every glyph of a word on the word's one line.
                const auto [first, isNew] = baselineOfWord.emplace (expected[k].word, drawn.origin.y);
                EXPECT_FLOAT_EQ (drawn.origin.y, first->second) << "word " << expected[k].word << " split across lines";
            }
        }
    }
}

TEST (TipBox, TakesTheTextsSizeAndBreaksOnlyAtSpaces)
{
    const auto font = ui::tipFont();

    // A short tip: one line, as wide as its text.
    const auto shortTip = ui::TipLayout::of ("Interface language", font, ui::kTipMaxTextWidth);
    EXPECT_EQ (shortTip.lines, juce::StringArray ("Interface language"));
    EXPECT_FLOAT_EQ (shortTip.width, font.getStringWidthFloat ("Interface language"));

    // A long one: lines of whole words, balanced, none wider than the limit.
    const auto longText = utf8 (ui::spanishTip (ui::TipTarget::renderButton));
    const auto longTip = ui::TipLayout::of (longText, font, ui::kTipMaxTextWidth);
    EXPECT_GT (longTip.lines.size(), 4) << "more lines than the old limit of four";
    // Joining with single spaces must restore the text exactly, which shows that breaks replace a
    // space and that no word is lost, repeated or split.
    EXPECT_EQ (longTip.lines.joinIntoString (" "), longText);
    EXPECT_LE (longTip.width, ui::kTipMaxTextWidth);
    // Filling each line as far as possible could leave a single short word at the end. The last
    // line must exceed 30% of the tip's width.
    EXPECT_GT (font.getStringWidthFloat (longTip.lines[longTip.lines.size() - 1]), 0.3f * longTip.width)
        << "balanced: no short last line";

    // A word longer than the limit keeps a line of its own, whole.
    const auto wide = ui::TipLayout::of ("a SUPERCALIFRAGILISTICEXPIALIDOCIOUS b", font, 40.0f);
    EXPECT_EQ (wide.lines, juce::StringArray ({ "a", "SUPERCALIFRAGILISTICEXPIALIDOCIOUS", "b" }));
    EXPECT_FLOAT_EQ (wide.width, font.getStringWidthFloat ("SUPERCALIFRAGILISTICEXPIALIDOCIOUS"));

    // Blanks alone make no line.
    EXPECT_TRUE (ui::TipLayout::of ("   ", font, 100.0f).lines.isEmpty());
    EXPECT_EQ (ui::TipLayout::of ("", font, 100.0f).height(), 0.0f);
}

TEST (OlvoTipsSwitch, TipsOffSilenceEverythingButTheTipsButton)
{
    juce::TextButton tipsButton ("?"), other ("FREEZE");
    tipsButton.setComponentID (ui::OlvoTips::kTipsButtonId);
    other.setComponentID ("olvo.freeze");
    ui::TipZone zone;
    ui::OlvoTips tips (nullptr);

    {
        TipsScope off (false);
        EXPECT_TRUE (ui::OlvoTips::tipsAllowedFor (tipsButton));
        EXPECT_FALSE (ui::OlvoTips::tipsAllowedFor (other));
        EXPECT_FALSE (ui::OlvoTips::tipsAllowedFor (zone));

        other.setTooltip (ui::tipFor (ui::TipTarget::freezeButton));
        // The button has a tooltip by now, so the empty answer cannot come from a missing text. As
        // only an empty answer is expected, this test needs no focus.
        EXPECT_TRUE (tips.getTipFor (other).isEmpty());
    }

    // The scope above has ended and restored the earlier setting, so this one saves that setting
    // and not the false set by the test.
    TipsScope on (true);
    EXPECT_TRUE (ui::OlvoTips::tipsAllowedFor (other));
    EXPECT_TRUE (ui::OlvoTips::tipsAllowedFor (zone));
}

TEST_F (TipsWindow, TipsOffLeaveOnlyTheTipsButtonsTip)
{
    // The checks compare with literal English texts, so the language is pinned whatever the user's
    // setting is.
    olvo::test::LanguageScope english (true);

    {
        TipsScope off (false);
        EXPECT_EQ (tips.getTipFor (tipsButton), "Turns the tips on or off");
        EXPECT_EQ (tips.getTipFor (freezeButton), "");
        EXPECT_EQ (tips.getTipFor (zone), "");
    }

    TipsScope on (true);
    EXPECT_EQ (tips.getTipFor (freezeButton), "Holds the current compensation");
    EXPECT_EQ (tips.getTipFor (zone), utf8 (ui::englishTip (ui::TipTarget::historyZone)));
}

// The tooltips are set once in SetUp and not touched here. Only the language changes between
// lookups, so the choice must be made in getTipFor and not when the text is stored.
TEST_F (TipsWindow, TheLanguageHalfIsPickedAtEachLookup)
{
    TipsScope on (true);

    {
        olvo::test::LanguageScope english (true);
        EXPECT_EQ (tips.getTipFor (freezeButton), "Holds the current compensation");
    }
    {
        olvo::test::LanguageScope spanish (false);
        EXPECT_EQ (tips.getTipFor (freezeButton), utf8 ("Deja fija la compensaci\xc3\xb3n de ahora"));
        EXPECT_EQ (tips.getTipFor (tipsButton), "Enciende o apaga las ayudas");
    }
}

TEST_F (TipsWindow, NoTipWhileAMouseButtonIsDownOrForANonClient)
{
    TipsScope on (true);

    juce::Component plain;
    // A plain component is no tooltip client, so it has no text to offer even with tips on.
    EXPECT_EQ (tips.getTipFor (plain), "");

    // Set directly, without a real press. Even the tips button, which the switch exempts, must
    // stay silent now. TearDown clears the value.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (tips.getTipFor (freezeButton), "");
    EXPECT_EQ (tips.getTipFor (tipsButton), "");
}

namespace
{
juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> position)
{
    // The same component is both receiver and originator, so positions are local to it. The press
    // position is fixed at (10, 10), matching the mouseDown in the test below.
    return { juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, juce::Time::getCurrentTime(), { 10.0f, 10.0f }, juce::Time::getCurrentTime(), 1, false };
}
} // namespace

TEST (ClickZone, RunsOnlyOnAReleaseInsideIt)
{
    struct Case
    {
        const char* name;
        juce::Point<float> release;
        bool clicks;
    };

    // The zone is 100 × 40; positions are rounded to whole units as the framework does.
    const Case cases[] {
        { "centre", { 50.0f, 20.0f }, true },
        { "top-left corner", { 0.0f, 0.0f }, true },
        { "last unit", { 99.0f, 39.0f }, true },
        { "right edge", { 100.0f, 20.0f }, false },
        { "rounds onto the edge", { 99.6f, 20.0f }, false },
        { "bottom edge", { 50.0f, 40.0f }, false },
        { "left of it", { -1.0f, 20.0f }, false },
        { "far away", { 500.0f, -300.0f }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ui::ClickZone zone;
        // The offset (8, 78) shows that events are judged in the zone's own coordinates: a release
        // at (0, 0) counts as inside.
        zone.setBounds (8, 78, 100, 40);
        int clicks = 0;
        zone.onClick = [&clicks] { ++clicks; };

        // Each case presses inside the zone, so the place of the release alone decides the
        // outcome.
        zone.mouseDown (eventAt (zone, { 10.0f, 10.0f }));
        zone.mouseDrag (eventAt (zone, c.release));
        EXPECT_EQ (clicks, 0) << "press and drag do nothing";

        zone.mouseUp (eventAt (zone, c.release));
        EXPECT_EQ (clicks, c.clicks ? 1 : 0);
    }
}

TEST (ClickZone, IsFoundUnderTheMouseAndIgnoresAReleaseWithoutHandler)
{
    juce::Component parent;
    parent.setBounds (0, 0, 400, 170);
    // Components start out invisible, and getComponentAt finds nothing in an invisible parent.
    parent.setVisible (true);
    ui::ClickZone zone;
    zone.setBounds (8, 78, 384, 66);
    parent.addAndMakeVisible (zone);

    // The tooltip window finds a zone only when it takes the mouse like any component.
    EXPECT_EQ (parent.getComponentAt (juce::Point<int> (100, 100)), &zone);

    // The point is inside, so this release counts as a click while onClick is unset. The zone has
    // to check for a handler before calling it.
    zone.mouseUp (eventAt (zone, { 50.0f, 20.0f }));
}
