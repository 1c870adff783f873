// The editor's menus and its theme window: what the pair button and the
// about zone open, and how their choices come back to the editor.
#include "editor/PluginEditor.h"

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "editor/EditorMenus.h"
#include "look/ThemeEditor.h"
#include "look/ThemeWindow.h"
#include "look/ThemesMenu.h"

std::function<void (int)> OlvoAudioProcessorEditor::pairMenuResponder()
{
    return [safe = juce::Component::SafePointer<OlvoAudioProcessorEditor> (this)] (int result)
    {
        // JUCE passes 0 when a menu is dismissed without a choice, so only positive results count.
        // The item's id is the parameter value itself: picking the item with id 3 sets the pair
        // parameter to 3.
        if (safe != nullptr && result > 0)
            safe->setParameter (ov::params::pair, static_cast<float> (result));
    };
}

void OlvoAudioProcessorEditor::showPairMenu()
{
    auto menu = ui::buildPairMenu (currentPair());
    menu.setLookAndFeel (&look);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&controls.pairButton), pairMenuResponder());
}

std::function<void (int)> OlvoAudioProcessorEditor::aboutMenuResponder()
{
    return [safe = juce::Component::SafePointer<OlvoAudioProcessorEditor> (this)] (int result)
    {
        if (safe == nullptr)
            return;

        if (result == ui::kAboutRenderItem)
        {
            safe->processorRef.setRenderCompensated (! safe->processorRef.getRenderCompensated());
            // The render choice does not go through setParameter, which would tick by itself, so
            // the tick is run here to bring the controls in line at once.
            safe->timerCallback();
        }
        else if (result == ui::kAboutThemesItem)
        {
            // The themes menu gets its own copies of the safe reference, because its callbacks can
            // run after this responder has returned.
            ui::tema::showThemesMenu (
                safe->aboutZone,
                [safe] { if (safe != nullptr) safe->openThemeWindow(); },
                [safe] { if (safe != nullptr) safe->refreshPalette(); });
        }
    };
}

void OlvoAudioProcessorEditor::showAboutMenu()
{
    auto menu = ui::buildAboutMenu (processorRef.getRenderCompensated());
    menu.setLookAndFeel (&look);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&aboutZone), aboutMenuResponder());
}

void OlvoAudioProcessorEditor::openThemeWindow()
{
    // A window left from an earlier call goes first: it was built with a reference to the old
    // theme editor, which the next assignment deletes.
    themeWindow.reset();
    themeEditor = std::make_unique<ui::tema::Editor>();

    const auto safe = juce::Component::SafePointer<OlvoAudioProcessorEditor> (this);
    themeEditor->onChange = [safe] { if (safe != nullptr) safe->refreshPalette(); };
    // Runs inside the theme editor's (or the window's) own call: everything
    // after the deletion happens in this editor, never in a deleted object.
    themeEditor->onClose = [safe] { if (auto* self = safe.getComponent()) self->closeThemeWindow(); };

    // Closing from the window only asks the theme editor to cancel. The null check covers a call
    // that comes when no theme editor is held.
    themeWindow = std::make_unique<fam::VentanaTema> (*themeEditor, *this, [safe]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->themeEditor != nullptr)
            self->themeEditor->cancel();
    });
}

void OlvoAudioProcessorEditor::closeThemeWindow()
{
    // Same order as on opening: the window refers to the theme editor, so it must be gone before
    // the theme editor is. The palette refresh comes last and uses only this editor.
    themeWindow.reset();
    themeEditor.reset();
    refreshPalette();
}
