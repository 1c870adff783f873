#pragma once

// The fixture both editor-shell files share, and the role switch as the
// editor's role buttons make it.

#include "editor/EditorTestSupport.h"

class EditorShell : public olvo::editortest::EditorTest {};

namespace olvo::editortest
{
inline void switchRole (OlvoAudioProcessorEditor& editor, OlvoAudioProcessor& processor, bool before)
{
    setPlain (processor, ov::params::role, before ? 0.0f : 1.0f);
    editor.timerCallback();
}
} // namespace olvo::editortest
