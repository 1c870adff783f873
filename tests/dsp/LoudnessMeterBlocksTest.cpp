// The loudness meter fed as the plug-in feeds it: blocks of any length and
// two meters side by side (stereo, and every pair of a layout's channels),
// on every filter code (AVX, SSE2, plain loops), read as the same samples
// fed pair by pair or each meter alone; and bursts of NaN and infinity
// that must not stick in its filters. Its readings: LoudnessMeterTest.cpp.

#include <gtest/gtest.h>

#include "dsp/ChannelLayout.h"
#include "dsp/LayoutSignals.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/Signals.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using ov::LoudnessMeter;
using ov::KWeighting;

namespace
{
using FilterCode = KWeighting::Implementation;
constexpr FilterCode kFilterCodes[] = { FilterCode::fastest, FilterCode::baseline, FilterCode::portable };

const char* filterCodeName (FilterCode code)
{
    switch (code)
    {
        case FilterCode::fastest: return KWeighting::hasAvxKernels() ? "AVX" : "fastest (SSE2)";
        case FilterCode::baseline: return "SSE2";
        default: return "plain";
    }
}

// Every reading of two meters the same, bit for bit.
::testing::AssertionResult sameReadings (const LoudnessMeter& expected, const LoudnessMeter& actual)
{
    if (actual.momentaryLufs() == expected.momentaryLufs() && actual.shortTermLufs() == expected.shortTermLufs()
        && actual.integratedLufs() == expected.integratedLufs() && actual.newestBlockPower() == expected.newestBlockPower())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "momentary " << actual.momentaryLufs() << " vs " << expected.momentaryLufs()
                                         << ", short-term " << actual.shortTermLufs() << " vs " << expected.shortTermLufs()
                                         << ", integrated " << actual.integratedLufs() << " vs " << expected.integratedLufs()
                                         << ", block power " << actual.newestBlockPower() << " vs " << expected.newestBlockPower();
}
} // namespace

// A burst of NaN or infinity (a broken plug-in upstream) must not stick in
// the recursive filter: inside the meter those samples are silence, and
// once the burst has left the 3 s window the readings are those of the
// clean signal. A burst at the top of the double range overflows the
// filter state, which is cleared at the end of the block.
TEST (LoudnessMeter, RecoversFromNonFiniteBursts)
{
    constexpr double rate = 48000.0;
    const auto material = signals::programme (rate, 8.0, 77u);
    const size_t burstStart = 2 * 48000 + 1234, burstLength = 2400;
    // The 3 s window and the block in which the filter still remembered the burst.
    const size_t settled = burstStart + burstLength + 3 * 48000 + 3 * 4800;

    for (double value : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max() })
    {
        SCOPED_TRACE (value);
        LoudnessMeter broken, zeroed, clean;
        for (auto* m : { &broken, &zeroed, &clean })
            m->prepare (rate);

        for (size_t n = 0; n < material.size(); ++n)
        {
            const bool inBurst = n >= burstStart && n < burstStart + burstLength;
            broken.process (inBurst ? value : material.left[n], inBurst ? value : material.right[n]);
            zeroed.process (inBurst ? 0.0 : material.left[n], inBurst ? 0.0 : material.right[n]);
            clean.process (material.left[n], material.right[n]);

            ASSERT_FALSE (std::isnan (broken.momentaryLufs()) || std::isnan (broken.shortTermLufs())
                          || std::isnan (broken.integratedLufs()))
                << "sample " << n;
            if (! std::isfinite (value))
            {
                ASSERT_EQ (broken.shortTermLufs(), zeroed.shortTermLufs()) << "sample " << n;
                ASSERT_EQ (broken.integratedLufs(), zeroed.integratedLufs()) << "sample " << n;
            }
            if (n >= settled)
            {
                ASSERT_NEAR (broken.momentaryLufs(), clean.momentaryLufs(), 1e-9) << "sample " << n;
                ASSERT_NEAR (broken.shortTermLufs(), clean.shortTermLufs(), 1e-9) << "sample " << n;
            }
        }
        EXPECT_GT (broken.shortTermLufs(), -60.0);
    }
}

// Blocks of any length, across the 100 ms boundaries, give the readings of
// the same samples fed pair by pair, bit for bit, non-finite and
// out-of-range samples included, whichever code filters them (AVX where the
// processor has it, SSE2, plain loops).
TEST (LoudnessMeter, BlocksMatchSampleBySample)
{
    constexpr int kBlockLengths[] = { 1, 5, 64, 480, 4409, 4410, 4411, 4799, 4800, 4801, 10000 };

    for (double rate : { 44100.0, 48000.0 })
        for (auto code : kFilterCodes)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " " + filterCodeName (code));
            auto material = signals::programme (rate, 6.0, 4711u);
            material.left[20000] = std::numeric_limits<float>::quiet_NaN();
            material.right[20001] = -std::numeric_limits<float>::infinity();
            material.left[30000] = std::numeric_limits<float>::max();
            material.right[30000] = 5.0e-31f; // below 2^-100: flushed
            material.left[30001] = 1.0e-29f;  // above it: kept
            material.right[30002] = std::numeric_limits<float>::denorm_min();

            LoudnessMeter single, block;
            single.prepare (rate);
            block.prepare (rate, code);

            size_t start = 0;
            for (int b = 0; start < material.size(); ++b)
            {
                const size_t length = std::min<size_t> ((size_t) kBlockLengths[b % std::size (kBlockLengths)], material.size() - start);
                for (size_t n = start; n < start + length; ++n)
                    single.process (material.left[n], material.right[n]);
                block.process (material.left.data() + start, material.right.data() + start, (int) length);
                start += length;

                ASSERT_EQ (block.momentaryLufs(), single.momentaryLufs()) << "after sample " << start;
                ASSERT_EQ (block.shortTermLufs(), single.shortTermLufs()) << "after sample " << start;
                ASSERT_EQ (block.integratedLufs(), single.integratedLufs()) << "after sample " << start;
            }
            EXPECT_EQ (block.histogram(), single.histogram());
            EXPECT_GT (block.integratedLufs(), -40.0);
        }
}

// Two meters fed side by side (one pass over both filters, four channels
// in one vector when both take the fastest code and the processor has AVX)
// give each meter the readings of its own samples fed pair by pair, bit for
// bit; so do meters on other code, or not in step, which take separate
// passes. Block lengths cross the four-frame steps and the 100 ms boundaries.
struct SideBySideCase
{
    const char* name;
    FilterCode a, b;
    bool inStep;

    bool takesFourChannelKernel() const { return a == FilterCode::fastest && b == FilterCode::fastest && inStep; }
};

void PrintTo (const SideBySideCase& c, std::ostream* os) { *os << c.name; }

class LoudnessMeterSideBySide : public ::testing::TestWithParam<SideBySideCase>
{
};

TEST_P (LoudnessMeterSideBySide, MatchesEachFedAlone)
{
    const auto& c = GetParam();
    if (c.takesFourChannelKernel() && ! KWeighting::hasAvxKernels())
        GTEST_SKIP() << "no AVX here: the four-channel kernel is not tested";

    constexpr int kBlockLengths[] = { 1, 3, 4, 5, 64, 477, 4799, 4800, 4801, 10000 };
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " " + filterCodeName (c.a) + " with " + filterCodeName (c.b));
        auto a = signals::programme (rate, 6.0, 4711u);
        auto b = signals::programme (rate, 6.0, 815u);
        a.left[20000] = std::numeric_limits<float>::quiet_NaN();
        b.right[20001] = -std::numeric_limits<float>::infinity();
        b.left[30000] = std::numeric_limits<float>::max();
        a.right[30000] = 5.0e-31f; // below 2^-100: flushed
        b.left[30001] = 1.0e-29f;  // above it: kept
        a.right[30002] = std::numeric_limits<float>::denorm_min();

        LoudnessMeter aAlone, bAlone, aBeside, bBeside;
        aAlone.prepare (rate, FilterCode::portable);
        bAlone.prepare (rate, FilterCode::portable);
        aBeside.prepare (rate, c.a);
        bBeside.prepare (rate, c.b);
        if (! c.inStep)
            for (auto* m : { &bAlone, &bBeside })
                m->process (b.left.data(), b.right.data(), 100);

        size_t start = 0;
        for (int k = 0; start + 100 < a.size(); ++k)
        {
            const size_t length = std::min<size_t> ((size_t) kBlockLengths[k % std::size (kBlockLengths)], a.size() - 100 - start);
            for (size_t n = start; n < start + length; ++n)
            {
                aAlone.process (a.left[n], a.right[n]);
                bAlone.process (b.left[n + 100], b.right[n + 100]);
            }
            LoudnessMeter::processTwo (aBeside, a.left.data() + start, a.right.data() + start, bBeside,
                                       b.left.data() + start + 100, b.right.data() + start + 100, (int) length);
            start += length;

            ASSERT_TRUE (sameReadings (aAlone, aBeside)) << "a after sample " << start;
            ASSERT_TRUE (sameReadings (bAlone, bBeside)) << "b after sample " << start;
        }
        EXPECT_EQ (aBeside.histogram(), aAlone.histogram());
        EXPECT_GT (bBeside.integratedLufs(), -40.0);
    }
}

INSTANTIATE_TEST_SUITE_P (LoudnessMeter, LoudnessMeterSideBySide,
                          ::testing::Values (SideBySideCase { "FourChannelKernel", FilterCode::fastest, FilterCode::fastest, true },
                                             SideBySideCase { "FastestOutOfStep", FilterCode::fastest, FilterCode::fastest, false },
                                             SideBySideCase { "BaselineInStep", FilterCode::baseline, FilterCode::baseline, true },
                                             SideBySideCase { "FastestWithPlain", FilterCode::fastest, FilterCode::portable, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Two meters fed side by side (pair p of one beside pair p of the other,
// four channels in one vector with AVX) read what each reads fed alone on
// the plain code in blocks of its own, bit for bit; so do meters not in
// step, of different layouts or on other code, which fall back to
// separate passes. The non-finite and out-of-range samples sit in
// channels past the first pair.
struct LayoutSideBySideCase
{
    const char* name;
    ov::LayoutId a, b;
    FilterCode aCode, bCode;
    bool inStep;
};

void PrintTo (const LayoutSideBySideCase& c, std::ostream* os) { *os << c.name; }

class LoudnessLayoutSideBySide : public ::testing::TestWithParam<LayoutSideBySideCase>
{
};

TEST_P (LoudnessLayoutSideBySide, MatchesEachFedAlone)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int kBlockLengths[] = { 1, 3, 4, 5, 64, 477, 4799, 4800, 4801, 10000 };
    constexpr size_t kLead = 100; // b's head start when not in step

    auto a = signals::programme (ov::ChannelLayout::of (c.a), rate, 6.0, 4711u);
    auto b = signals::programme (ov::ChannelLayout::of (c.b), rate, 6.0, 815u);
    a.channels.back()[20000] = std::numeric_limits<float>::quiet_NaN();
    b.channels[2][20001] = -std::numeric_limits<float>::infinity();
    b.channels.back()[30000] = std::numeric_limits<float>::max();

    LoudnessMeter aAlone, bAlone, aBeside, bBeside;
    aAlone.prepare (rate, a.layout, FilterCode::portable);
    bAlone.prepare (rate, b.layout, FilterCode::portable);
    aBeside.prepare (rate, a.layout, c.aCode);
    bBeside.prepare (rate, b.layout, c.bCode);
    const size_t lead = c.inStep ? 0 : kLead;
    if (! c.inStep)
        for (auto* m : { &bAlone, &bBeside })
            m->process (b.from (0).data(), (int) kLead);

    size_t start = 0;
    for (int k = 0; start + kLead < a.size(); ++k)
    {
        const auto length = std::min ((size_t) kBlockLengths[k % std::size (kBlockLengths)], a.size() - kLead - start);
        aAlone.process (a.from (start).data(), (int) length);
        bAlone.process (b.from (start + lead).data(), (int) length);
        LoudnessMeter::processTwo (aBeside, a.from (start).data(), bBeside, b.from (start + lead).data(), (int) length);
        start += length;

        ASSERT_TRUE (sameReadings (aAlone, aBeside)) << "a after sample " << start;
        ASSERT_TRUE (sameReadings (bAlone, bBeside)) << "b after sample " << start;
    }
    EXPECT_EQ (aBeside.histogram(), aAlone.histogram());
    EXPECT_GT (aBeside.integratedLufs(), -40.0);
    EXPECT_GT (bBeside.integratedLufs(), -40.0);
}

INSTANTIATE_TEST_SUITE_P (
    LoudnessMeter, LoudnessLayoutSideBySide,
    ::testing::Values (
        LayoutSideBySideCase { "Surround51InStep", ov::LayoutId::surround51, ov::LayoutId::surround51, FilterCode::fastest, FilterCode::fastest, true },
        LayoutSideBySideCase { "Surround714InStep", ov::LayoutId::surround714, ov::LayoutId::surround714, FilterCode::fastest, FilterCode::fastest, true },
        LayoutSideBySideCase { "Surround714OutOfStep", ov::LayoutId::surround714, ov::LayoutId::surround714, FilterCode::fastest, FilterCode::fastest, false },
        LayoutSideBySideCase { "Surround51With71", ov::LayoutId::surround51, ov::LayoutId::surround71, FilterCode::fastest, FilterCode::fastest, true },
        LayoutSideBySideCase { "Surround70FastestWithPlain", ov::LayoutId::surround70, ov::LayoutId::surround70, FilterCode::fastest, FilterCode::portable, true }),
    [] (const auto& info) { return std::string (info.param.name); });
