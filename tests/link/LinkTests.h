#pragma once

// What the link's test files share: names for the cases of their tables, and
// the block of silence a BEFORE appends when only its stream position counts.

#include "link/Registry.h"

#include <string>
#include <vector>

namespace linktest
{
/** Names the cases of a TEST_P table after their `name` member. */
inline constexpr auto caseName = [] (const auto& info) { return std::string (info.param.name); };

inline void writeSilence (ov::Slot& slot, int n)
{
    static const std::vector<float> zeros (8192, 0.0f);
    slot.write (zeros.data(), zeros.data(), n);
}
} // namespace linktest
