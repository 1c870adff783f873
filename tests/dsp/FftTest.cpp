#include <gtest/gtest.h>

#include "dsp/Fft.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// Textbook O(N²) DFT in long double; the roots of unity come from a table
// indexed by (k·t) mod N, so every angle is exact before its cosine.
std::vector<Complex> naiveDft (const std::vector<Complex>& x, bool inverse)
{
    using LongComplex = std::complex<long double>;
    const auto n = x.size();

    std::vector<LongComplex> roots (n);
    for (size_t j = 0; j < n; ++j)
    {
        const long double angle = (inverse ? 2.0L : -2.0L) * std::numbers::pi_v<long double> * (long double) j / (long double) n;
        roots[j] = { std::cos (angle), std::sin (angle) };
    }

    std::vector<Complex> y (n);
    for (size_t k = 0; k < n; ++k)
    {
        LongComplex sum = 0;
        for (size_t t = 0; t < n; ++t)
            sum += LongComplex (x[t].real(), x[t].imag()) * roots[(k * t) % n];
        y[k] = { (double) sum.real(), (double) sum.imag() };
    }
    return y;
}

std::vector<Complex> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<Complex> x ((size_t) n);
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

double maxError (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double e = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max (e, std::abs (a[i] - b[i]));
    return e;
}

class FftAgainstDft : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (FftAgainstDft, ForwardAndInverseMatchTheNaiveSums)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 1234u + (unsigned) n);
    ov::Fft fft (n);
    ASSERT_EQ (fft.getSize(), n);

    // Round-off of an N-point radix-2 transform grows like log2 N · eps · √N · |x|.
    const double tolerance = 1e-13 * std::sqrt ((double) n) * (std::log2 ((double) n) + 1.0);

    auto forward = x;
    fft.forward (forward.data());
    EXPECT_LT (maxError (forward, naiveDft (x, false)), tolerance);

    auto inverse = x;
    fft.inverse (inverse.data());
    EXPECT_LT (maxError (inverse, naiveDft (x, true)), tolerance);
}

INSTANTIATE_TEST_SUITE_P (Sizes, FftAgainstDft, ::testing::Values (1, 2, 4, 8, 16, 64, 512, 2048),
                          [] (const auto& info) { return std::to_string (info.param) + "Points"; });

TEST (Fft, RoundTripAtTheEstimatorSizeGivesNTimesTheInput)
{
    constexpr int n = 65536;
    const auto x = randomSignal (n, 7u);
    ov::Fft fft (n);

    auto y = x;
    fft.forward (y.data());
    fft.inverse (y.data());
    for (auto& v : y)
        v /= (double) n;

    EXPECT_LT (maxError (x, y), 1e-13);
}

TEST (Fft, ToneLandsInItsBinAtTheEstimatorSize)
{
    // A check at full size without an O(N²) reference: e^(2πi·k0·t/N) → N·δ[k − k0].
    constexpr int n = 65536, k0 = 12345;
    std::vector<Complex> x ((size_t) n);
    for (int t = 0; t < n; ++t)
        x[(size_t) t] = std::polar (1.0, 2.0 * std::numbers::pi * (double) (((long long) k0 * t) % n) / n);

    ov::Fft fft (n);
    fft.forward (x.data());

    double leakage = 0.0;
    for (int k = 0; k < n; ++k)
        if (k != k0)
            leakage = std::max (leakage, std::abs (x[(size_t) k]));
    EXPECT_NEAR (x[(size_t) k0].real(), (double) n, 1e-8);
    EXPECT_NEAR (x[(size_t) k0].imag(), 0.0, 1e-8);
    EXPECT_LT (leakage, 1e-8);
}
