/*
 * Runs the delay estimator on synthetic pairs of before and after signals and checks the lag,
 * polarity, score and flags it returns. Material is generated from a fixed seed, cut into a
 * capture whose after side trails by a known delay, and passed to estimateDelay with its length
 * and the largest lag wanted. An estimator has to be prepared for a sample rate first, since that
 * sets the lengths it accepts. Runs without a usable lag return -1, with a flag telling silence
 * and wrong order apart from the rest. Several tests reuse one estimator for many runs, so they
 * also show that no run spoils the next.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "DelaySignals.h"
#include "dsp/DelayEstimator.h"

#if defined(__SSE2__) || defined(_M_X64)
    #include <xmmintrin.h>
#endif

#include <cmath>
#include <limits>
#include <string>
#include <utility>


namespace
{
// One sample rate with the sizes prepare() must derive from it. The lengths are full-rate samples:
// three seconds of capture, one second, and a fifth of a second of lead.
struct SizeCase
{
    double rate;
    // In the table the decimation equals rate / 6000 rounded to the nearest whole number: 44100 /
    // 6000 = 7.35 gives 7, 22050 / 6000 = 3.675 gives 4.
    int decimation, maxSamples, rateSamples, maxLeadSamples, fftSize;
};

// Builds a test name, in which GoogleTest accepts only letters, digits and underscores. The sign
// therefore becomes a word: -44100.0 gives "Minus44100Hz", which also keeps it distinct from
// "44100Hz".
std::string rateName (double rate)
{
    // Has to come before the cast below, because converting NaN to an integer is undefined.
    if (std::isnan (rate))
        return "NotANumber";
    return (rate < 0.0 ? "Minus" : "") + std::to_string ((long) std::abs (rate)) + "Hz";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SizeCase. Without it a failure would show the parameter as raw bytes.
void PrintTo (const SizeCase& c, std::ostream* os) { *os << rateName (c.rate); }

class DelayEstimatorSizes : public ::testing::TestWithParam<SizeCase>
{
};
} // namespace

TEST_P (DelayEstimatorSizes, FollowTheSampleRate)
{
    const auto c = GetParam();
    ov::DelayEstimator e;
    e.prepare (c.rate);
    EXPECT_EQ (e.getDecimation(), c.decimation);
    EXPECT_EQ (e.getMaxSamples(), c.maxSamples);
    EXPECT_EQ (e.getRateSamples(), c.rateSamples);
    EXPECT_EQ (e.getMaxLeadSamples(), c.maxLeadSamples);
    // The tightest row is 22050 Hz: 66150 / 4 = 16537 decimated samples need 2 * 16537 + 2 = 33076
    // points, just more than 32768, so the next power of two is expected there too.
    EXPECT_EQ (e.getFftSize(), c.fftSize);
    // The transform must hold the linear correlation of a full capture.
    EXPECT_GE (e.getFftSize(), 2 * (e.getMaxSamples() / e.getDecimation()) + 2);
}

INSTANTIATE_TEST_SUITE_P (Rates, DelayEstimatorSizes,
                          ::testing::Values (SizeCase { 48000.0, 8, 144000, 48000, 9600, 65536 },
                                             SizeCase { 44100.0, 7, 132300, 44100, 8820, 65536 },
                                             SizeCase { 96000.0, 16, 288000, 96000, 19200, 65536 },
                                             SizeCase { 192000.0, 32, 576000, 192000, 38400, 65536 },
                                             SizeCase { 22050.0, 4, 66150, 22050, 4410, 65536 },
                                             SizeCase { 8000.0, 1, 24000, 8000, 1600, 65536 },
                                             // Unusable rates fall back to 48 kHz.
                                             SizeCase { 0.0, 8, 144000, 48000, 9600, 65536 },
                                             SizeCase { -44100.0, 8, 144000, 48000, 9600, 65536 },
                                             SizeCase { std::numeric_limits<double>::quiet_NaN(), 8, 144000, 48000, 9600, 65536 }),
                          [] (const auto& info) { return rateName (info.param.rate); });

// An estimator that was never prepared reports the 48 kHz figures but accepts no capture, as its
// maximum length is 0.
TEST (DelayEstimator, BeforePrepareNothingIsAnalysed)
{
    ov::DelayEstimator e;
    EXPECT_EQ (e.getDecimation(), 8);
    EXPECT_EQ (e.getMaxSamples(), 0);
    EXPECT_EQ (e.getRateSamples(), 48000);
    EXPECT_EQ (e.getMaxLeadSamples(), 9600);

    // The same signal goes in on both sides. Any real analysis would find a perfect match at lag
    // 0, so -1 shows that none took place.
    const auto x = delaytest::makeMaterial (delaytest::Material::filteredNoise, 144000, 48000.0, 1);
    const auto r = e.estimateDelay (x.data(), x.data(), 144000, 48000);
    EXPECT_EQ (r.lag, -1);
    EXPECT_FALSE (r.silent || r.orderWrong || r.inverted);
}

// --- Delays found to the sample ---------------------------------------------

namespace
{
// One chain to be recognised: the delay is in samples at the given rate, and inverted means that
// the after side has its polarity flipped.
struct DelayCase
{
    double rate;
    delaytest::Material material;
    int delay;
    bool inverted;
    // Must exceed one second by at least the delay, or the lag lies outside the search. Two
    // seconds at 48 kHz leave 96000 - 48000 = 48000 lags, enough for 47999.
    double seconds = 3.0; // capture length
};

// The length is written in milliseconds because a test name may not contain the point of "1.5". A
// case ends, for example, in "_48000Hz_64_Inverted_3000ms".
std::string caseName (const DelayCase& c)
{
    return std::string (delaytest::name (c.material)) + "_" + std::to_string ((int) c.rate) + "Hz_"
           + std::to_string (c.delay) + (c.inverted ? "_Inverted" : "") + "_" + std::to_string ((int) (c.seconds * 1000)) + "ms";
}

void PrintTo (const DelayCase& c, std::ostream* os) { *os << caseName (c); }

class DelayEstimatorFindsDelay : public ::testing::TestWithParam<DelayCase>
{
};
} // namespace

TEST_P (DelayEstimatorFindsDelay, ExactlyWithItsPolarity)
{
    const auto c = GetParam();
    ov::DelayEstimator e;
    e.prepare (c.rate);

    const int n = (int) (c.seconds * c.rate);
    // The delay is added to the length so that two windows of n samples, set that far apart, both
    // fit. It also shifts the seed, so different delays get different but repeatable noise.
    const auto source = delaytest::makeMaterial (c.material, n + c.delay, c.rate, 42u + (unsigned) c.delay);
    // The sign of the gain carries the polarity. Its size of 0.7 makes the two sides differ in
    // level, which must not lower the score.
    const auto capture = delaytest::makeCapture (source, n, c.delay, c.inverted ? -0.7 : 0.7);

    const auto r = e.estimateDelay (capture.before.data(), capture.after.data(), n, e.getRateSamples());
    // Delays such as 1, 7 and 47999 are not multiples of the decimation of 8 at 48 kHz, so a lag
    // counted in whole decimated steps could not pass.
    EXPECT_EQ (r.lag, c.delay);
    EXPECT_EQ (r.inverted, c.inverted);
    // Holds for inverted chains as well: the score is positive for either polarity, and only the
    // inverted flag tells them apart.
    EXPECT_GT (r.score, 0.999);
    // The small margin allows for rounding, which can lift a normalised correlation slightly over
    // 1.
    EXPECT_LE (r.score, 1.0 + 1e-9);
    EXPECT_FALSE (r.silent);
    EXPECT_FALSE (r.orderWrong);
}

// Each rate includes a delay one sample short of a second (47999, 44099, 95999), next to the
// largest lag the test asks for.
INSTANTIATE_TEST_SUITE_P (
    Chains, DelayEstimatorFindsDelay,
    ::testing::Values (DelayCase { 48000.0, delaytest::Material::envelopedNoise, 0, false },
                       DelayCase { 48000.0, delaytest::Material::envelopedNoise, 1, false },
                       DelayCase { 48000.0, delaytest::Material::envelopedNoise, 480, false },
                       DelayCase { 48000.0, delaytest::Material::envelopedNoise, 4800, false },
                       DelayCase { 48000.0, delaytest::Material::envelopedNoise, 47999, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 0, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 1, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 7, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 480, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 4800, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 47999, false },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 64, true },
                       DelayCase { 48000.0, delaytest::Material::envelopedNoise, 4800, true },
                       // The first run after start sees two seconds of capture.
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 64, false, 2.0 },
                       DelayCase { 48000.0, delaytest::Material::filteredNoise, 47999, true, 2.0 },
                       DelayCase { 48000.0, delaytest::Material::envelopedNoise, 1000, false, 1.5 },
                       DelayCase { 44100.0, delaytest::Material::filteredNoise, 441, false },
                       DelayCase { 44100.0, delaytest::Material::envelopedNoise, 44099, true },
                       DelayCase { 96000.0, delaytest::Material::filteredNoise, 1, false },
                       DelayCase { 96000.0, delaytest::Material::envelopedNoise, 9600, false },
                       DelayCase { 96000.0, delaytest::Material::filteredNoise, 95999, true }),
    [] (const auto& info) { return caseName (info.param); });

// --- Runs that must not report a lag -----------------------------------------

namespace
{
// Gives each test its own estimator, ready for up to 144000 samples, which is the n most tests
// below use.
ov::DelayEstimator preparedAt48k()
{
    ov::DelayEstimator e;
    e.prepare (48000.0);
    return e;
}

// Works on its own copy, so the vector passed in by a caller stays unchanged.
std::vector<float> scaled (std::vector<float> x, double gain)
{
    for (auto& v : x)
        v = (float) (v * gain);
    return x;
}
} // namespace

TEST (DelayEstimator, SilenceOnEitherSideIsSilent)
{
    auto e = preparedAt48k();
    constexpr int n = 144000;
    const auto noise = delaytest::makeMaterial (delaytest::Material::envelopedNoise, n, 48000.0, 3);
    const std::vector<float> zeros ((size_t) n, 0.0f);
    // Mean square 1e-8 (−80 dBFS) is under the floor, 1e-6 (−60 dBFS) is not.
    auto flat = [] (double level) { return std::vector<float> ((size_t) n, (float) level); };

    // Pointers avoid copying vectors of 144000 samples. The pairs cover silence after, before and
    // on both sides, since one silent side is enough.
    const std::pair<const std::vector<float>*, const std::vector<float>*> silentPairs[] = {
        { &noise, &zeros }, { &zeros, &noise }, { &zeros, &zeros }
    };
    for (const auto& [before, after] : silentPairs)
    {
        const auto r = e.estimateDelay (before->data(), after->data(), n, 48000);
        EXPECT_TRUE (r.silent);
        EXPECT_EQ (r.lag, -1);
    }

    // A constant level has its own square as mean square: 1e-4 gives 1e-8. The noise on the other
    // side is loud, so this side alone decides the flag.
    const auto quiet = flat (1.0e-4);
    EXPECT_TRUE (e.estimateDelay (noise.data(), quiet.data(), n, 48000).silent);
    const auto audible = flat (1.0e-3);
    EXPECT_FALSE (e.estimateDelay (noise.data(), audible.data(), n, 48000).silent);
}

// Guards the range just over the silence floor: −55 dBFS is a mean square of about 3.2e-6, and a
// level of 1e-6 already counts as audible.
TEST (DelayEstimator, QuietButAudibleChainIsStillMeasured)
{
    auto e = preparedAt48k();
    constexpr int n = 144000, delay = 300;
    // About −55 dBFS RMS on both sides.
    const auto source = scaled (delaytest::makeMaterial (delaytest::Material::filteredNoise, n + delay, 48000.0, 5), 0.01);
    const auto c = delaytest::makeCapture (source, n, delay, 1.0);
    const auto r = e.estimateDelay (c.before.data(), c.after.data(), n, 48000);
    EXPECT_FALSE (r.silent);
    EXPECT_EQ (r.lag, delay);
}

TEST (DelayEstimator, AfterLeadingBeforeIsOrderWrong)
{
    auto e = preparedAt48k();
    constexpr int n = 144000;

    // A lead of the after side in samples, and whether it is short enough to be recognised. The
    // limit at 48 kHz is 9600 samples, so 9000 is reported and 14400, or 0.3 s, is not.
    struct Lead
    {
        int samples;
        bool orderWrong;
    };
    // Leads up to 0.2 s are examined; a longer lead is just "no lag".
    for (const auto lead : { Lead { 64, true }, Lead { 480, true }, Lead { 9000, true }, Lead { 14400, false } })
    {
        const auto source = delaytest::makeMaterial (delaytest::Material::filteredNoise, n + lead.samples, 48000.0, 9);
        auto c = delaytest::makeCapture (source, n, lead.samples, 1.0);
        // The capture is made with the after side trailing. Exchanging the sides turns that delay
        // into a lead of the same length.
        std::swap (c.before, c.after);
        const auto r = e.estimateDelay (c.before.data(), c.after.data(), n, 48000);
        EXPECT_EQ (r.orderWrong, lead.orderWrong) << "lead " << lead.samples;
        EXPECT_EQ (r.lag, -1) << "lead " << lead.samples;
        EXPECT_FALSE (r.silent);
    }
}

TEST (DelayEstimator, NoLagWithoutACorrelationWorthTheName)
{
    auto e = preparedAt48k();
    constexpr int n = 144000;
    // Same kind of material but different seeds, so the two sides are alike in character yet have
    // no common signal.
    const auto a = delaytest::makeMaterial (delaytest::Material::envelopedNoise, n, 48000.0, 11);
    const auto b = delaytest::makeMaterial (delaytest::Material::envelopedNoise, n, 48000.0, 12);

    const auto unrelated = e.estimateDelay (a.data(), b.data(), n, 48000);
    EXPECT_EQ (unrelated.lag, -1);
    EXPECT_FALSE (unrelated.orderWrong || unrelated.silent);

    // Longer than the one second searched.
    const auto source = delaytest::makeMaterial (delaytest::Material::filteredNoise, n + 48500, 48000.0, 13);
    const auto tooLong = delaytest::makeCapture (source, n, 48500, 1.0);
    EXPECT_EQ (e.estimateDelay (tooLong.before.data(), tooLong.after.data(), n, 48000).lag, -1);

    // Beyond the caller's maximum lag.
    const auto beyond = delaytest::makeCapture (source, n, 4800, 1.0);
    // The maximum lag is inclusive: the same delay of 4800 is missed with a limit of 1000 and
    // found with a limit of exactly 4800.
    EXPECT_EQ (e.estimateDelay (beyond.before.data(), beyond.after.data(), n, 1000).lag, -1);
    EXPECT_EQ (e.estimateDelay (beyond.before.data(), beyond.after.data(), n, 4800).lag, 4800);
}

TEST (DelayEstimator, UnusableLengthsReturnNothing)
{
    auto e = preparedAt48k();
    const auto source = delaytest::makeMaterial (delaytest::Material::filteredNoise, 150000, 48000.0, 17);
    // Longer than the longest length tried below, so the pointers stay valid for all of them even
    // if a length were not turned away.
    const auto c = delaytest::makeCapture (source, 145000, 10, 1.0);

    // The edges are 47999, one sample short of a second, and 144001, one sample over the
    // three-second maximum. Zero and a negative length must be refused as well.
    for (const int n : { 0, -5, 15, 47999, 144001, 145000 })
    {
        const auto r = e.estimateDelay (c.before.data(), c.after.data(), n, 48000);
        EXPECT_EQ (r.lag, -1) << n;
        EXPECT_FALSE (r.silent || r.orderWrong) << n;
    }
    // Lags are searched only as far as the capture exceeds one second.
    EXPECT_EQ (e.estimateDelay (c.before.data(), c.after.data(), 48000, 48000).lag, 0);
    // With 48000 samples lag 0 is the only candidate, so the delay of 10 is out of reach. Ten
    // samples more extend the search to lag 10, its last one.
    EXPECT_EQ (e.estimateDelay (c.before.data(), c.after.data(), 48010, 48000).lag, 10);
}

TEST (DelayEstimator, NonFiniteSamplesGiveNoLag)
{
    auto e = preparedAt48k();
    constexpr int n = 144000;
    const auto source = delaytest::makeMaterial (delaytest::Material::filteredNoise, n + 64, 48000.0, 19);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto c = delaytest::makeCapture (source, n, 64, 1.0);
        // A single bad sample in one side is enough to make the whole run give no lag.
        c.after[100000] = bad;
        const auto r = e.estimateDelay (c.before.data(), c.after.data(), n, 48000);
        EXPECT_EQ (r.lag, -1);
        EXPECT_FALSE (r.orderWrong);
    }
    // The next run, on clean material, is not affected.
    const auto clean = delaytest::makeCapture (source, n, 64, 1.0);
    // Uses the same estimator as the bad runs, so a NaN or infinity left in its working state
    // would show here.
    EXPECT_EQ (e.estimateDelay (clean.before.data(), clean.after.data(), n, 48000).lag, 64);
}

TEST (DelayEstimator, PreparingForANewRateResizes)
{
    ov::DelayEstimator e;
    e.prepare (44100.0);
    e.prepare (96000.0);
    // Three seconds at 96 kHz. The first prepare allowed only 132300 samples, so a lag comes back
    // only if the second one replaced those sizes.
    constexpr int n = 288000, delay = 2000;
    const auto source = delaytest::makeMaterial (delaytest::Material::envelopedNoise, n + delay, 96000.0, 23);
    const auto c = delaytest::makeCapture (source, n, delay, 0.5);
    EXPECT_EQ (e.estimateDelay (c.before.data(), c.after.data(), n, e.getRateSamples()).lag, delay);
}

TEST (DelayEstimator, NoRunAllocates)
{
    auto e = preparedAt48k();
    constexpr int n = 144000;
    const auto source = delaytest::makeMaterial (delaytest::Material::filteredNoise, n + 480, 48000.0, 29);
    const auto found = delaytest::makeCapture (source, n, 480, 1.0);
    auto leading = found;
    std::swap (leading.before, leading.after);
    const auto unrelated = delaytest::makeMaterial (delaytest::Material::filteredNoise, n, 48000.0, 31);
    // All vectors are built before the counting scope opens; made any later, their own storage
    // could count against the runs.
    const std::vector<float> zeros ((size_t) n, 0.0f);

    // Every way out of a run: a lag, order wrong, no lag, silence.
    const testing_support::AllocationScope scope;
    EXPECT_EQ (e.estimateDelay (found.before.data(), found.after.data(), n, 48000).lag, 480);
    EXPECT_TRUE (e.estimateDelay (leading.before.data(), leading.after.data(), n, 48000).orderWrong);
    EXPECT_EQ (e.estimateDelay (found.before.data(), unrelated.data(), n, 48000).lag, -1);
    EXPECT_TRUE (e.estimateDelay (found.before.data(), zeros.data(), n, 48000).silent);
    EXPECT_EQ (scope.allocations(), 0);
}

TEST (DelayEstimator, SubnormalSamplesAreHarmlessAndTheThreadStateIsKept)
{
    // A chain of 300 samples whose last two seconds fade into the subnormal
    // range: the first second still carries the delay.
    auto e = preparedAt48k();
    // Three seconds, of which the fade below leaves only the first at normal level. The factor
    // 1e-39 is under the smallest normal float, about 1.18e-38, so samples of ordinary size become
    // subnormal.
    constexpr int n = 144000, delay = 300;
    auto source = delaytest::makeMaterial (delaytest::Material::filteredNoise, n + delay, 48000.0, 37);
    for (size_t t = 48000; t < source.size(); ++t)
        source[t] *= 1.0e-39f;
    const auto c = delaytest::makeCapture (source, n, delay, -1.0);
    // Checks the premise: if the faded samples had been flushed to zero, the test would prove
    // nothing. A failure here returns before the control register is touched.
    ASSERT_EQ (std::fpclassify (c.after[100000]), FP_SUBNORMAL);

#if defined(__SSE2__) || defined(_M_X64)
    // The run sets its own flushing of subnormals and hands the thread back as it found it.
    const unsigned original = _mm_getcsr();
    // The two bits are flush-to-zero (0x8000) and denormals-are-zero (0x0040). The run is tried
    // with both off and both on, and must find the same lag.
    for (const unsigned flush : { 0x0000u, 0x8040u })
    {
        _mm_setcsr ((original & ~0x8040u) | flush);
        const auto r = e.estimateDelay (c.before.data(), c.after.data(), n, 48000);
        // Compares the whole register, which also holds the sticky exception flags, so a run that
        // restored only the two flushing bits could fail.
        EXPECT_EQ (_mm_getcsr(), (original & ~0x8040u) | flush);
        EXPECT_EQ (r.lag, delay);
        EXPECT_TRUE (r.inverted);
    }
    // Later tests on this thread get back the mode they would have had without this one.
    _mm_setcsr (original);
#else
    // Without SSE there is no such register to compare, so only the result is checked.
    const auto r = e.estimateDelay (c.before.data(), c.after.data(), n, 48000);
    EXPECT_EQ (r.lag, delay);
    EXPECT_TRUE (r.inverted);
#endif
}
