#pragma once

#include <cstddef>

namespace ov
{
/** Well-formed UTF-8 as RFC 3629 defines it: no stray continuation byte, no
    truncated sequence, no overlong form, no UTF-16 surrogate, nothing above
    U+10FFFF. The framework's own check lets overlong forms through (C0 80
    reads as a NUL inside the text), and its strings then step past their
    own end. */
bool isWellFormedUtf8 (const char* bytes, std::size_t size) noexcept;

/** Whether text read from outside (a plug-in state, a theme file, the
    settings file) may be handed to the framework's XML parser. That parser
    expands entities declared in a DTD recursively and without limit, loops
    forever on a processing instruction followed by text inside an element,
    steps past the end of the text after an unterminated character
    reference or inside an unknown entity's name, and trusts its text to be
    valid UTF-8. Accepted: well-formed UTF-8 without a document type
    declaration, without a processing instruction other than one XML
    declaration at the start, and whose every "&" starts a predefined
    entity or a complete numeric reference to a character. Everything the
    product writes passes. The text ends at `size` or at its
    first NUL byte, as the parser reads it. */
bool isSafeXmlText (const char* bytes, std::size_t size) noexcept;
} // namespace ov
