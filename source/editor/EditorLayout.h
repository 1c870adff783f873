#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace ui
{
/** Every child of the editor body, in the order the layout table lists them. */
enum class EditorChild
{
    aboutZone,
    roleBefore,
    roleAfter,
    pairButton,
    linkZone,
    languageButton,
    tipsButton,
    beforeZone,
    metersZone,
    differenceZone,
    renderButton,
    listenProcessed,
    listenOriginal,
    listenDelta,
    modeContinuous,
    modeMeasure,
    window3,
    window10,
    window30,
    warningsZone,
    freezeButton,
    delayAuto,
    delayManual,
    delayBox,
    resetButton,
    trimKnob,
    historyZone,
    count
};

/** The editor is drawn at a fixed base size per role and scaled as a whole;
    everything here is in base units. */
namespace EditorLayout
{
inline constexpr int kAfterWidth = 560;
inline constexpr int kAfterHeight = 380;
inline constexpr int kBeforeWidth = 400;
inline constexpr int kBeforeHeight = 170;

inline constexpr float kMinScale = 0.8f;
inline constexpr float kMaxScale = 2.0f;

/** Base width and height of the role's view. */
juce::Rectangle<int> baseBounds (bool beforeRole) noexcept;

/** 4/5 of the base (integer arithmetic) and twice the base. */
juce::Rectangle<int> smallestSize (bool beforeRole) noexcept;
juce::Rectangle<int> largestSize (bool beforeRole) noexcept;

/** The editor size at a scale: each product rounded to the nearest integer, ties to even. */
juce::Rectangle<int> sizeAtScale (bool beforeRole, float scale) noexcept;

/** A scale kept inside 0.8 … 2.0; anything that is not a number gives 1. */
float limitScale (float scale) noexcept;

/** Where a child sits in the role's view, or nothing when the role hides it. */
std::optional<juce::Rectangle<int>> childBounds (EditorChild, bool beforeRole) noexcept;

/** Shown only in the AFTER view (19 children) / only in the BEFORE view. */
bool isAfterOnly (EditorChild) noexcept;
bool isBeforeOnly (EditorChild) noexcept;
} // namespace EditorLayout
} // namespace ui
