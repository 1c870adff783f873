#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace ui::tema
{
/** The eight colour roles the whole interface is drawn from, as 0xAARRGGBB.
    The member order is the role order shared by theme files and the theme editor. */
struct Paleta
{
    static constexpr int kRoles = 8;

    juce::uint32 fondo;      // window backgrounds
    juce::uint32 panel;      // popup menus, alert windows, cards
    juce::uint32 placa;      // faces of buttons, boxes, tooltips; knob body and track
    juce::uint32 acento;     // "on", focus, selection, knob value arc
    juce::uint32 destacado;  // the editor's own highlights
    juce::uint32 texto;      // text, knob pointer, live values
    juce::uint32 rotulos;    // labels, arrows, knob origin mark
    juce::uint32 secundario; // the editor's secondary drawing

    /** Role by index 0 … 7 in the fixed order; callers keep the index in range. */
    juce::uint32& operator[] (int role) noexcept;
    juce::uint32 operator[] (int role) const noexcept;

    bool operator== (const Paleta&) const = default;
};

inline constexpr std::array<juce::uint32 Paleta::*, Paleta::kRoles> roleMembers {
    &Paleta::fondo, &Paleta::panel, &Paleta::placa, &Paleta::acento,
    &Paleta::destacado, &Paleta::texto, &Paleta::rotulos, &Paleta::secundario
};

inline juce::uint32& Paleta::operator[] (int role) noexcept { return this->*roleMembers[(size_t) role]; }
inline juce::uint32 Paleta::operator[] (int role) const noexcept { return this->*roleMembers[(size_t) role]; }

/** Keys of the roles in theme files; fixed identifiers, never translated. */
inline constexpr std::array<const char*, Paleta::kRoles> roleKeys {
    "fondo", "panel", "placa", "acento", "destacado", "texto", "rotulos", "secundario"
};

/** Role labels shown to the user, one table per language, indexed like the roles. */
inline constexpr std::array<const char*, Paleta::kRoles> englishRoleLabels {
    "Background", "Panel", "Plates", "Accent", "Highlight", "Text", "Labels", "Secondary"
};
inline constexpr std::array<const char*, Paleta::kRoles> spanishRoleLabels {
    "Fondo", "Panel", "Placas", "Acento", "Destacado", "Texto", "R\xc3\xb3tulos", "Secundario"
};

/** The role's label in the current interface language. */
juce::String roleLabel (int role);

/** Turquoise accent on near-black: in force whenever no user theme is. */
inline constexpr Paleta builtInPalette {
    0xFF0C1112, 0xFF131A1B, 0xFF1F2A2B, 0xFF3CC8B4,
    0xFFD9C9A3, 0xFFE9E4D8, 0xFF82908F, 0xFF82908F
};

/** "Turquoise (default)" in the current interface language. */
juce::String builtInName();

/** The palette every view draws from at paint time. Message thread only. */
extern Paleta actual;

/** Bumped (atomic add) each time a theme operation replaces the whole palette,
    so views can notice from their timers; the theme editor's live preview leaves it. */
extern std::atomic<std::int32_t> generacion;

/** Warning colour of the editor and the compact view; part of no palette. */
inline constexpr juce::uint32 alerta = 0xFFFF6A4D;
} // namespace ui::tema
