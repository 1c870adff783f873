/*
 * Places the editor's children on a fixed canvas per role and turns a scale into an editor size.
 * childBounds is the way in to the two private tables: it first asks isAfterOnly or isBeforeOnly
 * whether the role hides the child, and then reads that role's table. Table entries are x, y,
 * width and height in unscaled base units, while the size functions all derive from baseBounds. No
 * state is kept, so calls may come in any order.
 */
#include "editor/EditorLayout.h"

#include <cmath>

namespace ui
{
namespace EditorLayout
{
namespace
{
using Box = juce::Rectangle<int>;

// The enumerators are listed without a default, so a compiler that checks switches can point out a
// new child that has no place here. beforeZone and count fall through to the empty rectangle, but
// childBounds turns both away before it gets this far.
Box afterBounds (EditorChild child) noexcept
{
    constexpr int W = kAfterWidth;

    switch (child)
    {
        case EditorChild::aboutZone:       return { 6, 4, 84, 32 };
        case EditorChild::roleBefore:      return { 94, 8, 66, 24 };
        case EditorChild::roleAfter:       return { 162, 8, 74, 24 };
        case EditorChild::pairButton:      return { 240, 8, 76, 24 };
        // Ends 4 units left of the language button: with W = 560 the width is 162, so the zone
        // runs from 322 to 484 and the button starts at 488. The lower bound of 150 would matter
        // if the base width shrank.
        case EditorChild::linkZone:        return { 322, 8, std::max (150, W - 398), 24 };
        case EditorChild::languageButton:  return { W - 72, 8, 30, 24 };
        case EditorChild::tipsButton:      return { W - 38, 8, 30, 24 };
        case EditorChild::metersZone:      return { 8, 44, 232, 128 };
        case EditorChild::differenceZone:  return { 248, 44, 304, 128 };
        // Lies inside differenceZone, which spans 248 to 552 across and 44 to 172 down, so the two
        // overlap on purpose of the table and must be moved together.
        case EditorChild::renderButton:    return { 310, 145, 180, 20 };
        case EditorChild::listenProcessed: return { 10, 191, 90, 24 };
        case EditorChild::listenOriginal:  return { 102, 191, 84, 24 };
        case EditorChild::listenDelta:     return { 188, 191, 60, 24 };
        case EditorChild::modeContinuous:  return { 256, 191, 96, 24 };
        case EditorChild::modeMeasure:     return { 354, 191, 74, 24 };
        case EditorChild::window3:         return { 434, 191, 36, 24 };
        case EditorChild::window10:        return { 434 + 38, 191, 36, 24 };
        case EditorChild::window30:        return { 434 + 76, 191, 36, 24 };
        // Fills the strip between two rows of buttons: the upper row ends at 215, this one covers
        // 220 to 234, and the lower row starts at 235.
        case EditorChild::warningsZone:    return { 168, 220, 290, 14 };
        case EditorChild::freezeButton:    return { 10, 235, 90, 24 };
        case EditorChild::delayAuto:       return { 110, 235, 60, 24 };
        case EditorChild::delayManual:     return { 172, 235, 74, 24 };
        case EditorChild::delayBox:        return { 250, 235, 144, 24 };
        case EditorChild::resetButton:     return { 402, 235, 54, 24 };
        case EditorChild::trimKnob:        return { 512, 221, 40, 40 };
        case EditorChild::historyZone:     return { 8, 266, 544, 108 };
        case EditorChild::beforeZone:
        case EditorChild::count:           break;
    }

    return {};
}

Box beforeBounds (EditorChild child) noexcept
{
    constexpr int W = kBeforeWidth;

    switch (child)
    {
        case EditorChild::aboutZone:      return { 6, 4, 84, 32 };
        case EditorChild::roleBefore:     return { 94, 8, 66, 24 };
        case EditorChild::roleAfter:      return { 162, 8, 74, 24 };
        case EditorChild::pairButton:     return { 240, 8, 76, 24 };
        case EditorChild::linkZone:       return { 10, 48, 190, 26 };
        case EditorChild::languageButton: return { W - 72, 8, 30, 24 };
        case EditorChild::tipsButton:     return { W - 38, 8, 30, 24 };
        case EditorChild::beforeZone:     return { 8, 78, W - 16, 66 };
        // Takes in the AFTER-only children and count, which childBounds has already answered with
        // nullopt for this role.
        default:                          break;
    }

    return {};
}
} // namespace

juce::Rectangle<int> baseBounds (bool beforeRole) noexcept
{
    return beforeRole ? Box (0, 0, kBeforeWidth, kBeforeHeight) : Box (0, 0, kAfterWidth, kAfterHeight);
}

juce::Rectangle<int> smallestSize (bool beforeRole) noexcept
{
    const auto base = baseBounds (beforeRole);
    // Multiplying before dividing keeps the integer arithmetic exact: 560 x 380 gives 448 x 304
    // and 400 x 170 gives 320 x 136. Written as 4 / 5 first, the factor would be 0. The fractions
    // here and in largestSize match kMinScale and kMaxScale, so change them together.
    return { 0, 0, 4 * base.getWidth() / 5, 4 * base.getHeight() / 5 };
}

juce::Rectangle<int> largestSize (bool beforeRole) noexcept
{
    const auto base = baseBounds (beforeRole);
    return { 0, 0, 2 * base.getWidth(), 2 * base.getHeight() };
}

juce::Rectangle<int> sizeAtScale (bool beforeRole, float scale) noexcept
{
    // std::lrint rounds ties to even in the default rounding mode.
    const auto base = baseBounds (beforeRole);
    // The scale is used as given, so callers pass it through limitScale first if it may be out of
    // range. At 1.25 the BEFORE view gives 500 x 212, since 212.5 is a tie.
    return { 0, 0,
             static_cast<int> (std::lrint (static_cast<double> (base.getWidth()) * scale)),
             static_cast<int> (std::lrint (static_cast<double> (base.getHeight()) * scale)) };
}

float limitScale (float scale) noexcept
{
    // Has to come before the clamp, because a NaN compares false with both limits and would pass
    // through it unchanged. Infinities also give 1 here, not the nearest limit.
    if (! std::isfinite (scale))
        return 1.0f;

    return std::clamp (scale, kMinScale, kMaxScale);
}

bool isAfterOnly (EditorChild child) noexcept
{
    switch (child)
    {
        case EditorChild::metersZone:
        case EditorChild::differenceZone:
        case EditorChild::renderButton:
        case EditorChild::listenProcessed:
        case EditorChild::listenOriginal:
        case EditorChild::listenDelta:
        case EditorChild::modeContinuous:
        case EditorChild::modeMeasure:
        case EditorChild::window3:
        case EditorChild::window10:
        case EditorChild::window30:
        case EditorChild::warningsZone:
        case EditorChild::freezeButton:
        case EditorChild::delayAuto:
        case EditorChild::delayManual:
        case EditorChild::delayBox:
        case EditorChild::resetButton:
        case EditorChild::trimKnob:
        case EditorChild::historyZone:
            return true;
        default:
            return false;
    }
}

bool isBeforeOnly (EditorChild child) noexcept
{
    return child == EditorChild::beforeZone;
}

std::optional<juce::Rectangle<int>> childBounds (EditorChild child, bool beforeRole) noexcept
{
    // count needs its own test, as neither predicate reports it. Children shared by both roles
    // pass and are then looked up in the role's own table, where their places can differ.
    if (child == EditorChild::count || (beforeRole ? isAfterOnly (child) : isBeforeOnly (child)))
        return std::nullopt;

    return beforeRole ? beforeBounds (child) : afterBounds (child);
}
} // namespace EditorLayout
} // namespace ui
