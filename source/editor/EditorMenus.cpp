/*
 * Builds the editor's two popup menus and the version line, taking translated wording from
 * editorText at each call.
 */
#include "editor/EditorMenus.h"

#include "editor/EditorTexts.h"

namespace ui
{
#ifndef OLVO_VERSION_STRING
 #define OLVO_VERSION_STRING "1.2.1"
#endif

juce::PopupMenu buildPairMenu (int currentPair)
{
    // Ids start at 1 because JUCE reports 0 for a dismissed menu. A currentPair outside 1 to 8
    // leaves no item ticked.
    juce::PopupMenu menu;

    for (int n = 1; n <= 8; ++n)
        menu.addItem (n, editorText (EditorText::pair) + juce::String (n), true, n == currentPair);

    return menu;
}

juce::PopupMenu buildAboutMenu (bool renderCompensated)
{
    juce::PopupMenu menu;
    menu.addItem (kAboutRenderItem, editorText (EditorText::compensateInRender), true, renderCompensated);
    menu.addItem (kAboutThemesItem, editorText (EditorText::themes));
    menu.addSeparator();
    menu.addItem (kAboutVersionItem, versionLine(), false);
    return menu;
}

juce::String versionLine()
{
    return juce::String (juce::CharPointer_UTF8 ("Olvo " OLVO_VERSION_STRING " \xc2\xb7 Calderovento"));
}
} // namespace ui
