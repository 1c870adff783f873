#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace olvo::compare
{
/** Whether a comparison meets the thresholds given on the command line. */
struct Verdict
{
    bool checked = false;        // a threshold was given
    juce::StringArray failures;  // what failed, in words; empty when it passed

    bool failed() const noexcept { return ! failures.isEmpty(); }

    /** "pass", "FAIL", or "-" when nothing was checked. */
    juce::String word() const;
};

/** differenceLu: AFTER − BEFORE, NaN when there is none (a required check
    that cannot be made fails); afterTruePeakDbtp: -100 or less when AFTER
    has no peak (silence, which passes). */
Verdict judge (std::optional<double> maxDifferenceLu, std::optional<double> maxTruePeakDbtp,
               double differenceLu, double afterTruePeakDbtp);
} // namespace olvo::compare
