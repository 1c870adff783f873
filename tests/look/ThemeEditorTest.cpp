/*
 * Drives the theme editor through its own methods and hand-made mouse events, and checks what
 * reaches the palette, the disk and the settings. An edit changes the editor's working theme and
 * the global palette at once, without raising generacion or writing a file. Saving writes the
 * file, makes it current, raises the counter and reports a close; cancelling brings back the saved
 * theme and closes too. JUCE delivers picker changes and finishes alert dismissals asynchronously,
 * so those tests pump messages before they go on.
 */
#include "LookTestSupport.h"

#include "look/OlvoLook.h"
#include "look/ThemeEditor.h"
#include "look/TurquesaLookAndFeel.h"
#include "support/LanguageScope.h"

#include <cstdlib>

using namespace ui::tema;

namespace
{
constexpr juce::uint32 kRed = 0xFFC01020;
constexpr juce::uint32 kBlue = 0xFF2040E0;

class ThemeEditorTest : public olvo::test::ThemeState
{
protected:
    /** An editor with counted callbacks. */
    struct Harness
    {
        // The callbacks keep the address of this harness, so it must stay where it was built and
        // not be moved.
        Harness()
        {
            editor = std::make_unique<Editor>();
            editor->onChange = [this] { ++changes; };
            editor->onClose = [this] { ++closes; };
        }

        std::unique_ptr<Editor> editor;
        int changes = 0;
        int closes = 0;
    };

    // Builds an event as JUCE would deliver it: down is the press position and now the current
    // one, both relative to target, and the event counts as dragged once the two differ.
    static juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> down, juce::Point<float> now)
    {
        const auto t = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), now, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &target, &target, t, down, t, 1, down != now };
    }

    static juce::AlertWindow* openAlert()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // Loops because alerts can be stacked. JUCE completes the end of a modal state asynchronously,
    // so messages are pumped before the next look.
    static void dismissAlerts()
    {
        while (auto* alert = openAlert())
        {
            alert->exitModalState (0);
            olvo::test::pumpMessages (50);
        }
    }
};
} // namespace

TEST_F (ThemeEditorTest, StartsFromTheThemeInForce)
{
    {
        // The language is set before the editor is built, and the inner block ends both before the
        // Spanish part begins.
        const olvo::test::LanguageScope english (true);
        Harness h;
        EXPECT_EQ (h.editor->nameBox().getText(), "My theme");
        for (int role = 0; role < Paleta::kRoles; ++role)
            EXPECT_EQ (h.editor->swatch (role).getArgb(), builtInPalette[role]);
        EXPECT_EQ (h.editor->saveButton().getButtonText(), "SAVE");
        EXPECT_EQ (h.editor->saveButton().getProperties()["colour"].toString(), "ff3cc8b4");
    }
    {
        const olvo::test::LanguageScope spanish (false);
        ASSERT_TRUE (applyThemeFile (putTheme ("Mi.tema.cvtema", themeText ({ { "acento", "#c01020" } }))));
        Harness h;
        EXPECT_EQ (h.editor->nameBox().getText(), "Mi");
        // Swatches are addressed by role index; 3 is the accent, 1 the panel and 2 the plate.
        EXPECT_EQ (h.editor->swatch (3).getArgb(), kRed);
        EXPECT_EQ (h.editor->saveButton().getButtonText(), "GUARDAR");
    }
}

TEST_F (ThemeEditorTest, LiveEditsShowAtOnceWithoutAThemeChange)
{
    Harness h;
    const auto before = generacion.load();

    h.editor->setColour (1, juce::Colour (0x80336699)); // alpha is forced opaque
    EXPECT_EQ (actual.panel, 0xFF336699u);
    EXPECT_EQ (h.editor->swatch (1).getArgb(), 0xFF336699u);
    EXPECT_EQ (h.editor->workingTheme().palette.panel, 0xFF336699u);

    h.editor->setColour (3, juce::Colour (kRed));
    EXPECT_EQ (h.editor->saveButton().getProperties()["colour"].toString(), "ffc01020");
    EXPECT_EQ (h.changes, 2);

    // Indexes on either side of the valid range are ignored without calling onChange.
    h.editor->setColour (-1, juce::Colour (kBlue));
    h.editor->setColour (8, juce::Colour (kBlue));
    EXPECT_EQ (h.changes, 2);

    EXPECT_EQ (generacion.load(), before);
    EXPECT_EQ (h.closes, 0);
    EXPECT_FALSE (folder().exists()); // nothing on disk before SAVE
}

TEST_F (ThemeEditorTest, SavedThemeBecomesCurrentAndSurvivesARestore)
{
    Harness h;
    h.editor->setColour (3, juce::Colour (kRed));
    h.editor->nameBox().setText ("Noche");
    const auto before = generacion.load();

    ASSERT_TRUE (h.editor->save());
    EXPECT_EQ (h.closes, 1);
    EXPECT_EQ (currentFile(), "Noche.cvtema");
    EXPECT_EQ (UserSettings::customThemeFile(), "Noche.cvtema");
    EXPECT_EQ (generacion.load(), before + 1);
    EXPECT_EQ (readTheme (folder().getChildFile ("Noche.cvtema"))->name, "Noche");

    actual = builtInPalette; // as in the next session
    restoreSavedTheme();
    EXPECT_EQ (actual.acento, kRed);
    EXPECT_EQ (currentFile(), "Noche.cvtema");
}

TEST_F (ThemeEditorTest, CancelPutsTheSavedThemeBack)
{
    ASSERT_TRUE (applyThemeFile (putTheme ("Rojo.cvtema", themeText ({ { "acento", "#c01020" } }))));
    Harness h;

    h.editor->setColour (3, juce::Colour (kBlue));
    EXPECT_EQ (actual.acento, kBlue);

    h.editor->cancel();
    EXPECT_EQ (actual.acento, kRed);
    EXPECT_EQ (currentFile(), "Rojo.cvtema");
    EXPECT_EQ (h.closes, 1);
    EXPECT_EQ (readTheme (folder().getChildFile ("Rojo.cvtema"))->palette.acento, kRed);
}

TEST_F (ThemeEditorTest, NamesAreMadeLegalBeforeSaving)
{
    struct Case
    {
        bool english;
        const char* typed;
        const char* stem;
    };
    // Characters such as ? / : and * are dropped, and dots and spaces at the end are trimmed:
    // "Rojo?/ ..." comes down to Rojo. If nothing remains, the default name of the language is
    // used.
    const Case cases[] = {
        { true, "", "My theme" },
        { true, " ?/.. ", "My theme" },
        { false, "", "Mi tema" },
        { true, "Rojo?/ ...", "Rojo" },
        { true, "Ca:li*dad", "Calidad" },
    };

    // An existing file of the default name is replaced without asking.
    putTheme ("My theme.cvtema", "viejo");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const olvo::test::LanguageScope language (c.english);
        // From the second round on, the theme saved before is in force, yet an empty box leads to
        // the default of the language: after My theme, an empty Spanish name gives Mi tema.
        Harness h;
        h.editor->nameBox().setText (c.typed);

        ASSERT_TRUE (h.editor->save());
        EXPECT_EQ (currentFile(), juce::String (c.stem) + ".cvtema");
        EXPECT_EQ (readTheme (folder().getChildFile (currentFile()))->name, c.stem);
    }
}

TEST_F (ThemeEditorTest, ASixtyCharacterNameIsSavedAndRestored)
{
    const auto name = juce::String::repeatedString ("x", 60);
    Harness h;
    h.editor->setColour (3, juce::Colour (kRed));
    // 64 characters go in and 60 come out, the longest stem restoreSavedTheme accepts; with the 7
    // of the extension that makes 67.
    h.editor->nameBox().setText (name + "yyyy"); // longer than typing allows

    ASSERT_TRUE (h.editor->save());
    EXPECT_EQ (currentFile().length(), 67);

    actual = builtInPalette;
    restoreSavedTheme();
    EXPECT_EQ (currentFile(), name + ".cvtema");
    EXPECT_EQ (actual.acento, kRed);
}

TEST_F (ThemeEditorTest, SavingUnderTheActiveNameRewritesItAndKeepsItActive)
{
    ASSERT_TRUE (applyThemeFile (putTheme ("Rojo.cvtema", themeText ({ { "acento", "#c01020" } }))));
    // The name box starts as Rojo, taken from the current theme, so saving without touching it
    // targets the same file.
    Harness h;
    h.editor->setColour (3, juce::Colour (kBlue));

    ASSERT_TRUE (h.editor->save());
    EXPECT_EQ (currentFile(), "Rojo.cvtema");
    EXPECT_EQ (readTheme (folder().getChildFile ("Rojo.cvtema"))->palette.acento, kBlue);
    EXPECT_EQ (listThemeFiles().size(), 1);
}

TEST_F (ThemeEditorTest, AFolderThatCannotBeCreatedIsReportedAndNothingIsLost)
{
    // The macro may return from the test, so it has to stand in the test body itself, before
    // anything is set up.
    OLVO_REQUIRE_DISPLAY();
    const olvo::test::LanguageScope english (true);
    // A plain file where a parent of the themes folder belongs makes creating the folder fail.
    const auto blocker = juce::File (olvo::test::TempHome::path()).getChildFile ("Documents/Calderovento");
    ASSERT_TRUE (blocker.create().wasOk());
    ASSERT_TRUE (blocker.replaceWithText ("mine"));

    Harness h;
    h.editor->setColour (3, juce::Colour (kBlue));
    const auto before = generacion.load();

    EXPECT_FALSE (h.editor->save());

    // The alert is still open when save returns. Its pointer must not be used after dismissAlerts,
    // since the window may then be gone.
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Theme");
    EXPECT_EQ (alert->getNumButtons(), 1);
    dismissAlerts();

    EXPECT_EQ (h.closes, 0);                               // the editor stays open
    EXPECT_EQ (actual.acento, kBlue);                      // with its edits live
    EXPECT_EQ (h.editor->workingTheme().palette.acento, kBlue);
    EXPECT_TRUE (currentFile().isEmpty());                 // the saved choice is untouched
    EXPECT_TRUE (UserSettings::customThemeFile().isEmpty());
    EXPECT_EQ (generacion.load(), before);
    EXPECT_EQ (blocker.loadFileAsString(), "mine");
}

TEST_F (ThemeEditorTest, PickerEditsItsRoleOnlyWhileTheEditorExists)
{
    Harness h;
    auto picker = h.editor->createPicker (2);
    EXPECT_EQ (picker->getCurrentColour().getARGB(), builtInPalette.placa);
    EXPECT_EQ (picker->getWidth(), 260);
    EXPECT_EQ (picker->getHeight(), 300);

    // The change message arrives asynchronously, and the translucent colour is made opaque on its
    // way into the theme.
    picker->setCurrentColour (juce::Colour (0x40336699), juce::sendNotification);
    olvo::test::pumpMessages (50);
    EXPECT_EQ (h.editor->workingTheme().palette.placa, 0xFF336699u);
    EXPECT_EQ (actual.placa, 0xFF336699u);

    // The picker outlives its editor here: its late change must reach nothing, and the earlier
    // live edit stays in the palette.
    h.editor.reset();
    picker->setCurrentColour (juce::Colour (kRed), juce::sendNotification);
    olvo::test::pumpMessages (50);
    EXPECT_EQ (actual.placa, 0xFF336699u);
}

TEST_F (ThemeEditorTest, SwatchClicksCountOnlyWhenReleasedInside)
{
    Editor::Swatch swatch;
    swatch.setBounds (0, 0, 44, 26);
    int clicks = 0;

    swatch.mouseUp (mouseEvent (swatch, { 10, 10 }, { 12, 12 }));
    EXPECT_EQ (clicks, 0) << "no callback, no click";

    swatch.onClick = [&] { ++clicks; };
    swatch.mouseUp (mouseEvent (swatch, { 10, 10 }, { 60, 12 }));
    EXPECT_EQ (clicks, 0);
    // The last pixel inside: a 44 by 26 swatch spans 0 to 43 across and 0 to 25 down.
    swatch.mouseUp (mouseEvent (swatch, { 10, 10 }, { 43, 25 }));
    EXPECT_EQ (clicks, 1);
}

TEST_F (ThemeEditorTest, CardSitsBottomRightAndDragsWithinTheBounds)
{
    Harness h;
    auto& editor = *h.editor;

    editor.setSize (440, 300);
    EXPECT_EQ (editor.cardBounds(), juce::Rectangle<int> (0, 0, 440, 300));

    // Bottom right with a margin of 10: 600 - 440 - 10 = 150 and 400 - 300 - 10 = 90. At the
    // card's own size, as above, the margin gives way.
    editor.setSize (600, 400);
    EXPECT_EQ (editor.cardBounds(), juce::Rectangle<int> (150, 90, 440, 300));
    EXPECT_EQ (editor.swatch (5).getBounds(), juce::Rectangle<int> (150 + 230, 90 + 86, 44, 26));
    EXPECT_EQ (editor.saveButton().getBounds(), juce::Rectangle<int> (150 + 336, 90 + 256, 84, 26));
    EXPECT_FALSE (editor.hitTest (10, 10));
    EXPECT_TRUE (editor.hitTest (160, 100));

    editor.mouseDown (mouseEvent (editor, { 200, 100 }, { 200, 100 }));
    // The card moves by the distance from the press: -40 and -30 take it from (150, 90) to (110,
    // 60).
    editor.mouseDrag (mouseEvent (editor, { 200, 100 }, { 160, 70 }));
    EXPECT_EQ (editor.cardBounds().getPosition(), juce::Point<int> (110, 60));
    EXPECT_EQ (editor.swatch (0).getPosition(), juce::Point<int> (130, 110));

    // A new press makes the drag start from the moved card; 110 - 1100 is held at 0, and 60 + 800
    // at 400 - 300 = 100.
    editor.mouseDown (mouseEvent (editor, { 200, 100 }, { 200, 100 }));
    editor.mouseDrag (mouseEvent (editor, { 200, 100 }, { -900, 900 }));
    EXPECT_EQ (editor.cardBounds().getPosition(), juce::Point<int> (0, 100));

    editor.setSize (300, 200); // smaller than the card: it shrinks to fit
    EXPECT_EQ (editor.cardBounds(), juce::Rectangle<int> (0, 0, 300, 200));
}

TEST_F (ThemeEditorTest, SnapshotOfTheEditor)
{
    const auto* buildDir = std::getenv ("OLVO_TEST_BUILD_DIR");
    if (buildDir == nullptr)
        GTEST_SKIP() << "OLVO_TEST_BUILD_DIR not set";

    const olvo::test::LanguageScope english (true);
    // Declared before the harness so that it outlives the editor that uses it.
    OlvoLook look;
    Harness h;
    h.editor->setLookAndFeel (&look);
    h.editor->setSize (Editor::kCardWidth, Editor::kCardHeight);
    h.editor->setColour (3, juce::Colour (0xFFE0A030));

    juce::Image image (juce::Image::ARGB, Editor::kCardWidth, Editor::kCardHeight, true);
    {
        juce::Graphics g (image);
        h.editor->paintEntireComponent (g, true);
    }
    h.editor->setLookAndFeel (nullptr);

    const auto file = juce::File (buildDir).getChildFile ("snapshots/theme-editor.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
