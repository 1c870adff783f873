#pragma once

// The true-peak meter's accuracy, added to the benchmark table: its error
// on steady sines against their exact peak, per rate.
namespace olvo::bench
{
/** Records, for each of 44.1, 48, 88.2, 96, 176.4 and 192 kHz, the largest
    under- and over-reading of the true-peak meter (the kernel it chooses)
    over a sweep of sines, from 20 Hz to 20 kHz at 44.1 and 48 kHz and to
    0.45 x rate from 88.2 kHz, each at 24 phases, against the sine's amplitude (the
    exact peak of a band-limited sine). Target: within 0.1 dB. Takes about a
    second. */
void recordTruePeakErrors();
} // namespace olvo::bench
