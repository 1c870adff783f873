#pragma once

#include "look/ThemeFile.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <functional>

namespace ui::tema
{
/** Creates a theme from the colours in force: eight swatches, each opening a
    live colour picker, a name box and SAVE / CANCEL / FOLDER. Every edit is
    shown at once through ui::tema::actual (without bumping ui::tema::generacion);
    nothing reaches the disk before SAVE. The card it draws can be dragged
    inside the editor's bounds.

    The owner sets onChange (re-apply the palette to its look-and-feel and
    repaint) and onClose (destroy the window and this editor). Message thread only. */
class Editor : public juce::Component
{
public:
    /** One palette role: a colour chip that opens the picker when clicked. */
    class Swatch : public juce::Component
    {
    public:
        juce::uint32 getArgb() const noexcept { return argb; }
        void setArgb (juce::uint32 newArgb);

        std::function<void()> onClick;

        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }
        void mouseUp (const juce::MouseEvent&) override;

    private:
        juce::uint32 argb = 0;
    };

    /** A colour selector that reports every change, opaque when it shows no alpha. */
    class LivePicker : public juce::ColourSelector, private juce::ChangeListener
    {
    public:
        LivePicker (int flags, int edgeGap);
        ~LivePicker() override;

        std::function<void (juce::Colour)> onColourChanged;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override;

        const bool alphaShown;
    };

    Editor();
    ~Editor() override;

    std::function<void()> onChange;
    std::function<void()> onClose;

    /** Live edit of one role (0 … 7; other indexes are ignored). Alpha is forced
        opaque. Hides juce::Component::setColour, which this class never uses. */
    void setColour (int role, juce::Colour colour);

    /** Writes the theme under its legal name and makes it current, then closes.
        On failure tells the user and stays open with the edits live. */
    bool save();

    /** Puts the saved theme back, undoing every live edit, then closes. */
    void cancel();

    /** Opens the picker for a role in a call-out box at its swatch. */
    void openPicker (int role);

    /** The picker openPicker shows: set to the role's colour, editing that role
        for as long as this editor exists. */
    std::unique_ptr<LivePicker> createPicker (int role);

    /** Gives the buttons (and the default name, while untouched) their texts
        in the current language and redraws the card's. */
    void refreshTexts();

    const Tema& workingTheme() const noexcept { return working; }
    juce::TextEditor& nameBox() noexcept { return name; }
    juce::TextButton& saveButton() noexcept { return saveBtn; }
    Swatch& swatch (int role) { return swatches[(size_t) role]; }

    /** The card inside the editor's bounds, after the user's dragging. */
    juce::Rectangle<int> cardBounds() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    static constexpr int kCardWidth = 440;
    static constexpr int kCardHeight = 300;

private:
    void markSaveButton();

    juce::Point<int> cardOffset;
    juce::Point<int> dragStart;

    Tema working;
    std::array<Swatch, Paleta::kRoles> swatches;
    juce::TextEditor name;
    juce::TextButton saveBtn, cancelBtn, folderBtn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace ui::tema
