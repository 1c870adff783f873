/*
 * Edits a working copy of the current theme and previews it by copying its palette over the shared
 * one. A colour travels from a picker through setColour to the working copy, the swatch and the
 * shared palette, and then to the owner through onChange. Saving writes the copy to a file and
 * applies that file; cancelling reloads the remembered theme over the preview. Both finish with
 * onClose, after which the editor may no longer exist. Layout, painting and hit testing all take
 * the card's place from cardBounds, so they agree while it is dragged.
 */
#include "look/ThemeEditor.h"

#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "look/ThemesFolder.h"
#include "look/TurquesaLookAndFeel.h"
#include "settings/UserSettings.h"

namespace ui::tema
{
namespace
{
    juce::String defaultThemeName() { return bilingual ("My theme", "Mi tema"); }
} // namespace

Editor::Editor()
{
    working = currentTheme();

    for (int role = 0; role < Paleta::kRoles; ++role)
    {
        auto& chip = swatches[(size_t) role];
        chip.setArgb (working.palette[role]);
        // Capturing this is fine here, since the swatches are members and go away with the editor.
        chip.onClick = [this, role] { openPicker (role); };
        addAndMakeVisible (chip);
    }

    name.setFont (boldFont (13.0f));
    name.setInputRestrictions (kMaxNameLength);
    name.setText (working.name.isNotEmpty() ? working.name : defaultThemeName(), false);
    addAndMakeVisible (name);

    // Comes after the name is filled in, because it reads the box to decide whether the default
    // name needs translating.
    refreshTexts();
    markSaveButton();
    saveBtn.onClick = [this] { save(); };
    cancelBtn.onClick = [this] { cancel(); };
    folderBtn.onClick = [] { openThemesFolder(); };

    for (auto* button : { &folderBtn, &cancelBtn, &saveBtn })
        addAndMakeVisible (button);
}

Editor::~Editor() = default;

void Editor::refreshTexts()
{
    saveBtn.setButtonText (bilingual ("SAVE", "GUARDAR"));
    cancelBtn.setButtonText (bilingual ("CANCEL", "CANCELAR"));
    folderBtn.setButtonText (bilingual ("FOLDER", "CARPETA"));

    // The default name is ours, not the user's: it follows the language.
    // A name the user typed stays as it is.
    const auto otherLanguagesDefault = UserSettings::isEnglish() ? "Mi tema" : "My theme";
    // Only an exact match with the other language's default is replaced; with English on, "Mi
    // tema" becomes "My theme".
    if (name.getText() == otherLanguagesDefault)
        name.setText (defaultThemeName(), false);

    repaint(); // the card's drawn texts
}

void Editor::markSaveButton()
{
    // SAVE's text shows the accent being edited.
    saveBtn.getProperties().set ("colour", argbText (working.palette.acento));
    saveBtn.repaint();
}

void Editor::setColour (int role, juce::Colour colour)
{
    if (role < 0 || role >= Paleta::kRoles)
        return;

    // Theme files store six hex digits without alpha and read back as opaque, so the preview is
    // made opaque too.
    const auto argb = colour.withAlpha ((juce::uint8) 0xFF).getARGB();
    working.palette[role] = argb;
    swatches[(size_t) role].setArgb (argb);

    // The shared palette must be updated before onChange runs, since the owner re-applies it to
    // its look-and-feel from there.
    actual = working.palette; // a preview: theme operations alone bump generacion
    markSaveButton();

    if (onChange)
        onChange();

    repaint();
}

bool Editor::save()
{
    // The typed name may shrink to nothing once illegal characters, outer spaces and trailing dots
    // are gone; "..." ends up empty and takes the default name.
    auto stem = legalName (name.getText());
    if (stem.isEmpty())
        stem = defaultThemeName();

    working.name = stem;

    // The steps run in order and stop at the first failure. Applying reads the file back, so the
    // theme in force is the one that can really be loaded from disk, and the settings remember it
    // only after that read succeeds.
    if (const auto file = themeFileNamed (stem + kThemeExtension);
        file != juce::File() && writeTheme (working, file) && applyThemeFile (file))
    {
        if (onClose)
            onClose(); // may destroy this editor: nothing is touched after it
        return true;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            bilingual ("Theme", "Tema"),
                                            bilingual ("The theme could not be saved.", "No se pudo guardar el tema."),
                                            {}, this);
    return false;
}

void Editor::cancel()
{
    // Replaces the whole shared palette and bumps the counter, so views that watch it drop the
    // previewed colours too. It has to happen before onClose, which may destroy this editor.
    restoreSavedTheme();

    if (onClose)
        onClose();
}

std::unique_ptr<Editor::LivePicker> Editor::createPicker (int role)
{
    // The alpha channel flag is left out, so alphaShown is false and the picker reports opaque
    // colours.
    auto picker = std::make_unique<LivePicker> (juce::ColourSelector::showColourAtTop
                                                    | juce::ColourSelector::editableColour
                                                    | juce::ColourSelector::showSliders
                                                    | juce::ColourSelector::showColourspace,
                                                4);
    // Loading the starting colour is not an edit, so it sends no notification.
    picker->setCurrentColour (juce::Colour (working.palette[role]), juce::dontSendNotification);
    picker->setSize (260, 300);

    // The call-out box may outlive this editor.
    picker->onColourChanged = [editor = juce::Component::SafePointer<Editor> (this), role] (juce::Colour colour)
    {
        if (editor != nullptr)
            editor->setColour (role, colour);
    };

    return picker;
}

void Editor::openPicker (int role)
{
    if (role < 0 || role >= Paleta::kRoles)
        return;

    // The call-out box takes ownership of the picker. With no parent component it is placed on the
    // desktop, which is why the swatch's bounds are given in screen coordinates.
    juce::CallOutBox::launchAsynchronously (createPicker (role), swatches[(size_t) role].getScreenBounds(), nullptr);
}

juce::Rectangle<int> Editor::cardBounds() const
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Places one axis and keeps the card inside the editor. For a width of 800 and no drag, 780 −
    // 430 gives 350, under the limit of 360. A width of 400 gives a negative position and so 0,
    // and the card is then narrowed to 400.
    const auto place = [] (int extent, int offset, int size, int inset)
    {
        const auto position = std::max (0, extent - 20) + offset - inset;
        return position < 0 ? 0 : std::min (position, std::max (0, extent - size));
    };

    return { place (w, cardOffset.x, kCardWidth, 430), place (h, cardOffset.y, kCardHeight, 290),
             std::min (w, kCardWidth), std::min (h, kCardHeight) };
}

void Editor::resized()
{
    const auto card = cardBounds();
    const auto x = card.getX();
    const auto y = card.getY();

    // Two columns of four: role 5 is column 1, row 1, so it lands at x + 230, y + 86.
    for (int role = 0; role < Paleta::kRoles; ++role)
        swatches[(size_t) role].setBounds (x + 20 + 210 * (role / 4), y + 50 + 36 * (role % 4), 44, 26);

    name.setBounds (x + 100, y + 206, 320, 24);
    // The buttons hang from the card's bottom right corner, so they follow it when the card is cut
    // down to a small editor.
    folderBtn.setBounds (card.getRight() - 284, card.getBottom() - 44, 84, 26);
    cancelBtn.setBounds (card.getRight() - 194, card.getBottom() - 44, 84, 26);
    saveBtn.setBounds (card.getRight() - 104, card.getBottom() - 44, 84, 26);
}

void Editor::paint (juce::Graphics& g)
{
    const auto& p = actual;
    const auto card = cardBounds();
    const auto x = card.getX();
    const auto y = card.getY();

    g.setColour (juce::Colour (p.panel));
    g.fillRoundedRectangle (card.toFloat(), 6.0f);
    g.setColour (juce::Colour (p.placa));
    // The half-pixel inset puts the 1 px outline on whole pixels instead of blurring it across
    // two.
    g.drawRoundedRectangle (card.toFloat().getX() + 0.5f, card.toFloat().getY() + 0.5f,
                            std::max (0.0f, (float) card.getWidth() - 1.0f),
                            std::max (0.0f, (float) card.getHeight() - 1.0f), 6.0f, 1.0f);

    g.setColour (juce::Colour (p.texto));
    g.setFont (boldFont (15.0f));
    g.drawText (bilingual ("CUSTOM THEME", "TEMA PROPIO"), x + 20, y + 14, 300, 20, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (p.rotulos));
    g.setFont (boldFont (11.0f));
    for (int role = 0; role < Paleta::kRoles; ++role)
    {
        // Labels are placed from the swatches' bounds, so resized must have run for the current
        // card position.
        const auto chip = swatches[(size_t) role].getBounds();
        g.drawText (roleLabel (role), chip.getRight() + 10, chip.getY(), 140, chip.getHeight(),
                    juce::Justification::centredLeft, true);
    }
    g.drawText (bilingual ("NAME", "NOMBRE"), x + 20, y + 206, 80, 24, juce::Justification::centredLeft, true);

    g.setFont (boldFont (10.0f));
    g.drawText (bilingual ("Saved in Documents/Calderovento/Temas", "Se guarda en Documentos/Calderovento/Temas"),
                x + 100, y + 232, 320, 16, juce::Justification::centredLeft, true);
}

bool Editor::hitTest (int x, int y)
{
    // Clicks outside the card fall through to whatever lies behind the editor.
    return cardBounds().contains (x, y);
}

void Editor::mouseDown (const juce::MouseEvent&)
{
    dragStart = cardOffset;
}

void Editor::mouseDrag (const juce::MouseEvent& e)
{
    // The mouse offset is the total since the press, so it is added to the offset stored at
    // mouseDown; adding it to cardOffset itself would count earlier movement again.
    cardOffset = dragStart + e.getOffsetFromDragStart();
    // Dragging changes no component size, so the children are laid out again by hand.
    resized();
    repaint();
}

//==============================================================================
void Editor::Swatch::setArgb (juce::uint32 newArgb)
{
    argb = newArgb;
    repaint();
}

void Editor::Swatch::paint (juce::Graphics& g)
{
    const auto area = juce::Rectangle<float> (1.0f, 1.0f, std::max (0.0f, (float) getWidth() - 2.0f),
                                              std::max (0.0f, (float) getHeight() - 2.0f));
    g.setColour (juce::Colour (argb));
    g.fillRoundedRectangle (area, 3.0f);
    // The outline depends on hovering, which is why entering and leaving the swatch both repaint
    // it.
    g.setColour (juce::Colour (actual.texto).withAlpha (isMouseOver() ? 0.9f : 0.35f));
    g.drawRoundedRectangle (area, 3.0f, 1.0f);
}

void Editor::Swatch::mouseUp (const juce::MouseEvent& e)
{
    // Releasing the button outside the swatch cancels the click.
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

//==============================================================================
Editor::LivePicker::LivePicker (int flags, int edgeGap)
    : juce::ColourSelector (flags, edgeGap),
      alphaShown ((flags & juce::ColourSelector::showAlphaChannel) != 0)
{
    // The picker listens to its own change broadcasts and passes them on as plain colours.
    addChangeListener (this);
}

Editor::LivePicker::~LivePicker()
{
    // Unregisters while the base selector, which is the broadcaster, still exists.
    removeChangeListener (this);
}

void Editor::LivePicker::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto colour = getCurrentColour();
    if (! alphaShown)
        colour = colour.withAlpha ((juce::uint8) 0xFF);

    if (onColourChanged)
        onColourChanged (colour);
}
} // namespace ui::tema
