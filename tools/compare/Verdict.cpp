/*
 * Checks a run's loudness difference and AFTER's true peak against optional limits and collects a
 * sentence per failed check; a Verdict fails exactly when that list is not empty.
 */
#include "Verdict.h"

#include "dsp/Levels.h"

#include <cmath>

namespace olvo::compare
{
namespace
{
/** Measured values to two decimals, so that one just over a limit does not print as the limit. */
juce::String signedText (double value, const char* unit)
{
    const auto text = juce::String (value, 2);
    // The plus depends on the rounded text: 1.234 gives "+1.23", but 0.004 gives "0.00".
    return (value > 0.0 && text != "0.00" ? "+" : "") + text + " " + unit;
}

juce::String limitText (double value, const char* unit) { return juce::String (value) + " " + unit; }
} // namespace

juce::String Verdict::word() const { return ! checked ? "-" : failed() ? "FAIL" : "pass"; }

Verdict judge (std::optional<double> maxDifferenceLu, std::optional<double> maxTruePeakDbtp, double differenceLu,
               double afterTruePeakDbtp)
{
    Verdict verdict;
    verdict.checked = maxDifferenceLu.has_value() || maxTruePeakDbtp.has_value();

    if (maxDifferenceLu)
    {
        // NaN compares false with everything, so without this test a missing difference would pass
        // the limit check.
        if (! std::isfinite (differenceLu))
            verdict.failures.add ("no AFTER - BEFORE to check against " + limitText (*maxDifferenceLu, "LU"));
        else if (std::abs (differenceLu) > *maxDifferenceLu)
            verdict.failures.add ("AFTER - BEFORE " + signedText (differenceLu, "LU") + " is more than "
                                  + limitText (*maxDifferenceLu, "LU") + " from 0");
    }
    if (maxTruePeakDbtp && ov::hasLevel (afterTruePeakDbtp) && afterTruePeakDbtp > *maxTruePeakDbtp)
        verdict.failures.add ("AFTER true peak " + signedText (afterTruePeakDbtp, "dBTP") + " is above "
                              + limitText (*maxTruePeakDbtp, "dBTP"));
    return verdict;
}
} // namespace olvo::compare
