/*
 * Designs the two K-weighting stages for a sample rate and runs them over blocks, summing the
 * squared outputs. prepare chooses the block code and keeps it as a function pointer that
 * processBlock calls. Filter state lives in the object and carries over from block to block, while
 * the running sum belongs to the caller.
 */
#include "dsp/KWeighting.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
    #include "dsp/KWeightingKernels.h"
#endif

namespace ov
{
namespace
{
bool processorHasAvx() noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__SSE2__) || defined(_M_X64))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
#else
    // Here fastest settles for the SSE2 or portable block code.
    return false;
#endif
}
} // namespace

void KWeighting::prepare (double sampleRate, Implementation implementation) noexcept
{
    {
        // High shelf: +3.999843853973347 dB above about 1682 Hz.
        const double k = std::tan (5284.078578647628 / sampleRate);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;

        // Numerator and denominator both sum to 4k²/a0 at DC, so the gain there is 1; at Nyquist
        // it is vh, about 1.58 (+4 dB).
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        // High-pass at about 38 Hz.
        const double k = std::tan (119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double g = 1.0 + k / q + k * k;

        // processPair and avxTwoBlocks have 1, -2, 1 written into their arithmetic, so changing
        // these three alone would not change what they filter.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / g;
        highPass.a2 = (1.0 - k / q + k * k) / g;
    }

    // Both are set afresh, so a filter prepared again for slower code does not keep its AVX
    // choice.
    blockKernel = &KWeighting::portableBlock;
    fourChannels = false;
#if defined(__SSE2__) || defined(_M_X64)
    if (implementation != Implementation::portable)
        blockKernel = &KWeighting::sseBlock;
#endif
    if (implementation == Implementation::fastest && hasAvxKernels())
    {
        blockKernel = avxBlockKernel();
        fourChannels = true;
    }

    reset();
}

void KWeighting::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        shelfState1[c] = shelfState2[c] = highPassState1[c] = highPassState2[c] = 0.0;
}

bool KWeighting::repairState() noexcept
{
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        sum += shelfState1[c] + shelfState2[c] + highPassState1[c] + highPassState2[c];

    // Any NaN or infinity in the state makes the sum non-finite.
    if (std::isfinite (sum))
        return false;

    // Both channels are cleared, even if only one overflowed.
    reset();
    return true;
}

double KWeighting::portableBlock (KWeighting& k, const float* left, const float* right, int count, double sum) noexcept
{
    for (int i = 0; i < count; ++i)
        sum += k.processPair (left[i], right[i]);
    return sum;
}

#if defined(__SSE2__) || defined(_M_X64)
namespace
{
// A tag private to this file gives stereoBlock its own instance here, which the linker cannot
// merge with one compiled for AVX.
struct Sse2;
} // namespace

double KWeighting::sseBlock (KWeighting& k, const float* left, const float* right, int count, double sum) noexcept
{
    return k.stereoBlock<Sse2> (left, right, count, sum);
}
#else
double KWeighting::sseBlock (KWeighting& k, const float* left, const float* right, int count, double sum) noexcept
{
    return portableBlock (k, left, right, count, sum);
}
#endif

double KWeighting::processBlock (const float* left, const float* right, int count, double sum) noexcept
{
    return blockKernel (*this, left, right, count, sum);
}

// Both kernels must exist, because prepare and processTwoBlocks use them without a null check.
bool KWeighting::hasAvxKernels() noexcept
{
    // Asked once, at the first prepare.
    static const bool available = processorHasAvx() && avxBlockKernel() != nullptr && avxTwoBlocksKernel() != nullptr;
    return available;
}

void KWeighting::processTwoBlocks (KWeighting& a, const float* aLeft, const float* aRight, double& aSum,
                                   KWeighting& b, const float* bLeft, const float* bRight, double& bSum, int count) noexcept
{
    // One filter prepared as baseline or portable sends both down the separate path.
    if (a.fourChannels && b.fourChannels)
    {
        avxTwoBlocksKernel() (a, aLeft, aRight, aSum, b, bLeft, bRight, bSum, count);
        return;
    }
    aSum = a.processBlock (aLeft, aRight, count, aSum);
    bSum = b.processBlock (bLeft, bRight, count, bSum);
}
} // namespace ov
