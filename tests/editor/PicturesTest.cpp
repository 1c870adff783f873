#include "editor/EditorTestSupport.h"

#include "editor/PixelExactCache.h"
#include "look/ThemeEditor.h"

#include <algorithm>
#include <functional>
#include <string>

using namespace olvo::editortest;

// The editor copies its controls and the history graph's frame from pictures
// kept at the screen's resolution. What it shows must be what painting
// everything afresh shows, also right after something changed their look
// (a picture nobody dropped would show the old state).
namespace
{
juce::Image paintAt (OlvoAudioProcessorEditor& editor, float scale)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
}

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 256;

    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            largest = std::max (largest, olvo::test::channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return largest;
}

// The kept pictures against painting afresh, at one scale of the snapshot.
int keptAgainstFresh (OlvoAudioProcessorEditor& editor, float scale)
{
    const auto kept = paintAt (editor, scale);
    editor.setKeepsPictures (false);
    const auto fresh = paintAt (editor, scale);
    editor.setKeepsPictures (true);
    return largestDifference (kept, fresh);
}

struct Change
{
    const char* name;
    std::function<void (AfterRig&)> apply;
};
} // namespace

class EditorPictures : public EditorTest {};

TEST_F (EditorPictures, ControlsAreCopiedFromPicturesAtWholeScales)
{
    AfterRig rig;
    for (auto* child : rig.editor->getBody().getChildren())
    {
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr)
        {
            EXPECT_TRUE (ui::PixelExactCache::isInstalledOn (*child)) << child->getTitle() << " " << typeid (*child).name();
        }
    }
}

// Each change is made after the pictures of the state before it were made
// and copied at least once; pictures at scale 1 and 2 of the snapshot match
// a fresh painting but for rounding: a control's picture holds its layers
// composited on transparency, so on its antialiased edges the 8-bit sums
// come out a few levels apart. A picture left over from before a change
// differs by far more (other text, other colours).
TEST_F (EditorPictures, ShowWhatAFreshPaintingShowsAfterEachChange)
{
    const Change changes[] {
        { "nothing", [] (AfterRig&) {} },
        { "language", [] (AfterRig&) { UserSettings::setEnglish (false); } },
        { "palette", [] (AfterRig&)
          {
              auto palette = ui::tema::builtInPalette;
              palette.rotulos = 0xff102030;
              palette.acento = 0xff405060;
              palette.placa = 0xff708090;
              palette.panel = 0xff203040;
              ui::tema::actual = palette;
              ++ui::tema::generacion;
          } },
        { "listen DELTA", [] (AfterRig& r) { setPlain (r.processor, ov::params::listen, 2.0f); } },
        { "window 30 s", [] (AfterRig& r) { setPlain (r.processor, ov::params::window, 2.0f); } },
        { "manual delay", [] (AfterRig& r) { setPlain (r.processor, ov::params::delayAuto, 0.0f); } },
        { "freeze", [] (AfterRig& r) { setPlain (r.processor, ov::params::freeze, 1.0f); } },
        { "trim", [] (AfterRig& r) { setPlain (r.processor, ov::params::trim, -6.0f); } },
        { "mouse over a button", [] (AfterRig& r) { r.editor->getControls().freezeButton.setState (juce::Button::buttonOver); } },
    };

    for (const auto scale : { 1.0f, 2.0f })
    {
        ui::tema::useBuiltIn();
        UserSettings::setEnglish (true);
        AfterRig rig;
        auto& editor = *rig.editor;

        for (const auto& change : changes)
        {
            paintAt (editor, scale); // pictures of the state before
            paintAt (editor, scale);

            change.apply (rig);
            editor.timerCallback();

            EXPECT_LE (keptAgainstFresh (editor, scale), 10) << "after " << change.name << ", scale " << scale;
        }
    }
}

// Between whole scales there are no pictures: the copy would be resampled
// and soften the text. There the painting is exactly the fresh one.
TEST_F (EditorPictures, PaintAfreshBetweenWholeScales)
{
    AfterRig rig (1.5f);
    paintAt (*rig.editor, 1.0f);
    EXPECT_EQ (keptAgainstFresh (*rig.editor, 1.0f), 0);

    AfterRig plain;
    EXPECT_EQ (keptAgainstFresh (*plain.editor, 1.25f), 0);
}

// The theme editor's live preview changes the colours without a new theme
// generation. Everything, the history graph's frame included, shows the
// previewed colours at once, and the saved or restored ones when the preview
// ends, at whole scales (where pictures are kept) as at the others.
TEST_F (EditorPictures, ShowAThemePreviewAndItsEndAtEveryScale)
{
    OLVO_REQUIRE_DISPLAY();

    const Change steps[] {
        { "open the theme window", [] (AfterRig& r) { r.editor->openThemeWindow(); } },
        { "preview the panel", [] (AfterRig& r) { r.editor->getThemeEditor()->setColour (1, juce::Colour (0xff402030)); } },
        { "preview the labels", [] (AfterRig& r) { r.editor->getThemeEditor()->setColour (6, juce::Colour (0xff20f040)); } },
        { "preview the background", [] (AfterRig& r) { r.editor->getThemeEditor()->setColour (0, juce::Colour (0xff304050)); } },
        { "cancel", [] (AfterRig& r) { r.editor->getThemeEditor()->cancel(); } },
        { "preview again", [] (AfterRig& r)
          {
              r.editor->openThemeWindow();
              r.editor->getThemeEditor()->setColour (7, juce::Colour (0xfff0e020));
          } },
        { "save", [] (AfterRig& r) { ASSERT_TRUE (r.editor->getThemeEditor()->save()); } },
    };

    // A picture is kept for one scale at a time: each scale runs the steps.
    for (const auto editorScale : { 1.0f, 1.5f, 2.0f })
    {
        for (const auto scale : { 1.0f, 2.0f })
        {
            ui::tema::useBuiltIn();
            AfterRig rig (editorScale);
            auto& editor = *rig.editor;

            for (const auto& step : steps)
            {
                paintAt (editor, scale); // pictures of the colours before
                paintAt (editor, scale);

                step.apply (rig);
                editor.timerCallback();

                EXPECT_LE (keptAgainstFresh (editor, scale), 10)
                    << "after " << step.name << ", editor at " << editorScale << ", drawn at " << scale;
            }
            EXPECT_FALSE (editor.hasThemeWindow());
        }
    }
}
