/*
 * Checks what the AFTER editor's panels decide to show: cell texts, titles, pill labels, warning
 * lines, colours and the link pill's geometry. The tests call the free functions of the ui
 * namespace directly on a snapshot filled by hand, so they involve no painting and no running
 * link. Several start from one linked snapshot and alter their own copy step by step, so later
 * expectations depend on the fields set earlier in the same test. The interface language is shared
 * state: the fixture sets English before each test, and a LanguageScope switches it for one block
 * or loop pass.
 */
#include "editor/DifferencePanel.h"
#include "editor/EditorSnapshot.h"
#include "editor/Header.h"
#include "editor/MetersPanel.h"
#include "editor/WarningsLine.h"
#include "link/LinkStatus.h"

#include "look/LookTestSupport.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "support/LanguageScope.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using olvo::test::utf8;

// The em dash, which stands in for a figure that has no reading to show.
const juce::String dash = utf8 ("\xe2\x80\x94");

// The first five values of each list fill the meter rows in order, and the last two are the
// measured loudness and true peak. The published PLR agrees with its own row values: -1.0 -
// (-18.0) = 17.0 for BEFORE and 0.3 - (-14.5) = 14.8 for AFTER.
ui::AfterSnapshot linkedSnapshot()
{
    ui::AfterSnapshot s;
    s.linkStatus = 0;
    s.linked = true;
    s.beforeReadings = { -20.0, -21.0, -18.0, -1.0, 17.0, -19.5, -2.0 };
    s.afterReadings = { -16.0, -17.0, -14.5, 0.3, 14.8, -15.0, 0.0 };
    return s;
}

// Renders one column of the meters as text, in row order. The link flag goes to each cell along
// with its value, since a valid number must still read as a dash when unlinked.
juce::StringArray cells (const ui::AfterSnapshot& s, bool after)
{
    juce::StringArray texts;
    for (const auto& row : ui::meterRows (s))
        texts.add (ui::meterCellText (after ? row.after : row.before, s.linked));
    return texts;
}
} // namespace

class AfterPanels : public olvo::test::ThemeState
{
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the theme set-up has to be called explicitly
        // before the language is chosen.
        ThemeState::SetUp();
        UserSettings::setEnglish (true);
    }
};

TEST_F (AfterPanels, MeterRowsShowTheReadingsAndComputePlrFromThem)
{
    auto s = linkedSnapshot();
    // Negative figures use the minus sign U+2212, so an ASCII hyphen in an expected string would
    // not match.
    const juce::String minus = utf8 ("\xe2\x88\x92");
    EXPECT_EQ (cells (s, false).joinIntoString ("|"), minus + "20.0|" + minus + "21.0|" + minus + "18.0|" + minus + "1.0|17.0");
    EXPECT_EQ (cells (s, true).strings[4], "14.8");
    EXPECT_EQ (ui::meterRows (s)[2].label, ui::EditorText::integrated);

    // MEASURE mode: the measured values, and PLR of the measurement (not the published one).
    s.measureMode = true;
    const auto rows = ui::meterRows (s);
    EXPECT_EQ (rows[2].label, ui::EditorText::measured);
    EXPECT_DOUBLE_EQ (rows[2].before, -19.5);
    EXPECT_DOUBLE_EQ (rows[3].after, 0.0);
    // True peak minus loudness, both measured: -2.0 - (-19.5) = 17.5, and 0.0 - (-15.0) = 15.0 for
    // AFTER. The published values, 17.0 and 14.8, differ on purpose from these, so taking the
    // wrong pair fails here.
    EXPECT_DOUBLE_EQ (rows[4].before, 17.5);
    EXPECT_DOUBLE_EQ (rows[4].after, 15.0);

    // No measurement yet: the measured row and PLR read as nothing.
    s.beforeReadings.measuredLufs = -100.0;
    // Each side loses a different half of its measurement: BEFORE the loudness, AFTER the true
    // peak. PLR needs both, so either one at -100.0 blanks it.
    s.afterReadings.measuredTruePeakDbtp = -100.0;
    EXPECT_EQ (cells (s, false).strings[2], dash);
    EXPECT_EQ (cells (s, false).strings[4], dash);
    EXPECT_EQ (cells (s, true).strings[3], dash);
    EXPECT_EQ (cells (s, true).strings[4], dash);
}

TEST_F (AfterPanels, UnlinkedReadingsAllGoDark)
{
    // The readings remain valid numbers, so the dashes must come from the lost link and not from
    // absent values.
    auto s = linkedSnapshot();
    s.linked = false;
    s.linkStatus = 1;

    for (const bool after : { false, true })
        for (const auto& text : cells (s, after))
            EXPECT_EQ (text, dash);

    EXPECT_EQ (ui::differenceFigure (s), dash);
    // Either flag would add a suffix to the title of a linked pair; without a link the title stays
    // bare.
    s.measuringShown = s.freezeOn = true;
    EXPECT_EQ (ui::differenceTitle (s), utf8 ("AFTER \xe2\x88\x92 BEFORE"));
}

TEST_F (AfterPanels, TruePeakAlertsOnlyAboveZeroWhileLinked)
{
    const auto s = linkedSnapshot();
    const auto peakRow = ui::meterRows (s)[3];

    EXPECT_TRUE (ui::meterCellAlerts (peakRow, 0.3, true));
    // The limit is strict: a peak of exactly 0.0 does not alert.
    EXPECT_FALSE (ui::meterCellAlerts (peakRow, 0.0, true));
    EXPECT_FALSE (ui::meterCellAlerts (peakRow, 0.3, false));
    EXPECT_FALSE (ui::meterCellAlerts (ui::meterRows (s)[1], 0.3, true)) << "only the true-peak row alerts";
}

TEST_F (AfterPanels, DifferenceFigureTitleAndPill)
{
    struct Case
    {
        double difference;
        bool english;
        const char* figure;
    };

    // The figure is rounded before its sign is chosen, so -0.04 reads 0.0 with neither plus nor
    // minus. Spanish takes a decimal comma, and a NaN or infinite difference becomes a dash.
    const Case figures[] {
        { -0.04, true, "0.0 LU" },
        { 2.36, true, "+2.4 LU" },
        { -2.3, true, "\xe2\x88\x92" "2.3 LU" },
        { -2.3, false, "\xe2\x88\x92" "2,3 LU" },
        { std::numeric_limits<double>::quiet_NaN(), true, "\xe2\x80\x94" },
        { std::numeric_limits<double>::infinity(), true, "\xe2\x80\x94" },
    };

    auto s = linkedSnapshot();
    for (const auto& c : figures)
    {
        olvo::test::LanguageScope language (c.english);
        s.differenceLu = c.difference;
        EXPECT_EQ (ui::differenceFigure (s), utf8 (c.figure)) << c.difference;
    }

    const auto dot = utf8 ("  \xc2\xb7  ");
    EXPECT_EQ (ui::differenceTitle (s), utf8 ("AFTER \xe2\x88\x92 BEFORE"));
    s.freezeOn = true;
    EXPECT_EQ (ui::differenceTitle (s), utf8 ("AFTER \xe2\x88\x92 BEFORE") + dot + "FROZEN");
    // The freeze is still on here, so this also fixes the precedence: MEASURING replaces FROZEN.
    s.measuringShown = true;
    EXPECT_EQ (ui::differenceTitle (s), utf8 ("AFTER \xe2\x88\x92 BEFORE") + dot + "MEASURING");
    {
        olvo::test::LanguageScope spanish (false);
        EXPECT_EQ (ui::differenceTitle (s), utf8 ("DESPU\xc3\x89S \xe2\x88\x92 ANTES") + dot + "MIDIENDO");
    }

    s.monitorDb = -3.24;
    EXPECT_EQ (ui::differencePill (s).text, "MONITOR" + dot + utf8 ("\xe2\x88\x92" "3.2 dB"));
    EXPECT_EQ (ui::differencePill (s).colour, juce::Colour (ui::tema::actual.acento));
    {
        olvo::test::LanguageScope spanish (false);
        s.monitorDb = 1.5;
        EXPECT_EQ (ui::differencePill (s).text, "MONITOR" + dot + "+1,5 dB");
    }

    // A listen mode other than 0 takes the pill over from the monitor gain while the pair is
    // linked.
    s.listenMode = 1;
    EXPECT_EQ (ui::differencePill (s).text, "ORIGINAL");
    EXPECT_EQ (ui::differencePill (s).colour, juce::Colour (ui::tema::actual.destacado));
    s.listenMode = 2;
    EXPECT_EQ (ui::differencePill (s).text, "DELTA");

    // Unlinked: the pill keeps showing the gain actually heard.
    s.linked = false;
    // The listen mode is still 2, yet the gain returns. Its value is the 1.5 set in the Spanish
    // block above, now with a decimal point because that scope has ended.
    EXPECT_EQ (ui::differencePill (s).text, "MONITOR" + dot + "+1.5 dB");
}

TEST_F (AfterPanels, WarningsLineCombinations)
{
    struct Case
    {
        bool inverted, autoDelay, orderWrong, locked, linked;
        const char* text;
    };

    // Polarity comes first and needs no link. A wrong order takes the place of the unstable delay,
    // and shows even when the delay is locked.
    const Case cases[] {
        { false, true, false, true, true, "" },
        { true, true, false, true, true, "INVERTED POLARITY" },
        { false, true, false, false, true, "UNSTABLE DELAY" },
        { false, true, true, false, true, "ORDER: PUT BEFORE FIRST" },
        { true, true, true, true, true, "INVERTED POLARITY  \xc2\xb7  ORDER: PUT BEFORE FIRST" },
        { true, true, false, false, true, "INVERTED POLARITY  \xc2\xb7  UNSTABLE DELAY" },
        { false, true, true, false, false, "" },   // both delay warnings need a link
        { false, false, true, false, true, "" },   // and an automatic delay
        { true, false, true, false, false, "INVERTED POLARITY" },
    };

    for (const auto& c : cases)
    {
        ui::AfterSnapshot s;
        s.delayInverted = c.inverted;
        s.autoDelayOn = c.autoDelay;
        s.orderWrong = c.orderWrong;
        s.delayLocked = c.locked;
        s.linked = c.linked;
        EXPECT_EQ (ui::warningText (s), utf8 (c.text));
    }

    // Only the link and the polarity are set, so the second warning relies on the snapshot's
    // defaults: automatic delay on, not locked and order not wrong.
    ui::AfterSnapshot s;
    s.linked = true;
    olvo::test::LanguageScope spanish (false);
    s.delayInverted = true;
    EXPECT_EQ (ui::warningText (s), utf8 ("POLARIDAD INVERTIDA  \xc2\xb7  RETARDO INESTABLE"));
}

TEST_F (AfterPanels, LinkStatusPillTextsAndShrinkingFont)
{
    const auto alert = juce::Colour (ui::tema::alerta);
    const auto accent = juce::Colour (ui::tema::actual.acento);

    // The first argument selects which status counts: false reads the last number, true the middle
    // one. The unused number often differs, so mixing them up would change the text.
    EXPECT_EQ (ui::linkStatusText (false, 1, 0).text, "LINKED");
    EXPECT_EQ (ui::linkStatusText (false, 1, 0).colour, accent);
    EXPECT_EQ (ui::linkStatusText (true, 0, 4).text, "SENDING");
    EXPECT_EQ (ui::linkStatusText (true, 2, 0).text, "DUPLICATE PAIR");

    // Values on both sides of the valid range, the count itself being the first one past its end,
    // give an empty label instead of a wrong one.
    for (const int odd : { -1, ov::kLinkStatusCount, 99 })
    {
        const auto label = ui::linkStatusText (false, 0, odd);
        EXPECT_TRUE (label.text.isEmpty());
        EXPECT_EQ (label.colour, alert);
    }

    // The mismatches an AFTER cannot mend itself, in the alert colour.
    const struct
    {
        bool english;
        int linkStatus;
        const char* text;
    } mismatches[] {
        { true, ov::kLinkRateMismatch, "SAMPLE RATE MISMATCH" },
        { true, ov::kLinkLayoutMismatch, "LAYOUT MISMATCH" },
        { false, ov::kLinkRateMismatch, "FRECUENCIA DISTINTA" },
        { false, ov::kLinkLayoutMismatch, "FORMATO DISTINTO" },
    };
    for (const auto& m : mismatches)
    {
        olvo::test::LanguageScope language (m.english);
        const auto label = ui::linkStatusText (false, 0, m.linkStatus);
        EXPECT_EQ (label.text, m.text);
        EXPECT_EQ (label.colour, alert);
    }
    {
        olvo::test::LanguageScope spanish (false);
        // The literal is split because A is a hexadecimal digit and would otherwise be read as
        // part of the escape before it.
        EXPECT_EQ (ui::linkStatusText (false, 0, 2).text, utf8 ("SIN SE\xc3\x91" "AL DE ANTES"));
        EXPECT_EQ (ui::linkStatusText (true, 1, 0).text, utf8 ("SIN SE\xc3\x91" "AL"));
    }

    const auto wide = ui::layoutLinkPill ("LINKED", { 322, 8, 162, 24 });
    EXPECT_FLOAT_EQ (wide.fontHeight, 11.0f);
    EXPECT_FLOAT_EQ (wide.pill.getWidth(), wide.textWidth + 30.0f);
    EXPECT_FLOAT_EQ (wide.pill.getY(), 9.0f);

    // The pill takes 30 px beyond its text, so a 90 px zone leaves about 60 for the words and the
    // font must shrink to fit.
    const auto narrow = ui::layoutLinkPill ("NO SIGNAL FROM BEFORE", { 10, 48, 90, 26 });
    EXPECT_LT (narrow.fontHeight, 11.0f);
    EXPECT_LE (narrow.textWidth + 30.0f, 90.5f);
    EXPECT_LE (narrow.pill.getWidth(), 90.0f);
    EXPECT_EQ (narrow.textArea.getX(), 32);

    // An empty text, as an unknown status gives, still leaves a pill of the bare 30 px.
    const auto empty = ui::layoutLinkPill ({}, { 10, 48, 190, 26 });
    EXPECT_FLOAT_EQ (empty.pill.getWidth(), 30.0f);

    // A layout name follows the pill inside the zone: a short pill stays as
    // it is, a long one gives way; without a name nothing is kept for one.
    const juce::Rectangle<int> afterZone { 322, 8, 162, 24 };
    for (const auto* text : { "LINKED", "NO SIGNAL FROM BEFORE" })
    {
        SCOPED_TRACE (text);
        const auto unnamed = ui::layoutLinkPill (text, afterZone);
        const auto named = ui::layoutLinkPill (text, afterZone, "7.1.4");
        EXPECT_TRUE (unnamed.layoutArea.isEmpty());
        EXPECT_FALSE (named.layoutArea.isEmpty());
        // The name must clear the pill, stay inside the zone and keep enough width for its own
        // text at 11 px bold, so it is the pill that yields.
        EXPECT_GE ((float) named.layoutArea.getX(), named.pill.getRight() + 7.5f);
        EXPECT_LE (named.layoutArea.getRight(), afterZone.getRight());
        EXPECT_GE ((float) named.layoutArea.getWidth(), ui::boldFont (11.0f).getStringWidthFloat ("7.1.4"));
        EXPECT_EQ (named.layoutArea.getCentreY(), juce::roundToInt (named.pill.getCentreY()));
    }
    EXPECT_EQ (ui::layoutLinkPill ("LINKED", afterZone, "7.1.4").pill, ui::layoutLinkPill ("LINKED", afterZone).pill);
    EXPECT_LT (ui::layoutLinkPill ("NO SIGNAL FROM BEFORE", afterZone, "7.1.4").fontHeight,
               ui::layoutLinkPill ("NO SIGNAL FROM BEFORE", afterZone).fontHeight);
}
