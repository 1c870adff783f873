/*
 * Brings processors into known states, by running a paired track or by writing the engine's
 * published readings, then renders the editor and counts pixels near palette colours inside fixed
 * rectangles. The engine's data reaches a picture in steps: the engine publishes it, timerCallback
 * brings it into the editor, and render paints it, so the tests tick by hand after a change and
 * before they render. The rectangles are in base units, which equal pixels only at scale 1; the
 * one larger view converts them with scaled. Presence is checked with a minimum count and absence
 * with zero. The layout views are instead compared with one another pixel by pixel.
 */
#include "editor/EditorTestSupport.h"

#include "editor/DifferencePanel.h"
#include "editor/Header.h"

#include <utility>

using namespace olvo::editortest;
using olvo::test::saveSnapshot;

// Renders the editor as a host would show it, writes PNGs for a person to look
// at, and checks the pixels where a wrong colour or a missing panel would show.
namespace
{
using Palette = ui::tema::Paleta;

// The dot of the link status pill: 10 units into the pill, 8 down, 6 across.
const juce::Rectangle<int> afterPillDot { 333, 18, 4, 4 };
// Both dot rectangles are 4 by 4 in the middle of a dot 6 across, which keeps its soft edge out of
// the count. They hold 16 pixels at scale 1, so a check for more than 8 asks for over half of
// them.
const juce::Rectangle<int> beforePillDot { 21, 59, 4, 4 };
const juce::Rectangle<int> figureArea { 248, 60, 304, 48 };
const juce::Rectangle<int> historyPlot { 16, 274, 498, 92 };

// Ticks once by hand, so the editor shows the processor's present state without waiting for its
// timer. The editor works on p, so p has to outlive the result.
std::unique_ptr<OlvoAudioProcessorEditor> openEditor (OlvoAudioProcessor& p)
{
    auto editor = std::make_unique<OlvoAudioProcessorEditor> (p);
    editor->timerCallback();
    return editor;
}
} // namespace

class EditorSnapshots : public EditorTest {};

TEST_F (EditorSnapshots, LinkedAfterViewShowsReadingsDifferenceAndHistory)
{
    PairedTrack track (2.5f, 96);
    track.run (24.0);
    // The colours and readings below hold only for a linked pair, so the test stops here if the
    // link did not form.
    ASSERT_EQ (track.after.engine.linkStatus(), ov::kLinked);

    auto editor = openEditor (track.after);
    const auto image = render (*editor);
    saveSnapshot (image, "after-linked.png");
    // 560 is the AFTER view's width at scale 1; at another scale the fixed coordinates below would
    // point at the wrong places.
    ASSERT_EQ (image.getWidth(), 560);

    EXPECT_GT (pixelsNear (image, afterPillDot, paletteColour (&Palette::acento)), 8);
    EXPECT_EQ (image.getPixelAt (100, 47), paletteColour (&Palette::panel)) << "meters panel";
    EXPECT_EQ (image.getPixelAt (260, 160), paletteColour (&Palette::panel)) << "difference panel";
    EXPECT_EQ (image.getPixelAt (4, 200), paletteColour (&Palette::fondo));
    EXPECT_GT (pixelsNear (image, figureArea, paletteColour (&Palette::texto)), 200) << "the big figure";
    // The wider tolerance of 40 also counts curve pixels that are blended with the panel behind
    // them.
    EXPECT_GT (pixelsNear (image, historyPlot, paletteColour (&Palette::acento), 40), 150) << "AFTER curve";
    EXPECT_GT (pixelsNear (image, historyPlot, paletteColour (&Palette::destacado), 40), 150) << "BEFORE curve";
    EXPECT_EQ (pixelsNear (image, { 168, 221, 290, 12 }, juce::Colour (ui::tema::alerta), 40), 0)
        << "a locked delay leaves no warning";

    // The chain adds 2.5 dB: the figure is about +2.5 LU and the monitor gain about −2.5 dB.
    const auto& s = editor->getAfterSnapshot();
    // These checks come before the editor is replaced, because s may refer to a snapshot inside
    // it.
    EXPECT_NEAR (s.differenceLu, 2.5, 0.2);
    EXPECT_NEAR (s.monitorDb, -2.5, 0.3);
    EXPECT_EQ (s.shownDelaySamples, 96);
    EXPECT_GT (s.historyCopyCount, 200);

    // The same view at 1.5: every base unit becomes 1.5 pixels.
    track.after.uiScale = 1.5f;
    // The scale is read when an editor is constructed, so uiScale is set first and a new editor is
    // opened. 560 x 1.5 gives the 840 expected below, and the dot grows to about 6 by 6 pixels, of
    // which more than 18 is again half.
    editor = openEditor (track.after);
    const auto large = render (*editor);
    saveSnapshot (large, "after-linked-1.5.png");
    ASSERT_EQ (large.getWidth(), 840);
    EXPECT_GT (pixelsNear (large, scaled (afterPillDot, 1.5f), paletteColour (&Palette::acento)), 18);
}

TEST_F (EditorSnapshots, MeasuringAndSpanishViews)
{
    PairedTrack track (-3.0f, 0);
    track.run (8.0);

    auto editor = openEditor (track.after);
    // The click comes before the second run so that the measurement has audio to work on; the tick
    // after it brings the new state into the editor.
    editor->getControls().modeButtons[1].onClick();
    track.run (4.0);
    editor->timerCallback();

    const auto image = render (*editor);
    saveSnapshot (image, "after-measuring.png");
    EXPECT_TRUE (ui::differenceTitle (editor->getAfterSnapshot()).endsWith ("MEASURING"));

    // The lit MEASURE/STOP face is tinted towards the accent.
    const auto lit = paletteColour (&Palette::placa).interpolatedWith (paletteColour (&Palette::acento), 0.2f);
    // The patch is 5 by 6, 30 pixels, so 28 leaves room for only two that miss the tint. The same
    // patch 98 units to the left lies on the other mode button and must hold none.
    EXPECT_GE (pixelsNear (image, { 357, 198, 5, 6 }, lit, 4), 28);
    EXPECT_EQ (pixelsNear (image, { 259, 198, 5, 6 }, lit, 4), 0) << "CONTINUOUS is off";

    UserSettings::setEnglish (false);
    // The tick makes the open editor take up the new language, so it does not have to be reopened.
    editor->timerCallback();
    const auto spanish = render (*editor);
    saveSnapshot (spanish, "after-spanish.png");
    EXPECT_EQ (editor->getControls().modeButtons[1].getButtonText(), "PARAR");
    EXPECT_GT (pixelsNear (spanish, afterPillDot, paletteColour (&Palette::acento)), 8);
}

TEST_F (EditorSnapshots, UnlinkedAfterViewGoesDarkWithTheAlertPill)
{
    AfterRig rig;
    rig.editor->timerCallback();
    const auto image = render (*rig.editor);
    saveSnapshot (image, "after-unlinked.png");

    EXPECT_GT (pixelsNear (image, afterPillDot, juce::Colour (ui::tema::alerta)), 8);
    // The figure and the dash share this area and differ by colour: texto for a live figure,
    // rotulos for the dash.
    EXPECT_EQ (pixelsNear (image, figureArea, paletteColour (&Palette::texto)), 0) << "no live figure";
    EXPECT_GT (pixelsNear (image, figureArea, paletteColour (&Palette::rotulos)), 20) << "the dash";
    EXPECT_EQ (pixelsNear (image, { 126, 50, 106, 120 }, paletteColour (&Palette::acento), 8), 0)
        << "headers and values are dimmed";
}

TEST_F (EditorSnapshots, UnknownLinkStatusShowsAnEmptyAlertPillAndHotPeaksAlert)
{
    AfterRig rig;
    auto& engine = rig.processor.engine.publishedForTesting();
    // Written straight into the published readings, because a running pair would not give a status
    // outside the known ones.
    engine.linkStatus = 9;
    rig.editor->timerCallback();
    auto image = render (*rig.editor);
    EXPECT_GT (pixelsNear (image, afterPillDot, juce::Colour (ui::tema::alerta)), 8);
    // The area starts 8 units right of the dot, so the dot itself is not counted. The wide
    // tolerance of 60 would catch even faint text.
    EXPECT_EQ (pixelsNear (image, { 345, 9, 130, 22 }, juce::Colour (ui::tema::alerta), 60), 0) << "no text";

    // Linked again first, since an unlinked view dims its values and the peak colours could not be
    // told apart. Of the two peaks, 0.3 must turn to the alert colour and -1.0 must not.
    engine.linkStatus = ov::kLinked;
    engine.after.truePeakDbtp = 0.3;
    engine.before.truePeakDbtp = -1.0;
    rig.editor->timerCallback();
    image = render (*rig.editor);
    saveSnapshot (image, "after-hot-peak.png");
    EXPECT_GT (pixelsNear (image, { 178, 130, 54, 20 }, juce::Colour (ui::tema::alerta), 40), 10) << "AFTER TRUE PEAK";
    EXPECT_EQ (pixelsNear (image, { 126, 130, 50, 20 }, juce::Colour (ui::tema::alerta), 40), 0) << "BEFORE TRUE PEAK";
}

TEST_F (EditorSnapshots, BeforeViewShowsSendStatusReadingsAndBar)
{
    PairedTrack track (0.0f, 0);
    track.run (4.0);

    auto editor = openEditor (track.before);
    ASSERT_TRUE (editor->showsBefore());
    ASSERT_EQ (editor->getWidth(), 400);
    EXPECT_EQ (editor->getSendState(), ov::SendStatus::sending);

    const auto image = render (*editor);
    saveSnapshot (image, "before.png");
    EXPECT_GT (pixelsNear (image, beforePillDot, paletteColour (&Palette::acento)), 8);
    EXPECT_EQ (image.getPixelAt (300, 90), paletteColour (&Palette::panel)) << "readings panel";
    EXPECT_GT (pixelsNear (image, { 16, 127, 60, 4 }, paletteColour (&Palette::destacado), 8), 100) << "short-term bar";

    // No progress for 15 ticks: NO SIGNAL.
    for (int i = 0; i < 15; ++i)
        editor->timerCallback();
    // The track does not run between those ticks, so the send makes no progress. With the editor's
    // 33 ms timer, 15 ticks are about half a second.
    EXPECT_EQ (editor->getSendState(), ov::SendStatus::noSignal);
    EXPECT_GT (pixelsNear (render (*editor), beforePillDot, juce::Colour (ui::tema::alerta)), 8);
}

namespace
{
/** One view of an instance prepared on a bus layout and left unlinked, and
    where the header would put that layout's name. */
struct LayoutView
{
    juce::Image image;
    ov::LayoutId snapshotLayout; // AFTER: what the snapshot holds
    // Worked out for the 5.1 name whatever the layout, so the same place can be checked in the
    // stereo view, where it must be bare.
    juce::Rectangle<int> nameArea;
};

// Role and layout are set before the editor opens, so its first tick already sees both. The editor
// is declared after the processor and is therefore destroyed before it; the returned view needs
// neither.
LayoutView viewOn (ov::LayoutId layout, bool beforeRole)
{
    OlvoAudioProcessor processor;
    processor.runDelayEstimationManually();
    setPlain (processor, ov::params::role, beforeRole ? 0.0f : 1.0f);
    prepareWithLayout (processor, layout);
    const auto editor = openEditor (processor);

    const auto status = ui::linkStatusText (beforeRole, (int) editor->getSendState(), editor->getAfterSnapshot().linkStatus);
    // The bounds are dereferenced unchecked, so the link zone must have a place in both roles.
    const auto zone = *ui::EditorLayout::childBounds (ui::EditorChild::linkZone, beforeRole);
    return { render (*editor),
             editor->getAfterSnapshot().layout,
             ui::layoutLinkPill (status.text, zone, ui::shownLayoutName (ov::LayoutId::surround51)).layoutArea };
}
} // namespace

// A multichannel bus names its layout after the link pill in both roles;
// mono and stereo draw what they always have, and the name moves nothing.
TEST_F (EditorSnapshots, MultichannelLayoutIsNamedAfterTheLinkPillAndNothingElseMoves)
{
    for (const bool beforeRole : { false, true })
    {
        SCOPED_TRACE (beforeRole ? "BEFORE" : "AFTER");
        const auto stereo = viewOn (ov::LayoutId::stereo, beforeRole);
        const auto mono = viewOn (ov::LayoutId::mono, beforeRole);
        const auto surround = viewOn (ov::LayoutId::surround51, beforeRole);
        if (! beforeRole)
        {
            EXPECT_EQ (surround.snapshotLayout, ov::LayoutId::surround51);
        }
        saveSnapshot (surround.image, beforeRole ? "before-5.1.png" : "after-5.1.png");

        const auto all = stereo.image.getBounds();
        EXPECT_EQ (pixelsThatDiffer (mono.image, stereo.image, all), 0);

        const auto name = surround.nameArea;
        // An empty area would let the stereo check below pass without looking at a single pixel.
        ASSERT_FALSE (name.isEmpty());
        EXPECT_GT (pixelsNear (surround.image, name, paletteColour (&Palette::rotulos)), 15) << "5.1";
        EXPECT_EQ (pixelsNear (stereo.image, name, paletteColour (&Palette::rotulos), 60), 0);
        // All differing pixels minus those inside the name's area leaves the ones outside it. If
        // 40 differ in all and 40 lie in the area, the result is 0; one moved pixel elsewhere
        // makes it 1.
        EXPECT_EQ (pixelsThatDiffer (surround.image, stereo.image, all) - pixelsThatDiffer (surround.image, stereo.image, name), 0)
            << "only the name's place differs";
    }
}

// Needs no fixture or editor, as it only checks the text given for a layout id.
TEST (EditorLayoutName, OnlyMultichannelLayoutsAreNamed)
{
    const std::pair<ov::LayoutId, const char*> cases[] {
        { ov::LayoutId::mono, "" },         { ov::LayoutId::stereo, "" },       { ov::LayoutId::surround50, "5.0" },
        { ov::LayoutId::surround51, "5.1" }, { ov::LayoutId::surround70, "7.0" }, { ov::LayoutId::surround71, "7.1" },
        { ov::LayoutId::surround514, "5.1.4" }, { ov::LayoutId::surround714, "7.1.4" },
    };
    for (const auto& [layout, name] : cases)
        EXPECT_EQ (ui::shownLayoutName (layout), name);
}
