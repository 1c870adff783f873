/*
 * Draws controls through OlvoLook into off-screen images and checks single pixels or pixel counts.
 * Expected colours are mostly taken from actual, the palette in force, which the ThemeState base
 * resets to the built-in one around a test. The render helper paints whole components, while tests
 * that need a hover flag or bare text call the look's drawing methods directly. The Style tests
 * check the font and colour helpers on their own, and the last test writes a picture to disk
 * instead of comparing pixels.
 */
#include "LookTestSupport.h"

#include "look/OlvoLook.h"
#include "look/Style.h"

#include <cstdlib>

using namespace ui::tema;
using olvo::test::channelDistance;

namespace
{
class LookTest : public olvo::test::ThemeState
{
protected:
    juce::Image render (juce::Component& component, int w, int h)
    {
        // Attached before the size is set, because JUCE components such as ComboBox ask their look
        // for the layout when they are resized.
        component.setLookAndFeel (&look());
        component.setSize (w, h);
        // Starts fully transparent, so a pixel the component leaves alone keeps alpha 0.
        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            component.paintEntireComponent (g, true);
        }
        component.setLookAndFeel (nullptr);
        return image;
    }

    OlvoLook& look() { return lookAndFeel; }
    OlvoLook lookAndFeel;

    // Skips pixels with an alpha of 200 or less because channelDistance ignores alpha: an
    // untouched pixel would otherwise count as black, and a blended edge as solid colour.
    static int countNear (const juce::Image& image, juce::Colour colour, int tolerance)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getAlpha() > 200 && channelDistance (p, colour) <= tolerance)
                    ++count;
        return count;
    }

    static std::unique_ptr<juce::Slider> knob (double value)
    {
        auto slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider->setRange (0.0, 1.0);
        slider->setValue (value, juce::dontSendNotification);
        return slider;
    }

    static juce::Colour c (juce::uint32 argb) { return juce::Colour (argb); }
};
} // namespace

// Heights are limited to the range 0.1 to 10000: 0 comes back as 0.1 and a million as 10000.
TEST (Style, BoldFontIsTheDefaultSansSerifInBoldWithAClampedHeight)
{
    const auto font = ui::boldFont (13.0f);
    EXPECT_TRUE (font.isBold());
    EXPECT_FALSE (font.isItalic());
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (ui::boldFont (0.0f).getHeight(), 0.1f);
    EXPECT_FLOAT_EQ (ui::boldFont (1.0e6f).getHeight(), 10000.0f);
}

// The factor is the share of the distance to white that is kept, so 1 changes nothing and 0 gives
// white.
TEST (Style, LightenMovesChannelsTowardsWhiteAndKeepsAlpha)
{
    EXPECT_EQ (ui::lighten (juce::Colour (0xFF000000), 0.5f).getARGB(), 0xFF7F7F7Fu); // 127.5 truncates
    EXPECT_EQ (ui::lighten (juce::Colour (0x801F2A2B), 1.0f).getARGB(), 0x801F2A2Bu);
    EXPECT_EQ (ui::lighten (juce::Colour (0x40123456), 0.0f).getARGB(), 0x40FFFFFFu);
    // One sixth towards white, as the scroll-bar thumb uses it.
    EXPECT_EQ (ui::lighten (juce::Colour (0xFF1F2A2B), 0.8333333f).getARGB(), 0xFF444D4Eu);
}

// The look copies the palette into JUCE's colour ids when it is constructed and again in
// applyPalette; a change to actual in between stays invisible to findColour.
TEST_F (LookTest, PaletteReachesColourIdsOnlyWhenApplied)
{
    ui::TurquesaLookAndFeel lf;
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), builtInPalette.fondo);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedTextColourId).getARGB(), builtInPalette.acento);
    EXPECT_EQ (lf.findColour (juce::ComboBox::outlineColourId).getARGB(), 0u);
    EXPECT_EQ (lf.findColour (juce::TextEditor::outlineColourId).getARGB(), 0u);
    EXPECT_EQ (lf.findColour (juce::TextEditor::focusedOutlineColourId).getARGB(), builtInPalette.acento);
    EXPECT_EQ (lf.findColour (juce::ScrollBar::thumbColourId), ui::lighten (c (builtInPalette.placa), 0.8333333f));
    EXPECT_EQ (lf.findColour (juce::AlertWindow::outlineColourId).getARGB(), builtInPalette.placa);

    actual.fondo = 0xFF102030;
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), builtInPalette.fondo);
    lf.applyPalette();
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), 0xFF102030u);
}

// A face is lit when the button is on and also either has the dot property or toggles on click;
// the third case shows that being on is not enough.
TEST_F (LookTest, OnlyALitButtonGetsTheAccentTintedFace)
{
    struct Case
    {
        const char* what;
        bool dot, clickingToggles, on, lit;
    };
    const Case cases[] = {
        { "dot, on", true, false, true, true },
        { "toggles on click, on", false, true, true, true },
        { "on but neither dot nor toggling", false, false, true, false },
        { "dot, off", true, false, false, false },
    };

    const auto plainFace = c (actual.placa);
    const auto litFace = plainFace.interpolatedWith (c (actual.acento), 0.2f);

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        juce::TextButton button ("A");
        button.getProperties().set ("dot", k.dot);
        button.setClickingTogglesState (k.clickingToggles);
        button.setToggleState (k.on, juce::dontSendNotification);

        const auto image = render (button, 120, 26);
        EXPECT_LE (channelDistance (image.getPixelAt (5, 13), k.lit ? litFace : plainFace), 1);

        // The accent outline of a lit face runs along row 1.
        const auto edge = image.getPixelAt (60, 1);
        // Both sides are booleans: a lit button must differ from its face by more than 10 here,
        // and an unlit one must not.
        EXPECT_EQ (channelDistance (edge, k.lit ? litFace : plainFace) > 10, k.lit);
    }
}

TEST_F (LookTest, ButtonUnderTheMouseIsLightened)
{
    juce::TextButton button ("A");
    button.setSize (80, 26);
    juce::Image image (juce::Image::ARGB, 80, 26, true);
    juce::Graphics g (image);
    // Called directly so that the hover flag can be set without a mouse. Red is passed as the
    // background colour but the expected face comes from placa, so the argument must have no
    // effect.
    look().drawButtonBackground (g, button, juce::Colours::red, true, false);

    EXPECT_LE (channelDistance (image.getPixelAt (40, 13), ui::lighten (c (actual.placa), 0.89285713f)), 1);
}

TEST_F (LookTest, SymbolButtonsUseTheLargerFont)
{
    // Length alone does not decide: the single letter A gets the small size, while a single digit
    // or question mark gets the large one.
    const std::pair<const char*, float> cases[] = { { "?", 15.0f }, { "1", 15.0f }, { "A", 11.0f }, { "OK", 11.0f }, { "", 11.0f } };
    for (const auto& [text, height] : cases)
    {
        juce::TextButton button (text);
        EXPECT_FLOAT_EQ (look().getTextButtonFont (button, 26).getHeight(), height) << text;
    }
}

TEST_F (LookTest, PlainButtonTextTakesTheColourPropertyAndDimsUntilHovered)
{
    // Finds the most opaque pixel, which lies inside a glyph; the pixels on its edges are blended
    // and have less alpha.
    const auto maxAlpha = [] (const juce::Image& image)
    {
        juce::Colour strongest (0x00000000);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);
        return strongest;
    };

    // Draws the text alone on a transparent image, so the alpha that is read back is the opacity
    // of the text.
    const auto textOf = [this] (juce::TextButton& button, bool hovered)
    {
        button.setSize (100, 26);
        juce::Image image (juce::Image::ARGB, 100, 26, true);
        juce::Graphics g (image);
        look().drawButtonText (g, button, hovered, false);
        return image;
    };

    juce::TextButton save ("SAVE");
    save.getProperties().set ("colour", "ff3cc8b4");

    const auto dim = maxAlpha (textOf (save, false));
    // 0xD9 is 217, about 85 % of 255.
    EXPECT_NEAR (dim.getAlpha(), 0xD9, 1);
    EXPECT_LE (channelDistance (dim, c (0xFF3CC8B4)), 2);

    const auto lit = maxAlpha (textOf (save, true));
    EXPECT_EQ (lit.getAlpha(), 0xFF);
    EXPECT_LE (channelDistance (lit, c (0xFF3CC8B4)), 2);

    juce::TextButton plain ("CANCEL");
    EXPECT_LE (channelDistance (maxAlpha (textOf (plain, true)), c (actual.texto)), 2);
}

// The value 0.5 is the origin at the top: larger values light the arc clockwise and smaller ones
// anticlockwise. The sampled points follow from centre and radius: 3 o'clock is at 32 + 28 = 60
// across and 9 o'clock at 32 - 28 = 4.
TEST_F (LookTest, KnobArcGrowsFromTwelveOClock)
{
    const auto accent = c (actual.acento);

    // 64 × 64: knob radius 28 around (32, 32).
    auto centred = knob (0.5);
    const auto atHalf = render (*centred, 64, 64);
    EXPECT_EQ (countNear (atHalf, accent, 40), 0) << "a centred knob shows no value arc";
    EXPECT_LE (channelDistance (atHalf.getPixelAt (32, 20), c (actual.texto)), 8) << "pointer straight up";
    EXPECT_LE (channelDistance (atHalf.getPixelAt (32, 4), c (actual.rotulos)), 30) << "origin mark at 12 o'clock";

    auto full = knob (1.0);
    const auto atFull = render (*full, 64, 64);
    EXPECT_LE (channelDistance (atFull.getPixelAt (60, 32), accent), 4) << "3 o'clock lit";
    EXPECT_GT (channelDistance (atFull.getPixelAt (4, 32), accent), 40) << "9 o'clock dark";

    auto empty = knob (0.0);
    const auto atZero = render (*empty, 64, 64);
    EXPECT_LE (channelDistance (atZero.getPixelAt (4, 32), accent), 4) << "9 o'clock lit";
    EXPECT_GT (channelDistance (atZero.getPixelAt (60, 32), accent), 40) << "3 o'clock dark";
}

TEST_F (LookTest, ValueBoxShowsOnlyItsTextInTheLiveOrLabelColour)
{
    const auto brightestRed = [] (const juce::Image& image)
    {
        int red = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                red = std::max (red, (int) image.getPixelAt (x, y).getRed());
        return red;
    };

    // A full knob would show an accent arc, so finding no accent pixel shows that the box property
    // replaces the knob.
    auto slider = knob (1.0);
    // The literal is split because 3 is a hexadecimal digit and would otherwise be read as part of
    // the escape before it.
    slider->getProperties().set ("box", juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92" "3.2 dB")));

    slider->getProperties().set ("live", false);
    const auto idle = render (*slider, 80, 24);
    EXPECT_EQ (countNear (idle, c (actual.acento), 40), 0) << "no knob";
    EXPECT_GT (countNear (idle, c (actual.rotulos), 6), 0);
    EXPECT_LE (brightestRed (idle), (int) c (actual.rotulos).getRed() + 2) << "nothing in the brighter text colour";
    EXPECT_LE (channelDistance (idle.getPixelAt (3, 12), c (actual.placa)), 1);

    slider->getProperties().set ("live", true);
    const auto live = render (*slider, 80, 24);
    EXPECT_GT (countNear (live, c (actual.texto), 6), 0);
}

TEST_F (LookTest, ComboBoxHasAFaceAndAnArrowButNoOutline)
{
    juce::ComboBox box;
    box.addItem ("Uno", 1);
    const auto image = render (box, 100, 24);

    EXPECT_LE (channelDistance (image.getPixelAt (5, 12), c (actual.placa)), 1);
    EXPECT_LE (channelDistance (image.getPixelAt (88, 12), c (actual.rotulos)), 2);
    // The outermost column is still transparent, so neither an outline nor the face reaches it.
    EXPECT_EQ (image.getPixelAt (0, 12).getAlpha(), 0);
}

TEST_F (LookTest, SnapshotOfTheControls)
{
    const auto* buildDir = std::getenv ("OLVO_TEST_BUILD_DIR");
    if (buildDir == nullptr)
        GTEST_SKIP() << "OLVO_TEST_BUILD_DIR not set";

    struct Panel : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (actual.fondo)); }
    } panel;

    // Declared after the panel, so they are destroyed before it and take themselves out of it; the
    // panel does not own its children.
    juce::TextButton dotOn ("MEASURE"), dotOff ("CONTINUOUS"), plain ("?"), accent ("SAVE"), lit ("FREEZE");
    dotOn.getProperties().set ("dot", true);
    dotOn.setToggleState (true, juce::dontSendNotification);
    dotOff.getProperties().set ("dot", true);
    accent.getProperties().set ("colour", ui::argbText (actual.acento));
    lit.setClickingTogglesState (true);
    lit.setToggleState (true, juce::dontSendNotification);

    auto k0 = knob (0.0), k5 = knob (0.5), k8 = knob (0.8), boxIdle = knob (0.5), boxLive = knob (0.5);
    boxIdle->getProperties().set ("box", "10 s");
    boxLive->getProperties().set ("box", juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92" "3.2 dB")));
    boxLive->getProperties().set ("live", true);

    juce::ComboBox combo;
    combo.addItem ("Pair 1", 1);
    combo.setSelectedId (1, juce::dontSendNotification);

    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { &dotOn, { 10, 10, 110, 26 } }, { &dotOff, { 130, 10, 110, 26 } }, { &lit, { 250, 10, 90, 26 } },
        { &plain, { 350, 10, 30, 26 } }, { &accent, { 390, 10, 84, 26 } },
        { k0.get(), { 10, 50, 64, 64 } }, { k5.get(), { 84, 50, 64, 64 } }, { k8.get(), { 158, 50, 64, 64 } },
        { boxIdle.get(), { 240, 60, 80, 24 } }, { boxLive.get(), { 330, 60, 80, 24 } },
        { &combo, { 240, 94, 170, 24 } },
    };

    // Set on the panel alone, since JUCE children without a look of their own use their parent's.
    panel.setLookAndFeel (&look());
    for (const auto& [component, bounds] : layout)
    {
        panel.addAndMakeVisible (component);
        component->setBounds (bounds);
    }

    // The right-most button ends at 390 + 84 = 474 and the lowest row at 94 + 24 = 118, which
    // leaves margins of 10 and 8.
    panel.setSize (484, 126);
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
    }
    panel.setLookAndFeel (nullptr);

    const auto file = juce::File (buildDir).getChildFile ("snapshots/look.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // FileOutputStream continues at the end of an existing file, so an old picture has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
