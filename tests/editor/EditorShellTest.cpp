// The editor's shell: the window's size and scale (remembered, dragged at
// the corner, set by hosts), what construction sets up, the link status
// tip, the emblem and the header's product name. Where the children sit
// and what the painted parts draw: EditorShellLayoutTest.cpp.

#include "editor/EditorTestSupport.h"
#include "editor/EditorShellFixture.h"

#include "editor/Controls.h"
#include "editor/EditorLayout.h"
#include "editor/Header.h"
#include "editor/TipTexts.h"
#include "link/RegistrySegment.h"
#include "support/LanguageScope.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace olvo::editortest;

namespace
{
/** The window's size, and the scale that the editor and its processor hold. */
void expectSize (const AfterRig& rig, int width, int height, float scale)
{
    EXPECT_EQ (rig.editor->getWidth(), width);
    EXPECT_EQ (rig.editor->getHeight(), height);
    EXPECT_FLOAT_EQ (rig.editor->getScale(), scale);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), scale);
}
} // namespace

TEST_F (EditorShell, OpensAtTheRememberedScaleAndKeepsItAcrossRoleSwitches)
{
    AfterRig rig (1.5f);
    auto& editor = *rig.editor;

    expectSize (rig, 840, 570, 1.5f);
    EXPECT_TRUE (editor.isResizable());

    switchRole (editor, rig.processor, true);
    EXPECT_TRUE (editor.showsBefore());
    expectSize (rig, 600, 255, 1.5f);

    switchRole (editor, rig.processor, false);
    expectSize (rig, 840, 570, 1.5f);
}

TEST_F (EditorShell, TheCornerKeepsTheAspectAndStopsAtTheLimitsForBothRoles)
{
    struct Case
    {
        bool before;
        int minW, minH, maxW, maxH;
    };

    for (const auto c : { Case { false, 448, 304, 1120, 760 }, Case { true, 320, 136, 800, 340 } })
    {
        SCOPED_TRACE (c.before ? "BEFORE" : "AFTER");
        AfterRig rig;
        auto& editor = *rig.editor;
        switchRole (editor, rig.processor, c.before);

        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), c.minW);
        EXPECT_EQ (constrainer->getMinimumHeight(), c.minH);
        EXPECT_EQ (constrainer->getMaximumWidth(), c.maxW);
        EXPECT_EQ (constrainer->getMaximumHeight(), c.maxH);

        // Dragging the corner far out and far in, as the corner resizer does.
        const auto drag = [&] (int w, int h)
        {
            constrainer->setBoundsForComponent (&editor, { editor.getX(), editor.getY(), w, h }, false, false, true, true);
        };

        drag (5000, 100);
        expectSize (rig, c.maxW, c.maxH, 2.0f);

        drag (10, 10);
        expectSize (rig, c.minW, c.minH, 0.8f);
    }
}

TEST_F (EditorShell, OddHostSizesNeverBreakTheAspectOrTheScaleLimits)
{
    struct Case
    {
        int w, h;
        float scale; // expected; a width of 0 or less keeps the previous one
    };

    // The scale is the width over 560, held between 0.8 and 2, and the height has no say: 100 ×
    // 900 would be 0.18 and becomes 0.8. The rows share one editor, so order matters: 700 sets
    // 1.25, away from both limits, and the two empty sizes after it must keep exactly that.
    const Case cases[] {
        { 1001, 123, 1001.0f / 560.0f },
        { 5000, 5000, 2.0f },
        { 100, 900, 0.8f },
        { 700, 380, 1.25f },
        { 0, 0, 1.25f },
        { 0, 500, 1.25f },
        { 1, 1, 0.8f },
    };

    AfterRig rig;
    auto& editor = *rig.editor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        // Setting the size directly goes round the constrainer, so the editor has to hold the
        // limits by itself.
        editor.setSize (c.w, c.h);

        EXPECT_FLOAT_EQ (editor.getScale(), c.scale);
        EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), c.scale);

        // Equal diagonal terms mean the same scale on both axes, and zeros beside them mean no
        // shear or rotation. The body's own bounds stay in base units at any window size.
        const auto t = editor.getBody().getTransform();
        EXPECT_FLOAT_EQ (t.mat00, c.scale);
        EXPECT_FLOAT_EQ (t.mat11, c.scale);
        EXPECT_EQ (t.mat01, 0.0f);
        EXPECT_EQ (t.mat10, 0.0f);
        EXPECT_EQ (editor.getBody().getBounds(), juce::Rectangle<int> (0, 0, 560, 380));
    }
}

TEST_F (EditorShell, ConstructionSetsUpLookEmblemTipsAndTimer)
{
    AfterRig rig;
    auto& editor = *rig.editor;

    EXPECT_TRUE (editor.hasEmblem());
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 33);
    EXPECT_NE (dynamic_cast<OlvoLook*> (&editor.getLookAndFeel()), nullptr);
    EXPECT_EQ (editor.getTooltipWindow().getParentComponent(), &editor);
    EXPECT_EQ (editor.getControls().tipsButton.getComponentID(), "olvo.tips");
    EXPECT_EQ (editor.getControls().tipsButton.getButtonText(), "?");
    EXPECT_EQ (editor.getControls().resetButton.getButtonText(), "RESET");

    // Both role buttons share a tip, and every child carries one.
    auto& c = editor.getControls();
    EXPECT_EQ (c.roleButtons[0].getTooltip(), c.roleButtons[1].getTooltip());
    for (int i = 0; i < static_cast<int> (ui::EditorChild::count); ++i)
    {
        auto* client = dynamic_cast<juce::SettableTooltipClient*> (&editor.childFor (static_cast<ui::EditorChild> (i)));
        ASSERT_NE (client, nullptr);
        EXPECT_TRUE (client->getTooltip().isNotEmpty()) << i;
    }
}

// Where the pairs cannot reach other processes, the link status tip says so
// and why; otherwise it is the plain tip.
TEST_F (EditorShell, LinkTipSaysWhenPairsLinkOnlyInsideThisProcess)
{
    struct ScopeChange
    {
        explicit ScopeChange (ov::RegistryScope scope) { ov::Registry::setScope (std::move (scope)); }
        ~ScopeChange() { ov::Registry::setScope (previous); }
        const ov::RegistryScope previous = ov::Registry::scope();
    };

    // An Olvo of another layout version left this segment.
    const auto older = ov::Registry::uniqueSegmentName ("test");
    {
        const int fd = ::shm_open (older.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        // Only the magic and the version are read before such a segment is refused.
        ov::segment::Header header {};
        header.magic = ov::segment::kMagic;
        header.layoutVersion = ov::segment::kLayoutVersion + 1;
        header.slotCount = ov::kSlotCount;
        header.ringSize = ov::kRingSize;
        header.segmentBytes = 4096;
        ASSERT_EQ (::pwrite (fd, &header, sizeof (header), 0), (ssize_t) sizeof (header));
        ::close (fd);
    }

    const struct
    {
        ov::RegistryScope scope;
        ov::Registry::Reach reach;
        const char* englishEnding;
    } cases[] {
        { ov::Registry::scope(), ov::Registry::Reach::allProcesses, "with a ramp." },
        { ov::RegistryScope::thisProcess(), ov::Registry::Reach::thisProcess, "with a ramp." },
        { ov::RegistryScope::segment ("not a segment name"), ov::Registry::Reach::noSharedMemory,
          "put BEFORE and AFTER in the same plug-in process." },
        { ov::RegistryScope::segment (older), ov::Registry::Reach::otherLayoutVersion,
          "use one Olvo version, or put BEFORE and AFTER in the same plug-in process." },
    };

    for (const auto& c : cases)
    {
        const ScopeChange change (c.scope);
        AfterRig rig;
        ASSERT_EQ (rig.processor.getRegistry().reach(), c.reach);

        auto* zone = dynamic_cast<juce::SettableTooltipClient*> (&rig.editor->childFor (ui::EditorChild::linkZone));
        ASSERT_NE (zone, nullptr);
        const auto tip = zone->getTooltip();
        EXPECT_EQ (tip, ui::linkZoneTip (c.reach));
        const auto english = tip.fromFirstOccurrenceOf (juce::String::charToString ((juce::juce_wchar) 0x1f), false, false);
        EXPECT_TRUE (english.startsWith ("Link status with BEFORE.")) << english;
        EXPECT_TRUE (english.endsWith (c.englishEnding)) << english;
    }
    ov::Registry::removeSegment (older);
}

TEST_F (EditorShell, EmblemThatDoesNotParseLeavesTheHeaderWithout)
{
    EXPECT_NE (ui::createEmblem (ui::emblemSvg()), nullptr);
    EXPECT_EQ (ui::createEmblem ("<html><body/></html>"), nullptr);
    EXPECT_EQ (ui::createEmblem ("not xml at all"), nullptr);
    EXPECT_EQ (ui::createEmblem (nullptr), nullptr);
}

// The about-menu arrow stands apart from the product name at every scale:
// at least one clean column of pixels between their inks. Each is drawn
// alone (the other in the background colour) so the two inks never mix.
TEST_F (EditorShell, TheAboutArrowNeverTouchesTheProductName)
{
    // A copy is kept because the global palette is altered for each picture, and it also gives the
    // background colour for the comparison.
    const auto palette = ui::tema::actual;

    for (const auto scale : { 0.8f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f })
    {
        SCOPED_TRACE (scale);
        AfterRig rig (scale);

        // Columns of the header between the emblem and the role buttons that carry ink.
        const auto inkColumns = [&] (juce::uint32 ui::tema::Paleta::* hidden)
        {
            ui::tema::actual = palette;
            ui::tema::actual.*hidden = palette.fondo;
            const auto image = render (*rig.editor);
            // The palette is put back right after the picture is taken, so the next picture starts
            // from the full set of colours.
            ui::tema::actual = palette;

            // Base columns 40 to 91 over the header's height, converted to pixels of the scaled
            // window.
            const auto area = scaled ({ 40, 0, 52, 40 }, scale);
            juce::Range<int> columns;
            for (int x = area.getX(); x < area.getRight(); ++x)
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    if (olvo::test::channelDistance (image.getPixelAt (x, y), juce::Colour (palette.fondo)) > 6)
                    {
                        // The first inked column starts the range, since a union with the empty
                        // range at 0 would stretch it to the left edge. Gaps between letters end
                        // up inside the span, and one inked pixel settles a column.
                        columns = columns.isEmpty() ? juce::Range<int> (x, x + 1) : columns.getUnionWith ({ x, x + 1 });
                        break;
                    }
            return columns;
        };

        const auto name = inkColumns (&ui::tema::Paleta::rotulos);  // "OLVO" alone
        const auto arrow = inkColumns (&ui::tema::Paleta::texto);   // the arrow alone
        // An empty range starts and ends at 0, so the distance below would mean nothing without
        // ink on both sides.
        ASSERT_FALSE (name.isEmpty());
        ASSERT_FALSE (arrow.isEmpty());
        // The end of a range is exclusive. If the last ink of the name is in column 60, its end is
        // 61, and an arrow starting at 62 gives 1: column 61 is the clean one.
        EXPECT_GE (arrow.getStart() - name.getEnd(), 1) << "name ink ends at " << name.getEnd() << ", arrow ink starts at " << arrow.getStart();
    }
}

// An AFTER whose BEFORE runs another bus layout says so in the pill and
// tells in the link tip what to do; every other state keeps the plain tip.
TEST_F (EditorShell, LayoutMismatchShowsInThePillAndItsTipInBothLanguages)
{
    AfterRig rig;
    auto& published = rig.processor.engine.publishedForTesting();
    auto* zone = dynamic_cast<juce::SettableTooltipClient*> (&rig.editor->childFor (ui::EditorChild::linkZone));
    ASSERT_NE (zone, nullptr);
    const auto plainTip = zone->getTooltip();

    published.linkStatus = ov::kLinkLayoutMismatch;
    rig.editor->timerCallback();

    const struct
    {
        bool english;
        const char* pill;
        const char* advice;
    } languages[] {
        { true, "LAYOUT MISMATCH", "The BEFORE instance on this pair has another channel layout: use the same bus layout on both." },
        { false, "FORMATO DISTINTO", "La instancia ANTES de esta pareja tiene otro formato de canales: usa el mismo formato de bus en las dos." },
    };
    for (const auto& l : languages)
    {
        olvo::test::LanguageScope language (l.english);
        const auto tip = ui::OlvoTips::languageHalf (zone->getTooltip(), l.english);
        EXPECT_EQ (tip, ui::OlvoTips::languageHalf (plainTip, l.english) + " " + juce::String::fromUTF8 (l.advice));
        EXPECT_EQ (ui::linkStatusText (false, 0, rig.editor->getAfterSnapshot().linkStatus).text, l.pill);
    }

    published.linkStatus = ov::kLinkRateMismatch;
    rig.editor->timerCallback();
    EXPECT_EQ (zone->getTooltip(), plainTip);

    published.linkStatus = ov::kLinkLayoutMismatch;
    switchRole (*rig.editor, rig.processor, true);
    EXPECT_EQ (zone->getTooltip(), plainTip) << "a BEFORE's pill shows its send state";
}
