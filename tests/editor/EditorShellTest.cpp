#include "editor/EditorTestSupport.h"

#include "editor/EditorLayout.h"
#include "editor/Header.h"
#include "editor/TipTexts.h"
#include "link/RegistrySegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>

using namespace olvo::editortest;

namespace
{
using Box = std::optional<juce::Rectangle<int>>;
const Box hidden = std::nullopt;

struct LayoutCase
{
    EditorChild child;
    const char* name;
    Box after;
    Box before;
};

// The window's layout in base units, written out independently of the product's table.
const LayoutCase layoutTable[] {
    { EditorChild::aboutZone,       "aboutZone",       juce::Rectangle<int> (6, 4, 84, 32),    juce::Rectangle<int> (6, 4, 84, 32) },
    { EditorChild::roleBefore,      "BEFORE",          juce::Rectangle<int> (94, 8, 66, 24),   juce::Rectangle<int> (94, 8, 66, 24) },
    { EditorChild::roleAfter,       "AFTER",           juce::Rectangle<int> (162, 8, 74, 24),  juce::Rectangle<int> (162, 8, 74, 24) },
    { EditorChild::pairButton,      "pairButton",      juce::Rectangle<int> (240, 8, 76, 24),  juce::Rectangle<int> (240, 8, 76, 24) },
    { EditorChild::linkZone,        "linkZone",        juce::Rectangle<int> (322, 8, 162, 24), juce::Rectangle<int> (10, 48, 190, 26) },
    { EditorChild::languageButton,  "languageButton",  juce::Rectangle<int> (488, 8, 30, 24),  juce::Rectangle<int> (328, 8, 30, 24) },
    { EditorChild::tipsButton,      "tipsButton",      juce::Rectangle<int> (522, 8, 30, 24),  juce::Rectangle<int> (362, 8, 30, 24) },
    { EditorChild::beforeZone,      "beforeZone",      hidden,                                 juce::Rectangle<int> (8, 78, 384, 66) },
    { EditorChild::metersZone,      "metersZone",      juce::Rectangle<int> (8, 44, 232, 128), hidden },
    { EditorChild::differenceZone,  "differenceZone",  juce::Rectangle<int> (248, 44, 304, 128), hidden },
    { EditorChild::renderButton,    "renderButton",    juce::Rectangle<int> (310, 145, 180, 20), hidden },
    { EditorChild::listenProcessed, "PROCESSED",       juce::Rectangle<int> (10, 191, 90, 24), hidden },
    { EditorChild::listenOriginal,  "ORIGINAL",        juce::Rectangle<int> (102, 191, 84, 24), hidden },
    { EditorChild::listenDelta,     "DELTA",           juce::Rectangle<int> (188, 191, 60, 24), hidden },
    { EditorChild::modeContinuous,  "CONTINUOUS",      juce::Rectangle<int> (256, 191, 96, 24), hidden },
    { EditorChild::modeMeasure,     "MEASURE",         juce::Rectangle<int> (354, 191, 74, 24), hidden },
    { EditorChild::window3,         "3 s",             juce::Rectangle<int> (434, 191, 36, 24), hidden },
    { EditorChild::window10,        "10 s",            juce::Rectangle<int> (472, 191, 36, 24), hidden },
    { EditorChild::window30,        "30 s",            juce::Rectangle<int> (510, 191, 36, 24), hidden },
    { EditorChild::warningsZone,    "warningsZone",    juce::Rectangle<int> (168, 220, 290, 14), hidden },
    { EditorChild::freezeButton,    "FREEZE",          juce::Rectangle<int> (10, 235, 90, 24), hidden },
    { EditorChild::delayAuto,       "AUTO",            juce::Rectangle<int> (110, 235, 60, 24), hidden },
    { EditorChild::delayManual,     "MANUAL",          juce::Rectangle<int> (172, 235, 74, 24), hidden },
    { EditorChild::delayBox,        "delayBox",        juce::Rectangle<int> (250, 235, 144, 24), hidden },
    { EditorChild::resetButton,     "RESET",           juce::Rectangle<int> (402, 235, 54, 24), hidden },
    { EditorChild::trimKnob,        "trimKnob",        juce::Rectangle<int> (512, 221, 40, 40), hidden },
    { EditorChild::historyZone,     "historyZone",     juce::Rectangle<int> (8, 266, 544, 108), hidden },
};

void switchRole (OlvoAudioProcessorEditor& editor, OlvoAudioProcessor& processor, bool before)
{
    setPlain (processor, ov::params::role, before ? 0.0f : 1.0f);
    editor.timerCallback();
}
} // namespace

class EditorShell : public EditorTest {};

TEST_F (EditorShell, OpensAtTheRememberedScaleAndKeepsItAcrossRoleSwitches)
{
    AfterRig rig (1.5f);
    auto& editor = *rig.editor;

    EXPECT_EQ (editor.getWidth(), 840);
    EXPECT_EQ (editor.getHeight(), 570);
    EXPECT_TRUE (editor.isResizable());

    switchRole (editor, rig.processor, true);
    EXPECT_TRUE (editor.showsBefore());
    EXPECT_EQ (editor.getWidth(), 600);
    EXPECT_EQ (editor.getHeight(), 255);

    switchRole (editor, rig.processor, false);
    EXPECT_EQ (editor.getWidth(), 840);
    EXPECT_EQ (editor.getHeight(), 570);
    EXPECT_FLOAT_EQ (editor.getScale(), 1.5f);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.5f);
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
        EXPECT_EQ (editor.getWidth(), c.maxW);
        EXPECT_EQ (editor.getHeight(), c.maxH);
        EXPECT_FLOAT_EQ (editor.getScale(), 2.0f);
        EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 2.0f);

        drag (10, 10);
        EXPECT_EQ (editor.getWidth(), c.minW);
        EXPECT_EQ (editor.getHeight(), c.minH);
        EXPECT_FLOAT_EQ (editor.getScale(), 0.8f);
        EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 0.8f);
    }
}

TEST_F (EditorShell, OddHostSizesNeverBreakTheAspectOrTheScaleLimits)
{
    struct Case
    {
        int w, h;
        float scale; // expected; a width of 0 or less keeps the previous one
    };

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
        editor.setSize (c.w, c.h);

        EXPECT_FLOAT_EQ (editor.getScale(), c.scale);
        EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), c.scale);

        const auto t = editor.getBody().getTransform();
        EXPECT_FLOAT_EQ (t.mat00, c.scale);
        EXPECT_FLOAT_EQ (t.mat11, c.scale);
        EXPECT_EQ (t.mat01, 0.0f);
        EXPECT_EQ (t.mat10, 0.0f);
        EXPECT_EQ (editor.getBody().getBounds(), juce::Rectangle<int> (0, 0, 560, 380));
    }
}

TEST_F (EditorShell, ChildrenFollowTheLayoutTableInBothRoles)
{
    AfterRig rig;
    auto& editor = *rig.editor;
    auto& body = editor.getBody();

    ASSERT_EQ (std::size (layoutTable), static_cast<size_t> (EditorChild::count));

    int afterOnly = 0;
    for (const auto& c : layoutTable)
        afterOnly += (c.after.has_value() && ! c.before.has_value()) ? 1 : 0;
    EXPECT_EQ (afterOnly, 19);

    for (const bool before : { false, true, false })
    {
        switchRole (editor, rig.processor, before);

        for (const auto& c : layoutTable)
        {
            SCOPED_TRACE (juce::String (c.name) + (before ? " in BEFORE" : " in AFTER"));
            auto& child = editor.childFor (c.child);
            const auto& expected = before ? c.before : c.after;

            EXPECT_EQ (child.getParentComponent(), &body);
            EXPECT_EQ (child.isVisible(), expected.has_value());
            if (expected)
            {
                EXPECT_EQ (child.getBounds(), *expected);
            }
            else if (before)
            {
                EXPECT_EQ (child.getBounds(), *c.after) << "hidden children keep their AFTER bounds";
            }
        }
    }
}

TEST_F (EditorShell, TipZonesLieBehindEveryControl)
{
    AfterRig rig;
    auto& editor = *rig.editor;
    auto& body = editor.getBody();

    const EditorChild zones[] { EditorChild::linkZone, EditorChild::metersZone, EditorChild::differenceZone,
                                EditorChild::historyZone, EditorChild::warningsZone, EditorChild::beforeZone };

    int deepestControl = body.getNumChildComponents();
    for (int i = 0; i < static_cast<int> (EditorChild::count); ++i)
        if (const auto* c = &editor.childFor (static_cast<EditorChild> (i)); dynamic_cast<const juce::Button*> (c) != nullptr
                                                                              || dynamic_cast<const juce::Slider*> (c) != nullptr)
            deepestControl = std::min (deepestControl, body.getIndexOfChildComponent (c));

    for (const auto zone : zones)
        EXPECT_LT (body.getIndexOfChildComponent (&editor.childFor (zone)), deepestControl);

    // The render button lies inside the difference panel and must get the mouse there.
    const auto inRender = editor.childFor (EditorChild::renderButton).getBounds().getCentre();
    EXPECT_EQ (body.getComponentAt (inRender), &editor.childFor (EditorChild::renderButton));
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
    for (int i = 0; i < static_cast<int> (EditorChild::count); ++i)
    {
        auto* client = dynamic_cast<juce::SettableTooltipClient*> (&editor.childFor (static_cast<EditorChild> (i)));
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
        const ov::segment::Header header { ov::segment::kMagic, ov::segment::kLayoutVersion + 1, ov::kSlotCount,
                                           ov::kRingSize, 0, 4096 };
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

        auto* zone = dynamic_cast<juce::SettableTooltipClient*> (&rig.editor->childFor (EditorChild::linkZone));
        ASSERT_NE (zone, nullptr);
        const auto tip = zone->getTooltip();
        EXPECT_EQ (tip, linkZoneTip (c.reach));
        const auto english = tip.fromFirstOccurrenceOf (juce::String::charToString ((juce::juce_wchar) 0x1f), false, false);
        EXPECT_TRUE (english.startsWith ("Link status with BEFORE.")) << english;
        EXPECT_TRUE (english.endsWith (c.englishEnding)) << english;
    }
    ov::Registry::removeSegment (older);
}

TEST_F (EditorShell, EmblemThatDoesNotParseLeavesTheHeaderWithout)
{
    EXPECT_NE (createEmblem (emblemSvg()), nullptr);
    EXPECT_EQ (createEmblem ("<html><body/></html>"), nullptr);
    EXPECT_EQ (createEmblem ("not xml at all"), nullptr);
    EXPECT_EQ (createEmblem (nullptr), nullptr);
}

// The about-menu arrow stands apart from the product name at every scale:
// at least one clean column of pixels between their inks. Each is drawn
// alone (the other in the background colour) so the two inks never mix.
TEST_F (EditorShell, TheAboutArrowNeverTouchesTheProductName)
{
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
            ui::tema::actual = palette;

            const auto area = scaled ({ 40, 0, 52, 40 }, scale);
            juce::Range<int> columns;
            for (int x = area.getX(); x < area.getRight(); ++x)
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    if (olvo::test::channelDistance (image.getPixelAt (x, y), juce::Colour (palette.fondo)) > 6)
                    {
                        columns = columns.isEmpty() ? juce::Range<int> (x, x + 1) : columns.getUnionWith ({ x, x + 1 });
                        break;
                    }
            return columns;
        };

        const auto name = inkColumns (&ui::tema::Paleta::rotulos);  // "OLVO" alone
        const auto arrow = inkColumns (&ui::tema::Paleta::texto);   // the arrow alone
        ASSERT_FALSE (name.isEmpty());
        ASSERT_FALSE (arrow.isEmpty());
        EXPECT_GE (arrow.getStart() - name.getEnd(), 1) << "name ink ends at " << name.getEnd() << ", arrow ink starts at " << arrow.getStart();
    }
}
