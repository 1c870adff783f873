// The colour values of theme files and of the theme editor's text fields.

#include "FuzzSupport.h"

#include "look/ThemeFile.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    olvo::fuzz::initialiseOnce();

    const auto text = olvo::fuzz::textOf (data, size);
    const auto colour = ui::tema::parseColourText (text);
    if (! colour.has_value())
        return 0;

    OLVO_FUZZ_CHECK ((*colour & 0xFF000000u) == 0xFF000000u, "colours are always opaque");

    // Accepted means: trimmed, one optional "#", then the six digits the writer would write.
    auto digits = text.trim();
    if (digits.startsWithChar ('#'))
        digits = digits.substring (1);
    OLVO_FUZZ_CHECK (("#" + digits).equalsIgnoreCase (ui::tema::colourText (*colour)), "\"" + text + "\"");
    OLVO_FUZZ_CHECK (ui::tema::parseColourText (ui::tema::colourText (*colour)) == colour);
    return 0;
}
