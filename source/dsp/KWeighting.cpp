#include "dsp/KWeighting.h"

#include <cmath>

void KWeighting::prepare (double sampleRate) noexcept
{
    {
        // High shelf: +3.999843853973347 dB above about 1682 Hz.
        const double k = std::tan (5284.078578647628 / sampleRate);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;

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

        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / g;
        highPass.a2 = (1.0 - k / q + k * k) / g;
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

    reset();
    return true;
}
