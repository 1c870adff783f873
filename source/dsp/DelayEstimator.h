#pragma once

#include "dsp/FftCorrelation.h"

#include <vector>

namespace ov
{
/** The outcome of one delay analysis. */
struct DelayEstimate
{
    int lag = -1;            // samples AFTER lags BEFORE; −1 = none found
    double score = 0.0;      // normalised correlation at `lag`, 0 … 1
    bool inverted = false;   // the correlation at `lag` is negative
    bool silent = false;     // one side is too quiet to analyse
    bool orderWrong = false; // AFTER leads BEFORE
};

/** Measures the delay and polarity of an effect chain from the last seconds
    of its input (BEFORE) and output (AFTER) by normalised cross-correlation:
    coarse on block-mean decimated signals (about 6 kHz) through an FFT, then
    refined at the full rate around the coarse peak. Whole-sample lags only.

    [threads] prepare and estimateDelay on one thread at a time: the delay
    thread sizes its estimator itself before its first run at a rate. A run allocates nothing, and
    flushes subnormals while it lasts, handing the thread's floating-point
    state back unchanged.
*/
class DelayEstimator
{
public:
    DelayEstimator() = default;

    /** Sizes every array for `sampleRate`; the only place that allocates. */
    void prepare (double sampleRate);

    /** Analyses n samples of each signal, oldest first, for lags 0 … maxLag
        (and leads up to getMaxLeadSamples()). */
    DelayEstimate estimateDelay (const float* before, const float* after, int n, int maxLag) noexcept;

    int getDecimation() const noexcept { return decimation; }
    int getMaxSamples() const noexcept { return maxSamples; }
    int getRateSamples() const noexcept { return rateSamples; }
    int getMaxLeadSamples() const noexcept { return maxLeadSamples; }
    int getFftSize() const noexcept { return fftSize; }

    // Acceptance thresholds of the coarse search.
    static constexpr double kMinScore = 0.5;
    static constexpr double kOrderMargin = 0.1;
    // A mean square below this (about −70 dBFS) is too quiet to analyse.
    static constexpr double kSilentMeanSquare = 1.0e-7;
    static constexpr double kTargetDecimatedRate = 6000.0;

private:
    // Until the first prepare no analysis can run (maxSamples 0).
    int decimation = 8;
    int maxSamples = 0;
    int rateSamples = 48000;
    int maxLeadSamples = 9600;
    int fftSize = 0;

    // Samples per block of the full-rate refinement, converted to double once.
    static constexpr int kRefineBlock = 1024;

    void correlateAround (const float* before, const float* after, int n, int lo, int hi) noexcept;

    FftCorrelation coarse; // of the decimated signals, zero-padded to fftSize
    std::vector<double> beforePrefixEnergy, afterPrefixEnergy;
    // The refinement's correlations (one per lag) and its converted blocks.
    std::vector<double> refinedCorrelations, beforeBlock, afterBlock;
};
} // namespace ov
