// Where the editor's shell puts its children in each role (the header row,
// the panels, the two rows of controls, the history), and the parts it
// paints rather than holds as children (captions, the trim value, the
// warnings line, the panels), each where its controls are and hidden by
// none. The window's size and scale: EditorShellTest.cpp.

#include "editor/EditorTestSupport.h"
#include "editor/EditorShellFixture.h"

#include "editor/Controls.h"
#include "editor/DifferencePanel.h"
#include "editor/EditorLayout.h"
#include "editor/EditorSnapshot.h"
#include "editor/MetersPanel.h"
#include "editor/WarningsLine.h"
#include "support/LanguageScope.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

using namespace olvo::editortest;

namespace
{
using Rect = juce::Rectangle<int>;
using olvo::test::LanguageScope;

const char* const childNames[] {
    "aboutZone", "BEFORE", "AFTER", "pairButton", "linkZone", "languageButton", "tipsButton", "beforeZone",
    "metersZone", "differenceZone", "renderButton", "PROCESSED", "ORIGINAL", "DELTA", "CONTINUOUS", "MEASURE",
    "3 s", "10 s", "30 s", "warningsZone", "FREEZE", "AUTO", "MANUAL", "delayBox", "RESET", "trimKnob", "historyZone",
};
static_assert (std::size (childNames) == static_cast<size_t> (ui::EditorChild::count));

const char* nameOf (ui::EditorChild child) { return childNames[static_cast<size_t> (child)]; }

/** Where the editor put the children it shows in one role, in base units. */
struct RoleLayout
{
    Rect window; // the body, at the role's base size
    std::map<ui::EditorChild, Rect> shown;

    bool shows (ui::EditorChild child) const { return shown.count (child) != 0; }
    Rect operator[] (ui::EditorChild child) const { return shown.at (child); }
};

RoleLayout layoutIn (OlvoAudioProcessorEditor& editor, OlvoAudioProcessor& processor, bool before)
{
    switchRole (editor, processor, before);
    RoleLayout layout { editor.getBody().getBounds(), {} };
    for (int i = 0; i < static_cast<int> (ui::EditorChild::count); ++i)
        if (const auto& component = editor.childFor (static_cast<ui::EditorChild> (i)); component.isVisible())
            layout.shown[static_cast<ui::EditorChild> (i)] = component.getBounds();
    return layout;
}

RoleLayout afterLayout()
{
    AfterRig rig;
    return layoutIn (*rig.editor, rig.processor, false);
}

/** What one painter draws on a transparent AFTER body. The panels' fill is
    left out, so that only what they draw on it counts. */
juce::Image inkOf (const std::function<void (juce::Graphics&)>& paint)
{
    const auto palette = ui::tema::actual;
    ui::tema::actual.panel = 0;
    juce::Image image (juce::Image::ARGB, ui::EditorLayout::kAfterWidth, ui::EditorLayout::kAfterHeight, true);
    {
        juce::Graphics g (image);
        paint (g);
    }
    ui::tema::actual = palette;
    return image;
}

/** The smallest rectangle around what is drawn inside an area; empty when nothing is. */
Rect inkWithin (const juce::Image& image, Rect area)
{
    Rect ink;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 20)
                ink = ink.getUnion ({ x, y, 1, 1 });
    return ink;
}

/** Nothing drawn lies under a child (where the child would hide it),
    except inside its home zone, which holds all of it. */
void expectNothingCovered (const juce::Image& ink, const RoleLayout& layout, const char* what,
                           std::optional<ui::EditorChild> home = std::nullopt)
{
    const auto all = inkWithin (ink, ink.getBounds());
    ASSERT_FALSE (all.isEmpty()) << what << " drew nothing";
    if (home)
    {
        EXPECT_TRUE (layout[*home].contains (all)) << what << " reaches out of " << nameOf (*home) << " to " << all.toString();
    }

    for (const auto& [child, bounds] : layout.shown)
    {
        if (child != home)
        {
            EXPECT_TRUE (inkWithin (ink, bounds).isEmpty()) << what << " lies under " << nameOf (child);
        }
    }
}

/** A linked AFTER with every text at its longest: a measurement running,
    both delay warnings, large figures. */
ui::AfterSnapshot busySnapshot()
{
    ui::AfterSnapshot s;
    s.linkStatus = 0;
    s.linked = true;
    for (auto* side : { &s.beforeReadings, &s.afterReadings })
    {
        side->momentaryLufs = -88.8;
        side->shortTermLufs = -88.8;
        side->integratedLufs = -88.8;
        side->truePeakDbtp = 8.8;
        side->plrLu = 88.8;
        side->measuredLufs = -88.8;
        side->measuredTruePeakDbtp = 8.8;
    }
    s.differenceLu = -88.8;
    s.monitorDb = -24.0;
    s.measuringShown = true;
    s.freezeOn = true;
    s.delayInverted = true;
    s.orderWrong = true;
    return s;
}
} // namespace

TEST_F (EditorShell, EachRoleShowsItsChildrenInsideItsWindowAndNoTwoOverlap)
{
    AfterRig rig;
    auto& editor = *rig.editor;
    const auto after = layoutIn (editor, rig.processor, false);
    const auto before = layoutIn (editor, rig.processor, true);

    EXPECT_EQ (after.window, Rect (0, 0, 560, 380));
    EXPECT_EQ (before.window, Rect (0, 0, 400, 170));

    using enum ui::EditorChild;
    const std::set<ui::EditorChild> afterOnly { listenProcessed, listenOriginal, listenDelta, modeContinuous, modeMeasure,
                                            window3, window10, window30, freezeButton, delayAuto, delayManual,
                                            resetButton, renderButton, trimKnob, delayBox,
                                            metersZone, differenceZone, historyZone, warningsZone };
    ASSERT_EQ (afterOnly.size(), 19u);

    for (int i = 0; i < static_cast<int> (ui::EditorChild::count); ++i)
    {
        const auto child = static_cast<ui::EditorChild> (i);
        SCOPED_TRACE (nameOf (child));
        EXPECT_EQ (editor.childFor (child).getParentComponent(), &editor.getBody());
        EXPECT_EQ (after.shows (child), child != beforeZone);
        EXPECT_EQ (before.shows (child), afterOnly.count (child) == 0);
        if (afterOnly.count (child) != 0)
        {
            EXPECT_EQ (editor.childFor (child).getBounds(), after[child]) << "hidden in BEFORE, it keeps its AFTER bounds";
        }
    }

    for (const auto* layout : { &after, &before })
    {
        SCOPED_TRACE (layout == &before ? "BEFORE" : "AFTER");
        for (const auto& [child, bounds] : layout->shown)
        {
            EXPECT_FALSE (bounds.isEmpty()) << nameOf (child);
            EXPECT_TRUE (layout->window.contains (bounds)) << nameOf (child) << " at " << bounds.toString();

            // Only the render button lies on another child: inside the difference panel.
            for (const auto& [other, otherBounds] : layout->shown)
                if (child < other && bounds.intersects (otherBounds))
                {
                    EXPECT_TRUE (child == differenceZone && other == renderButton && bounds.contains (otherBounds))
                        << nameOf (child) << " overlaps " << nameOf (other);
                }
        }
    }

    EXPECT_TRUE (layoutIn (editor, rig.processor, false).shown == after.shown) << "back in AFTER, every child is where it was";
}

TEST_F (EditorShell, TheHeaderIsOneRowOfButtonsThatBothRolesShare)
{
    using enum ui::EditorChild;
    AfterRig rig;
    const auto after = layoutIn (*rig.editor, rig.processor, false);
    const auto before = layoutIn (*rig.editor, rig.processor, true);

    for (const auto* layout : { &after, &before })
    {
        SCOPED_TRACE (layout == &before ? "BEFORE" : "AFTER");
        const auto& l = *layout;
        const auto width = l.window.getWidth();

        // Left to right on one row of 24-unit buttons; in AFTER the link pill
        // takes the row's free middle, in BEFORE it goes under the row.
        std::vector<ui::EditorChild> row { roleBefore, roleAfter, pairButton, languageButton, tipsButton };
        if (layout == &after)
            row.insert (row.begin() + 3, linkZone);

        for (size_t i = 0; i < row.size(); ++i)
        {
            SCOPED_TRACE (nameOf (row[i]));
            EXPECT_EQ (l[row[i]].getY(), 8);
            EXPECT_EQ (l[row[i]].getHeight(), 24);
            EXPECT_LT (l[i == 0 ? aboutZone : row[i - 1]].getRight(), l[row[i]].getX());
        }
        EXPECT_EQ (l[aboutZone].getCentreY(), l[roleBefore].getCentreY()) << "the emblem and name centred on the row";

        // The language and tips buttons keep to the window's right edge,
        // as far in from it as the panels are.
        EXPECT_EQ (l[languageButton].getX(), width - 72);
        EXPECT_EQ (l[tipsButton].getX(), width - 38);
        EXPECT_EQ (l[tipsButton].getRight(), width - 8);
    }

    for (const auto child : { aboutZone, roleBefore, roleAfter, pairButton })
        EXPECT_EQ (before[child], after[child]) << nameOf (child) << " moves with the role";

    EXPECT_EQ (after[linkZone].getWidth(), std::max (150, after.window.getWidth() - 398));
    EXPECT_EQ (after[linkZone].getRight() + 4, after[languageButton].getX()) << "the pill's zone fills the row up to the language button";

    // BEFORE: the send status under the header, then the readings panel, 8 units in from both sides.
    EXPECT_GT (before[linkZone].getY(), before[aboutZone].getBottom());
    EXPECT_LE (before[linkZone].getBottom(), before[beforeZone].getY());
    EXPECT_EQ (before[beforeZone].getX(), 8);
    EXPECT_EQ (before[beforeZone].getWidth(), before.window.getWidth() - 16);
}

TEST_F (EditorShell, ThePanelsSitSideBySideAboveTwoRowsOfControlsAndTheHistory)
{
    using enum ui::EditorChild;
    const auto l = afterLayout();
    const auto meters = l[metersZone], difference = l[differenceZone], history = l[historyZone];

    // Two panels of one height with the same 8 units around and between them;
    // the history as wide as both, and the header's and the trim knob's right
    // edges on theirs.
    EXPECT_EQ (meters.getX(), 8);
    EXPECT_EQ (difference.getX() - meters.getRight(), 8);
    EXPECT_EQ (l.window.getRight() - difference.getRight(), 8);
    EXPECT_EQ (difference.getY(), meters.getY());
    EXPECT_EQ (difference.getHeight(), meters.getHeight());
    EXPECT_EQ (history.getX(), meters.getX());
    EXPECT_EQ (history.getRight(), difference.getRight());
    EXPECT_EQ (l[tipsButton].getRight(), difference.getRight());
    EXPECT_EQ (l[trimKnob].getRight(), history.getRight());

    // Two rows of 24-unit controls, left to right as their groups read.
    const std::vector<ui::EditorChild> rows[] {
        { listenProcessed, listenOriginal, listenDelta, modeContinuous, modeMeasure, window3, window10, window30 },
        { freezeButton, delayAuto, delayManual, delayBox, resetButton },
    };
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
        {
            SCOPED_TRACE (nameOf (row[i]));
            EXPECT_EQ (l[row[i]].getY(), l[row.front()].getY());
            EXPECT_EQ (l[row[i]].getHeight(), 24);
            if (i > 0)
            {
                EXPECT_LT (l[row[i - 1]].getRight(), l[row[i]].getX());
            }
        }
    const auto first = l[rows[0].front()], second = l[rows[1].front()];
    EXPECT_EQ (second.getX(), first.getX()) << "PROCESSED and FREEZE open their rows in one column";
    EXPECT_EQ (second.getWidth(), first.getWidth());

    // Top to bottom: header, panels, first row, the warnings line, second row, history.
    EXPECT_LT (l[roleBefore].getBottom(), meters.getY());
    EXPECT_LT (meters.getBottom(), first.getY());
    EXPECT_LE (first.getBottom(), l[warningsZone].getY());
    EXPECT_LE (l[warningsZone].getBottom(), second.getY());
    EXPECT_LE (second.getBottom(), history.getY());

    // The window buttons at a pitch of 38, each 36 wide.
    for (int i = 0; i < 3; ++i)
    {
        const auto button = l[static_cast<ui::EditorChild> (static_cast<int> (window3) + i)];
        EXPECT_EQ (button.getX(), l[window3].getX() + 38 * i);
        EXPECT_EQ (button.getWidth(), 36);
    }

    // The trim knob, 40 × 40, between the first row and the history.
    EXPECT_EQ (l[trimKnob].getWidth(), 40);
    EXPECT_EQ (l[trimKnob].getHeight(), 40);
    EXPECT_LE (first.getBottom(), l[trimKnob].getY());
    EXPECT_LE (l[trimKnob].getBottom(), history.getY());

    // The render button, 20 high, centred under the figure and pill the difference panel centres.
    EXPECT_EQ (l[renderButton].getHeight(), 20);
    EXPECT_EQ (l[renderButton].getCentreX(), difference.getCentreX());
}

// The captions and the trim value are painted, not children: each must sit
// where its controls are and no child may hide it. The warnings line stays
// in its zone, above the second row.
TEST_F (EditorShell, CaptionsSitOverTheirControlsAndNothingHidesThem)
{
    using enum ui::EditorChild;
    const auto l = afterLayout();

    for (const bool english : { true, false })
    {
        SCOPED_TRACE (english ? "English" : "Spanish");
        const LanguageScope language (english);

        const auto captions = inkOf ([] (juce::Graphics& g) { ui::EditorControls::paintCaptions (g); });
        const auto trimValue = inkOf ([] (juce::Graphics& g) { ui::EditorControls::paintTrimValue (g, -12.0f); });
        const auto warnings = inkOf ([] (juce::Graphics& g) { ui::paintWarnings (g, busySnapshot()); });
        expectNothingCovered (captions, l, "a caption");
        expectNothingCovered (trimValue, l, "the trim value");
        expectNothingCovered (warnings, l, "the warnings line", warningsZone);

        // Over each group of buttons, starting at its left, no wider than it, just above it.
        const struct
        {
            const char* caption;
            ui::EditorChild first, last;
        } groups[] { { "LISTEN", listenProcessed, listenDelta }, { "MODE", modeContinuous, modeMeasure },
                     { "WINDOW", window3, window30 }, { "DELAY", delayAuto, delayManual } };

        for (const auto& group : groups)
        {
            SCOPED_TRACE (group.caption);
            const auto buttons = l[group.first].getUnion (l[group.last]);
            const auto ink = inkWithin (captions, buttons.withY (buttons.getY() - 16).withHeight (16).expanded (2, 0));
            ASSERT_FALSE (ink.isEmpty()) << "no caption over the buttons";
            EXPECT_GE (ink.getX(), buttons.getX());
            EXPECT_LE (ink.getX(), buttons.getX() + 4);
            EXPECT_LE (ink.getRight(), buttons.getRight());
            EXPECT_GE (ink.getBottom(), buttons.getY() - 8);
        }

        // TRIM at the knob's left, level with its top, and the value under it.
        const auto knob = l[trimKnob];
        const auto leftOfKnob = knob.withX (knob.getX() - 50).withWidth (50);
        const auto trimCaption = inkWithin (captions, leftOfKnob.withHeight (16));
        const auto value = inkWithin (trimValue, leftOfKnob);
        ASSERT_FALSE (trimCaption.isEmpty()) << "no TRIM caption left of the knob";
        ASSERT_FALSE (value.isEmpty()) << "no trim value left of the knob";
        EXPECT_LE (trimCaption.getY(), knob.getY() + 4);
        EXPECT_LE (trimCaption.getBottom(), value.getY());
    }
}

// The meters and the difference panels draw into the bounds of their tip
// zones; the render button, the one control inside a panel, hides nothing of it.
TEST_F (EditorShell, ThePanelsDrawInsideTheirZonesAndTheRenderButtonHidesNothing)
{
    const auto l = afterLayout();

    for (const bool english : { true, false })
    {
        SCOPED_TRACE (english ? "English" : "Spanish");
        const LanguageScope language (english);
        auto snapshot = busySnapshot();

        for (const bool measureMode : { false, true })
        {
            snapshot.measureMode = measureMode;
            const auto meters = inkOf ([&] (juce::Graphics& g) { ui::paintMeters (g, snapshot, l[ui::EditorChild::metersZone]); });
            expectNothingCovered (meters, l, "the meters panel", ui::EditorChild::metersZone);
        }

        for (const int listen : { 0, 1, 2 })
        {
            snapshot.listenMode = listen;
            const auto difference = inkOf ([&] (juce::Graphics& g) { ui::paintDifference (g, snapshot, l[ui::EditorChild::differenceZone]); });
            expectNothingCovered (difference, l, "the difference panel", ui::EditorChild::differenceZone);
        }
    }
}

TEST_F (EditorShell, TipZonesLieBehindEveryControl)
{
    AfterRig rig;
    auto& editor = *rig.editor;
    auto& body = editor.getBody();

    const ui::EditorChild zones[] { ui::EditorChild::linkZone, ui::EditorChild::metersZone, ui::EditorChild::differenceZone,
                                ui::EditorChild::historyZone, ui::EditorChild::warningsZone, ui::EditorChild::beforeZone };

    int deepestControl = body.getNumChildComponents();
    for (int i = 0; i < static_cast<int> (ui::EditorChild::count); ++i)
        if (const auto* c = &editor.childFor (static_cast<ui::EditorChild> (i)); dynamic_cast<const juce::Button*> (c) != nullptr
                                                                              || dynamic_cast<const juce::Slider*> (c) != nullptr)
            deepestControl = std::min (deepestControl, body.getIndexOfChildComponent (c));

    for (const auto zone : zones)
        EXPECT_LT (body.getIndexOfChildComponent (&editor.childFor (zone)), deepestControl);

    // The render button lies inside the difference panel and must get the mouse there.
    const auto inRender = editor.childFor (ui::EditorChild::renderButton).getBounds().getCentre();
    EXPECT_EQ (body.getComponentAt (inRender), &editor.childFor (ui::EditorChild::renderButton));
}
