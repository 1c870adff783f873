/*
 * Checks the complex FFT and the FFT-based correlation of two real signals against slow direct
 * sums in long double. Random inputs come from fixed seeds, so a failure repeats on the next run
 * with the same standard library. The transforms work in place, so the tests keep the input and
 * hand over copies wherever they need it afterwards. Neither direction divides by N, so a forward
 * and inverse pair returns N times the input. Correlation follows a fixed order: prepare a size,
 * load both signals, compute, then read lags.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "dsp/Fft.h"
#include "dsp/FftCorrelation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using Complex = std::complex<double>;
using FftImplementation = ov::Fft::Implementation;

constexpr FftImplementation kImplementations[] = { FftImplementation::fastest, FftImplementation::baseline, FftImplementation::portable };

// The result becomes part of generated test names, which googletest limits to letters, digits and
// underscores, so keep spaces and punctuation out of these strings.
const char* name (FftImplementation i)
{
    switch (i)
    {
        case FftImplementation::fastest: return "Fastest";
        case FftImplementation::baseline: return "Baseline";
        case FftImplementation::portable: return "Portable";
    }
    return "";
}

// Real and imaginary parts each lie in [-1, 1), which gives the |x| ≤ √2 that the error bound
// below relies on. The braces fix the drawing order, real part first.
std::vector<Complex> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<Complex> x ((size_t) n);
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

// Textbook DFT sum for one bin in long double; the roots of unity come from
// a table indexed by (k·t) mod N, so every angle is exact before its cosine.
class NaiveDft
{
public:
    // One table of n roots serves every bin. For n = 8, entry 2 has the angle -π/2 and holds -i.
    explicit NaiveDft (int n) : roots ((size_t) n)
    {
        for (int j = 0; j < n; ++j)
        {
            const long double angle = -2.0L * std::numbers::pi_v<long double> * j / n;
            roots[(size_t) j] = { std::cos (angle), std::sin (angle) };
        }
    }

    // Expects n samples in x and k from 0 to n - 1. The inverse conjugates the roots and leaves
    // out the 1/N factor, matching the unscaled inverse under test.
    Complex bin (const std::vector<Complex>& x, int k, bool inverse) const
    {
        const auto n = roots.size();
        std::complex<long double> sum = 0;
        // Adding k and wrapping replaces the product k·t: for n = 8 and k = 3 the index runs 0, 3,
        // 6, 1, 4, 7, 2, 5.
        for (size_t t = 0, index = 0; t < n; ++t, index = (index + (size_t) k) % n)
        {
            const auto w = inverse ? std::conj (roots[index]) : roots[index];
            sum += std::complex<long double> (x[t].real(), x[t].imag()) * w;
        }
        return { (double) sum.real(), (double) sum.imag() };
    }

private:
    std::vector<std::complex<long double>> roots;
};

// Every bin up to 2048 points; beyond, 64 of them (the edges, the middle and
// random ones), which a wrong twiddle or a misplaced output cannot all miss.
std::vector<int> binsToCheck (int n)
{
    std::vector<int> bins;
    // Each bin costs n terms, so checking them all grows with n²: about 4.2 million terms per
    // direction at 2048 points.
    if (n <= 2048)
    {
        for (int k = 0; k < n; ++k)
            bins.push_back (k);
        return bins;
    }
    // These ten fixed bins assume a large n; the small sizes have already returned above.
    bins = { 0, 1, 2, 3, n / 4, n / 2 - 1, n / 2, n / 2 + 1, n - 2, n - 1 };
    std::mt19937 rng ((unsigned) n);
    std::uniform_int_distribution<int> k (0, n - 1);
    // Adds 54 random bins, which may repeat each other or the fixed ones. Seeding with n keeps the
    // choice the same for each implementation at a given size.
    while (bins.size() < 64)
        bins.push_back (k (rng));
    return bins;
}

struct FftSizeCase
{
    FftImplementation implementation;
    int size;
};

// googletest finds this overload through the parameter's namespace and uses it to describe the
// case in failure output.
void PrintTo (const FftSizeCase& c, std::ostream* os) { *os << name (c.implementation) << ' ' << c.size << " points"; }

class FftAgainstDft : public ::testing::TestWithParam<FftSizeCase>
{
};

// Crosses the three implementations with twelve sizes, 36 cases in all. Each size is a power of
// two, and 1 is the case with no butterflies at all.
std::vector<FftSizeCase> allSizeCases()
{
    std::vector<FftSizeCase> cases;
    // Odd and even log2 N, below and above the point where the transform
    // recurses instead of going stage by stage, and the estimator's size.
    for (const auto implementation : kImplementations)
        for (const int n : { 1, 2, 4, 8, 16, 32, 64, 512, 2048, 4096, 8192, 65536 })
            cases.push_back ({ implementation, n });
    return cases;
}
} // namespace

TEST_P (FftAgainstDft, ForwardAndInverseMatchTheNaiveSums)
{
    const auto [implementation, n] = GetParam();
    const auto x = randomSignal (n, 1234u + (unsigned) n);
    const ov::Fft fft (n, implementation);
    ASSERT_EQ (fft.getSize(), n);
    const NaiveDft dft (n);

    // Rounding error of an N-point FFT grows like eps·log2 N·√N for these
    // inputs (|x| ≤ √2); these transforms stay below an eighth of this bound.
    const double tolerance = 1e-15 * std::sqrt ((double) n) * (std::log2 ((double) n) + 1.0);

    auto forward = x;
    fft.forward (forward.data());
    auto inverse = x;
    fft.inverse (inverse.data());

    double forwardError = 0.0, inverseError = 0.0;
    for (const int k : binsToCheck (n))
    {
        forwardError = std::max (forwardError, std::abs (forward[(size_t) k] - dft.bin (x, k, false)));
        inverseError = std::max (inverseError, std::abs (inverse[(size_t) k] - dft.bin (x, k, true)));
    }
    // The bound is about 4.4e-12 at 65536 points (256 · 17 · 1e-15). At one point the logarithm is
    // 0, and the added 1.0 keeps the bound above zero so that this strict comparison can pass.
    EXPECT_LT (forwardError, tolerance);
    EXPECT_LT (inverseError, tolerance);
}

// Builds names such as Fastest65536Points. Implementation and size together make each one unique,
// which googletest requires.
INSTANTIATE_TEST_SUITE_P (Sizes, FftAgainstDft, ::testing::ValuesIn (allSizeCases()),
                          [] (const auto& info) { return std::string (name (info.param.implementation)) + std::to_string (info.param.size) + "Points"; });

TEST (Fft, BitReversedTransformsAreTheNaturalOnesWithoutTheReordering)
{
    for (const auto implementation : kImplementations)
        for (const int n : { 2, 8, 16, 32, 4096, 65536 })
        {
            SCOPED_TRACE (std::string (name (implementation)) + " " + std::to_string (n));
            const ov::Fft fft (n, implementation);
            const auto x = randomSignal (n, 99u);

            auto natural = x;
            fft.forward (natural.data());
            auto scrambled = x;
            fft.forwardToBitReversed (scrambled.data());

            // The comparison is exact, without a tolerance: both forward calls must do the same
            // arithmetic and differ only in where results land. For n = 8, natural bin 1 must sit
            // at scrambled index 4. It has to come before the inverses, which overwrite both
            // arrays.
            int misplaced = 0;
            for (int k = 0; k < n; ++k)
                misplaced += scrambled[(size_t) fft.bitReverse (k)] != natural[(size_t) k];
            EXPECT_EQ (misplaced, 0);

            // And back to N·x, from either order.
            fft.inverseFromBitReversed (scrambled.data());
            fft.inverse (natural.data());
            double error = 0.0;
            for (int t = 0; t < n; ++t)
            {
                error = std::max (error, std::abs (scrambled[(size_t) t] / (double) n - x[(size_t) t]));
                error = std::max (error, std::abs (natural[(size_t) t] / (double) n - x[(size_t) t]));
            }
            EXPECT_LT (error, 1e-14);
        }
}

TEST (Fft, BitReversalMovesEveryPointToItsReversedIndex)
{
    // Eight points use three index bits, so 001 becomes 100 and 110 becomes 011. 65536 points use
    // sixteen, which turns 0x1234 into 0x2c48.
    EXPECT_EQ (ov::Fft (8).bitReverse (1), 4);
    EXPECT_EQ (ov::Fft (8).bitReverse (6), 3);
    EXPECT_EQ (ov::Fft (65536).bitReverse (1), 32768);
    EXPECT_EQ (ov::Fft (65536).bitReverse (0x1234), 0x2c48);

    // Below and above the size where whole tiles are swapped.
    for (const int n : { 1, 2, 8, 16, 32, 1024, 65536 })
    {
        const ov::Fft fft (n);
        // Each point carries its own index in both parts, so a lost, doubled or half-moved point
        // shows up as a mismatch.
        std::vector<Complex> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = { (double) i, -(double) i };
        fft.bitReversePermute (x.data());

        int wrong = 0;
        for (int i = 0; i < n; ++i)
            wrong += x[(size_t) fft.bitReverse (i)] != Complex ((double) i, -(double) i);
        EXPECT_EQ (wrong, 0) << n;
    }
}

TEST (Fft, ToneLandsInItsBinAtTheEstimatorSize)
{
    // e^(2πi·k0·t/N) → N·δ[k − k0], in every bin.
    constexpr int n = 65536, k0 = 12345;
    // Reducing k0·t modulo n keeps the angle below one turn, so its rounding error does not grow
    // with t. At t = 6 the product 74070 becomes 8534.
    std::vector<Complex> tone ((size_t) n);
    for (int t = 0; t < n; ++t)
        tone[(size_t) t] = std::polar (1.0, 2.0 * std::numbers::pi * (double) (((long long) k0 * t) % n) / n);

    for (const auto implementation : kImplementations)
    {
        auto x = tone;
        ov::Fft (n, implementation).forward (x.data());

        double leakage = 0.0;
        for (int k = 0; k < n; ++k)
            if (k != k0)
                leakage = std::max (leakage, std::abs (x[(size_t) k]));
        EXPECT_NEAR (x[(size_t) k0].real(), (double) n, 1e-9) << name (implementation);
        EXPECT_NEAR (x[(size_t) k0].imag(), 0.0, 1e-9) << name (implementation);
        EXPECT_LT (leakage, 1e-9) << name (implementation);
    }
}

TEST (Fft, ImplementationsAgreeToRounding)
{
    constexpr int n = 65536;
    const auto x = randomSignal (n, 5u);
    // The portable code is the yardstick here; its own correctness rests on the comparison with
    // the direct sums above.
    auto reference = x;
    ov::Fft (n, FftImplementation::portable).forward (reference.data());

    for (const auto implementation : { FftImplementation::fastest, FftImplementation::baseline })
    {
        auto y = x;
        ov::Fft (n, implementation).forward (y.data());
        double error = 0.0;
        for (int k = 0; k < n; ++k)
            error = std::max (error, std::abs (y[(size_t) k] - reference[(size_t) k]));
        EXPECT_LT (error, 1e-11) << name (implementation);
    }
}

TEST (Fft, TransformsAllocateNothing)
{
    constexpr int n = 65536;
    auto x = randomSignal (n, 3u);
    for (const auto implementation : kImplementations)
    {
        const ov::Fft fft (n, implementation);
        // The scope opens after the FFT object is built, so whatever its constructor allocates is
        // not counted.
        const testing_support::AllocationScope scope;
        fft.forward (x.data());
        fft.inverse (x.data());
        // This leaves the data in bit-reversed order, so the matching inverse must follow. The
        // buffer is reused throughout and grows by N with each pair, six pairs in all, about 2^96,
        // still well within double range.
        fft.forwardToBitReversed (x.data());
        fft.inverseFromBitReversed (x.data());
        EXPECT_EQ (scope.allocations(), 0) << name (implementation);
    }
}

// --- Correlation of two real signals ----------------------------------------

namespace
{
std::vector<double> randomReal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> g (0.0, 1.0);
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
        v = g (rng);
    return x;
}

// r(τ) = Σ_t b[t]·a[(t + τ) mod N], summed in long double.
double directCorrelation (const std::vector<double>& b, const std::vector<double>& a, int lag)
{
    // Both signals must have this same length, and it must not be zero. Since % keeps the sign of
    // a negative operand, the index below is wrapped twice: for n = 4, t = 0 and lag -1 it goes
    // from -1 to 3.
    const int n = (int) b.size();
    long double sum = 0;
    for (int t = 0; t < n; ++t)
        sum += (long double) b[(size_t) t] * a[(size_t) (((t + lag) % n + n) % n)];
    return (double) sum;
}

// Packs both real signals into one complex buffer, b in the real parts and a in the imaginary
// parts. Call it after prepare, with signals of the prepared size, and before compute.
void load (ov::FftCorrelation& correlation, const std::vector<double>& b, const std::vector<double>& a)
{
    auto* const z = correlation.signals();
    for (size_t t = 0; t < b.size(); ++t)
        z[t] = { b[t], a[t] };
}
} // namespace

TEST (FftCorrelation, MatchesTheDirectSumsAtEveryLag)
{
    for (const int n : { 4, 8, 16, 32, 64, 1024 })
    {
        ov::FftCorrelation correlation;
        correlation.prepare (n);
        ASSERT_EQ (correlation.getSize(), n);
        // Different seeds keep the two signals unrelated, so swapping them, which mirrors the
        // lags, would not go unnoticed.
        const auto b = randomReal (n, 10u + (unsigned) n), a = randomReal (n, 20u + (unsigned) n);
        load (correlation, b, a);
        correlation.compute();

        // |r| is about √N here; the transforms add eps·log2 N·√N or so.
        const double tolerance = 1e-14 * n;
        double error = 0.0;
        // Covers both signs, so each nonzero lag is also read through its negative alias: -1 must
        // give the same value as n - 1.
        for (int lag = -(n - 1); lag < n; ++lag)
            error = std::max (error, std::abs (correlation.at (lag) - directCorrelation (b, a, lag)));
        EXPECT_LT (error, tolerance) << n;
    }
}

TEST (FftCorrelation, ZeroPaddedSignalsGiveTheLinearCorrelation)
{
    // The estimator's use: 18000 points in 65536, with a delay of 123 and an
    // inverted copy, read at positive and negative lags.
    constexpr int n = 65536, count = 18000, delay = 123;
    const auto source = randomReal (count + delay, 7u);
    // The zeros keep the circular sum from wrapping: lags up to ±17999 need at least 35999 points,
    // and 65536 leaves room.
    std::vector<double> b ((size_t) n, 0.0), a ((size_t) n, 0.0);
    for (int t = 0; t < count; ++t)
    {
        b[(size_t) t] = source[(size_t) (t + delay)];
        a[(size_t) t] = -0.5 * source[(size_t) t];
    }

    ov::FftCorrelation correlation;
    correlation.prepare (n);
    load (correlation, b, a);
    {
        // Only compute has to run without allocating; prepare and load stay outside the count.
        const testing_support::AllocationScope scope;
        correlation.compute();
        EXPECT_EQ (scope.allocations(), 0);
    }

    double error = 0.0;
    // The lags surround the peak at 123, reach the last one-sample overlaps at ±17999, and include
    // ±n/2, which name the same slot and have no overlap, so the exact sum there is zero.
    for (const int lag : { 0, 1, 2, 3, 122, 123, 124, 5000, count - 1, -1, -2, -delay, -(count - 1), n / 2, -n / 2 })
        error = std::max (error, std::abs (correlation.at (lag) - directCorrelation (b, a, lag)));
    EXPECT_LT (error, 1e-9);

    // The peak: AFTER is BEFORE 123 points later, halved and inverted.
    double overlapEnergy = 0.0;
    // At lag 123 the product pairs b[t] with a[t + 123] = -0.5 · b[t]. That holds for t below
    // count - delay; beyond it a is padding and adds nothing.
    for (int t = 0; t < count - delay; ++t)
        overlapEnergy += b[(size_t) t] * b[(size_t) t];
    EXPECT_NEAR (correlation.at (delay), -0.5 * overlapEnergy, 1e-8);
}
