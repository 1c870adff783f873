#pragma once

#include "link/LinkStatus.h"

#include <array>

// What the link shows wherever it shows: the editor's status pill, the
// compact views (REAPER's panels, Ardour's mixer strips), the LV2 read-out's
// scale points and olvo-compare's report. UTF-8, English and Spanish.
namespace ov
{
struct Wording
{
    const char* english;
    const char* spanish;
};

struct LinkWording
{
    Wording full;  // the editor's pill, the LV2 read-out, the report
    Wording brief; // compact views, where space is short
};

/** An AFTER's link status, by its code (kLinked … kLinkLayoutMismatch). */
inline constexpr std::array<LinkWording, kLinkStatusCount> kLinkWords { {
    { { "LINKED", "ENLAZADO" }, { "LINKED", "ENLAZADO" } },
    { { "NO PAIR", "SIN PAREJA" }, { "NO PAIR", "SIN PAREJA" } },
    { { "NO SIGNAL FROM BEFORE", "SIN SE\xc3\x91" "AL DE ANTES" }, { "NO SIGNAL", "SIN SE\xc3\x91" "AL" } },
    { { "DUPLICATE PAIR", "PAREJA DUPLICADA" }, { "DUPLICATE", "DUPLICADA" } },
    { { "SAMPLE RATE MISMATCH", "FRECUENCIA DISTINTA" }, { "RATE MISMATCH", "OTRA FRECUENCIA" } },
    { { "LAYOUT MISMATCH", "FORMATO DISTINTO" }, { "LAYOUT", "OTRO FORMATO" } },
} };

/** A BEFORE's send status: sending, no signal, another BEFORE on the pair. */
inline constexpr std::array<Wording, 3> kSendWords { {
    { "SENDING", "ENVIANDO" },
    { "NO SIGNAL", "SIN SE\xc3\x91" "AL" },
    { "DUPLICATE PAIR", "PAREJA DUPLICADA" },
} };
} // namespace ov
