// What AFTER plays: the BEFORE stream aligned by the delay code, the three
// listen choices, and the 20 ms crossfades when the listen choice, the delay
// or the link changes.

#include "AfterEngineTests.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

namespace afterenginetest
{
constexpr int kFade = 960; // 20 ms at 48 kHz

// Largest sample-to-sample step of x over [from, to).
float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to && i < x.size(); ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}

// The index after which every sample of `out` matches `expected` (within
// tolerance) up to `to`: where a fade ends.
template <typename Expected>
size_t settledFrom (const std::vector<float>& out, size_t from, size_t to, Expected expected, float tolerance = 1.0e-6f)
{
    size_t settled = from;
    for (size_t i = from; i < to; ++i)
        if (std::abs (out[i] - expected ((int64_t) i)) > tolerance)
            settled = i + 1;
    return settled;
}

// A change at `change` fades from the signal `from` to `to` over 20 ms
// without a click: exactly the old signal until the change, exactly the new
// one from 20 ms on, and no step in between larger than the signals' own.
template <typename From, typename To>
void expectTwentyMillisecondFade (const std::vector<float>& out, size_t change, From from, To to)
{
    EXPECT_EQ (settledFrom (out, change - 2048, change, from), change - 2048);
    const size_t settled = settledFrom (out, change, out.size(), to);
    EXPECT_GE (settled - change, (size_t) kFade - 2);
    EXPECT_LE (settled - change, (size_t) kFade + 2);

    const float signalStep = std::max (largestStep (out, change - 2048, change), largestStep (out, settled, out.size()));
    EXPECT_LT (largestStep (out, change, settled + 10), 1.2f * signalStep);
}

//==============================================================================
// The worked example of position mapping: BEFORE has written 10240 samples
// when a 512-sample AFTER block arrives, so sample i of the block is stream
// position 9728 + i; with a chain delay of 100 the aligned BEFORE sample is
// the one at 9628 + i, and the capture takes 9728 + i. A host block longer
// than the announced one maps the same way.
class PositionMapping : public ::testing::TestWithParam<int> {};

TEST_P (PositionMapping, BlockOf512After10240WrittenWithDelay100)
{
    Rig rig (kRate, GetParam());
    rig.source = [] (int64_t t, int c) { return c == 0 ? (float) t : 2.0f * (float) t; };
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.engine->setDelayCode (ov::encodeDelayCode (100, false));
    rig.record = true;

    rig.run (10240, 512);

    ASSERT_EQ (rig.engine->linkStatus(), ov::kLinked);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (rig.outLeft[(size_t) (9728 + i)], (float) (9628 + i)) << "sample " << i;
        ASSERT_EQ (rig.outRight[(size_t) (9728 + i)], 2.0f * (float) (9628 + i)) << "sample " << i;
    }

    // Capture: BEFORE at zero delay (mid of both channels) next to the AFTER input.
    std::vector<float> before (512), after (512);
    ASSERT_EQ (rig.engine->copyCapture (before.data(), after.data(), 512), 512);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (before[(size_t) i], 1.5f * (float) (9728 + i)) << "sample " << i;
        ASSERT_EQ (after[(size_t) i], 1.5f * (float) (9728 + i)) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, PositionMapping, ::testing::Values (512, 128, 1),
                          announcedName);

//==============================================================================
// An unchanged signal through a chain that only delays it (and maybe inverts
// it) cancels exactly in DELTA once aligned: nothing is left to hear.
struct DeltaCase
{
    const char* name;
    int delay;
    bool inverted;
    int channels;
};

void PrintTo (const DeltaCase& c, std::ostream* os) { *os << c.name; }

class DeltaOfUnchangedChain : public ::testing::TestWithParam<DeltaCase> {};

TEST_P (DeltaOfUnchangedChain, IsSilence)
{
    const auto& c = GetParam();
    Rig rig (kRate, 512);
    const auto noise = enginetest::noise (0.3f);
    // A mono chain carries one signal: BEFORE's two channels are alike.
    rig.source = c.channels == 1 ? [noise] (int64_t t, int) { return noise (t, 0); } : noise;
    rig.chain.delay = c.delay;
    rig.chain.invert = c.inverted;
    rig.channels = c.channels;
    rig.engine->setDelayCode (ov::encodeDelayCode (c.delay, c.inverted));
    rig.controls.listenIndex = AfterEngine::kDelta;
    rig.record = true;

    rig.runSeconds (4.0);

    const size_t from = (size_t) (c.delay + kFade + 2);
    float loudest = 0.0f;
    for (size_t i = from; i < rig.outLeft.size(); ++i)
        loudest = std::max ({ loudest, std::abs (rig.outLeft[i]), std::abs (rig.outRight[i]) });

    EXPECT_EQ (loudest, 0.0f);
    EXPECT_NEAR (rig.engine->compensationDb(), 0.0, 1.0e-9);
    EXPECT_NEAR (rig.engine->levelDifferenceDb(), 0.0, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, DeltaOfUnchangedChain,
                          ::testing::Values (DeltaCase { "NoDelay", 0, false, 2 },
                                             DeltaCase { "Delay100", 100, false, 2 },
                                             DeltaCase { "Delay100Inverted", 100, true, 2 },
                                             DeltaCase { "Delay37InvertedMono", 37, true, 1 }),
                          enginetest::caseName);

//==============================================================================
// Listen changes crossfade over 20 ms without a click. The chain halves the
// level and the compensation is frozen at 0 dB, so PROCESSED (x/2),
// ORIGINAL (x) and DELTA (−x/2) all differ.
struct ListenCase
{
    const char* name;
    int from, to;
};

void PrintTo (const ListenCase& c, std::ostream* os) { *os << c.name; }

class ListenCrossfade : public ::testing::TestWithParam<ListenCase> {};

TEST_P (ListenCrossfade, TakesTwentyMillisecondsWithoutAClick)
{
    const auto& c = GetParam();
    constexpr int kDelay = 64;
    Rig rig (kRate, 256);
    rig.source = enginetest::sine (1000.0, 0.5f, kRate, 0.7);
    rig.chain = { kDelay, 0.5f, false, false };
    rig.engine->setDelayCode (ov::encodeDelayCode (kDelay, false));
    rig.controls.frozen = true;
    rig.controls.listenIndex = c.from;
    rig.record = true;

    rig.run (24000, 256); // 0.5 s, a whole number of blocks
    const size_t change = rig.outLeft.size();
    rig.controls.listenIndex = c.to;
    rig.run (4096, 256);

    auto expected = [&] (int listen, int channel) {
        return [&rig, listen, channel] (int64_t t) {
            const float x = rig.beforeAt (t, channel, kDelay);
            const float p = 0.5f * x;
            return listen == AfterEngine::kProcessed ? p : listen == AfterEngine::kOriginal ? x : p - x;
        };
    };

    // The signals move at most 0.065 per sample (a 1 kHz sine at 0.5); a
    // switch without the fade would jump by up to 0.5.
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);
        expectTwentyMillisecondFade (channel == 0 ? rig.outLeft : rig.outRight, change, expected (c.from, channel), expected (c.to, channel));
    }
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, ListenCrossfade,
                          ::testing::Values (ListenCase { "ProcessedToDelta", 0, 2 },
                                             ListenCase { "ProcessedToOriginal", 0, 1 },
                                             ListenCase { "OriginalToDelta", 1, 2 },
                                             ListenCase { "DeltaToProcessed", 2, 0 }),
                          enginetest::caseName);

//==============================================================================
// Delay and polarity changes crossfade the aligned BEFORE over 20 ms.
struct DelayChangeCase
{
    const char* name;
    int fromDelay;
    bool fromInverted;
    int toDelay;
    bool toInverted;
};

void PrintTo (const DelayChangeCase& c, std::ostream* os) { *os << c.name; }

class DelayCrossfade : public ::testing::TestWithParam<DelayChangeCase> {};

TEST_P (DelayCrossfade, TakesTwentyMillisecondsWithoutAClick)
{
    const auto& c = GetParam();
    Rig rig (kRate, 256);
    rig.source = enginetest::sine (440.0, 0.5f, kRate, 0.3);
    rig.engine->setDelayCode (ov::encodeDelayCode (c.fromDelay, c.fromInverted));
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.controls.frozen = true;
    rig.record = true;

    rig.run (24064, 256);
    const size_t change = rig.outLeft.size();
    rig.engine->setDelayCode (ov::encodeDelayCode (c.toDelay, c.toInverted));
    rig.run (4096, 256);

    auto aligned = [&rig] (int delay, bool inverted) {
        return [&rig, delay, inverted] (int64_t t) { return (inverted ? -1.0f : 1.0f) * rig.beforeAt (t, 0, delay); };
    };

    expectTwentyMillisecondFade (rig.outLeft, change, aligned (c.fromDelay, c.fromInverted), aligned (c.toDelay, c.toInverted));
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, DelayCrossfade,
                          ::testing::Values (DelayChangeCase { "Delay100To200", 100, false, 200, false },
                                             DelayChangeCase { "PolarityFlip", 100, false, 100, true },
                                             DelayChangeCase { "Delay300To7Inverted", 300, true, 7, false }),
                          enginetest::caseName);

TEST (AfterEngine, DelayChangeDuringACrossfadeWaitsForItToEnd)
{
    Rig rig (kRate, 256);
    rig.source = enginetest::sine (440.0, 0.5f, kRate);
    rig.engine->setDelayCode (ov::encodeDelayCode (100, false));
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.controls.frozen = true;
    rig.record = true;

    rig.run (24064, 256);
    const size_t change = rig.outLeft.size();
    rig.engine->setDelayCode (ov::encodeDelayCode (200, false));
    rig.cycle (256);
    rig.engine->setDelayCode (ov::encodeDelayCode (300, false)); // 256 samples into the first fade
    rig.run (4096, 256);

    auto aligned = [&rig] (int delay) { return [&rig, delay] (int64_t t) { return rig.beforeAt (t, 0, delay); }; };

    // The first fade ends after 960 samples; the next block (at 1024) starts the second.
    const size_t secondStart = change + 1024;
    EXPECT_LE (settledFrom (rig.outLeft, change, secondStart, aligned (200)), change + kFade + 2);
    const size_t settled = settledFrom (rig.outLeft, secondStart, rig.outLeft.size(), aligned (300));
    EXPECT_GE (settled - secondStart, (size_t) kFade - 2);
    EXPECT_LE (settled - secondStart, (size_t) kFade + 2);
}

//==============================================================================
// BEFORE removed while listening to ORIGINAL: the link drops, the output
// fades to PROCESSED in 20 ms (the held last BEFORE sample fading out), the
// gain glides to 0 dB with the same time constant, the compensation stays,
// and the history stands still.
TEST (AfterEngine, BeforeRemovedFadesToProcessedAndGlidesToZeroDecibels)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::sine (500.0, 0.3f, kRate);
    // Inverted by the chain (and not told to the engine) so that ORIGINAL and
    // PROCESSED differ: switching without a fade would jump by 0.6.
    rig.chain = { 0, enginetest::dbToGain (6.0), true, false };
    rig.engine->setWindowSeconds (3);
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.run (5 * 48000, 512);
    ASSERT_NEAR (rig.engine->appliedGainDb(), -6.0, 0.01);
    const int64_t entries = rig.engine->history().historyCount.load();

    rig.release();
    rig.record = true;
    rig.run (512 * 4, 512);
    EXPECT_EQ (rig.engine->linkStatus(), ov::kLinkNoBefore);

    // After 20 ms the output is PROCESSED: the AFTER input at the gain in use.
    for (size_t i = kFade + 2; i < rig.outLeft.size(); ++i)
    {
        const double ratio = rig.outLeft[i] / rig.inLeft[i];
        if (std::abs (rig.inLeft[i]) > 0.05f)
        {
            ASSERT_TRUE (ratio > 0.5 && ratio < 0.6) << i << " " << ratio; // −6 dB decaying toward 0 dB
        }
    }
    const float sineStep = 2.0f * 0.3f * (float) std::sin (std::numbers::pi * 500.0 / kRate);
    EXPECT_LT (largestStep (rig.outLeft, 0, 2 * kFade), 1.2f * sineStep);

    rig.run ((int64_t) (0.4 * kRate) - 512 * 4, 512);
    EXPECT_NEAR (rig.engine->appliedGainDb(), -6.0 * std::exp (-1.0), 0.1);

    rig.runSeconds (5.0);
    EXPECT_EQ (rig.engine->appliedGainDb(), 0.0);
    EXPECT_NEAR (rig.engine->compensationDb(), -6.0, 0.01);
    EXPECT_EQ (rig.engine->history().historyCount.load(), entries);
}

//==============================================================================
// A mono AFTER: the aligned BEFORE is the mean of both rings, both meters see
// L twice, and only channel 0 is written.
TEST (AfterEngine, MonoAfterHearsTheMidOfBeforeAndWritesOneChannel)
{
    Rig rig (kRate, 512);
    rig.source = [] (int64_t t, int c) { return c == 0 ? 0.25f * (float) std::sin (0.01 * (double) t) : 0.5f; };
    rig.channels = 1;
    rig.engine->setDelayCode (ov::encodeDelayCode (10, false));
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.record = true;
    rig.runSeconds (0.5);

    for (size_t t = 2000; t < rig.outLeft.size(); ++t)
        ASSERT_EQ (rig.outLeft[t], 0.5f * (rig.beforeAt ((int64_t) t, 0, 10) + rig.beforeAt ((int64_t) t, 1, 10))) << t;
    for (size_t t = 0; t < rig.outRight.size(); ++t)
        ASSERT_EQ (rig.outRight[t], 0.0f) << t; // the rig's unused second buffer stays as it was
}

//==============================================================================
// Delay codes beyond one second are clamped to one second, negative ones to
// 0; the polarity bit still counts.
struct CodeCase
{
    const char* name;
    int code;
    int delay;
    bool inverted;
};

void PrintTo (const CodeCase& c, std::ostream* os) { *os << c.name; }

class DelayCodeLimits : public ::testing::TestWithParam<CodeCase> {};

TEST_P (DelayCodeLimits, AreClampedToOneSecond)
{
    const auto& c = GetParam();
    constexpr double kLowRate = 16000.0;
    Rig rig (kLowRate, 256);
    rig.source = enginetest::noise (0.3f);
    rig.engine->setDelayCode (c.code);
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.record = true;
    rig.run (24000, 256);

    const float sign = c.inverted ? -1.0f : 1.0f;
    for (size_t t = 20000; t < rig.outLeft.size(); ++t)
        ASSERT_EQ (rig.outLeft[t], sign * rig.beforeAt ((int64_t) t, 0, c.delay)) << t;
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, DelayCodeLimits,
                          ::testing::Values (CodeCase { "OneSecond", 32000, 16000, false },
                                             CodeCase { "BeyondOneSecond", 2 * 20000 + 1, 16000, true },
                                             CodeCase { "Largest", INT_MAX, 16000, true },
                                             CodeCase { "Negative", -200, 0, false },
                                             CodeCase { "NegativeOdd", -7, 0, true },
                                             CodeCase { "Smallest", INT_MIN, 0, false }),
                          enginetest::caseName);
} // namespace afterenginetest
