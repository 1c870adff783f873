#pragma once

// What the AFTER engine's test files share. They keep their names in one
// namespace of their own, so that none meets a name of another test file
// compiled in the same unity batch (several of those have a kRate too).

#include <gtest/gtest.h>

#include "EngineRig.h"

#include <string>

namespace afterenginetest
{
using enginetest::Rig;
using ov::AfterEngine;

inline constexpr double kRate = 48000.0;

// Noise through a chain 6 dB louder, compared over 3 s windows: the
// compensation settles at -6 dB.
inline void setUpLouderChain (Rig& rig)
{
    rig.source = enginetest::noise (0.1f);
    rig.chain.gain = enginetest::dbToGain (6.0);
    rig.engine->setWindowSeconds (3);
}

inline std::string announcedName (const ::testing::TestParamInfo<int>& info) { return "announced" + std::to_string (info.param); }
} // namespace afterenginetest
