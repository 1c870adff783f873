/*
 * Turns a finished run into text: a table for people, a single JSON object and a CSV of the
 * history rows. The functions keep no state and only return strings; writing them out is left to
 * the caller. They share one number format, and a missing level is shown in each form's own way: a
 * dash in the table, null in JSON, an empty field in CSV.
 */
#include "Report.h"

#include "FileChannels.h"

#include "core/LinkWords.h"
#include "dsp/Levels.h"

#include <cmath>

namespace olvo::compare
{
namespace
{
/** Fixed decimals without trailing zeros (keeping one) and without a negative zero. */
juce::String number (double value, int decimals)
{
    const auto scale = std::pow (10.0, decimals);
    auto rounded = std::round (value * scale) / scale;
    // Negative zero compares equal to zero, so this assignment drops its sign: −0.04 at one
    // decimal prints as 0.0, not -0.0.
    if (rounded == 0.0)
        rounded = 0.0;

    auto text = juce::String (rounded, decimals);
    // Stops while one digit is left after the point: at three decimals 3.14 prints as 3.14 and 2
    // as 2.0.
    while (text.endsWith ("0") && text.fromLastOccurrenceOf (".", false, false).length() > 1)
        text = text.dropLastCharacters (1);
    return text;
}

juce::String jsonLevel (double reading)
{
    // JSON can hold neither NaN nor infinity, and a "no value" number left in place would read as
    // a real, very quiet level.
    return ov::hasLevel (reading) && std::isfinite (reading) ? number (reading, 3) : juce::String ("null");
}

juce::String jsonValue (double value)
{
    // For differences and gains, which are not levels: only a non-finite value becomes null here.
    return std::isfinite (value) ? number (value, 3) : juce::String ("null");
}

juce::String jsonBool (bool value) { return value ? "true" : "false"; }

/** PLR only when both of its terms exist; the published 0.0 stands for "none". */
double plrOf (const SideReadings& side)
{
    // A true peak of −1.0 and an integrated loudness of −14.0 give 13.0. Without the check, a
    // missing integrated value of −100 would give a PLR of 99.
    return ov::hasLevel (side.truePeak) && ov::hasLevel (side.integrated) ? side.truePeak - side.integrated
                                                                           : ov::kNoLevel;
}

juce::String jsonSide (const SideReadings& s)
{
    const auto plr = plrOf (s);
    return "{\"momentary\": " + jsonLevel (s.momentary)
         + ", \"shortTerm\": " + jsonLevel (s.shortTerm)
         + ", \"integrated\": " + jsonLevel (s.integrated)
         + ", \"truePeak\": " + jsonLevel (s.truePeak)
         + ", \"plr\": " + (plr == ov::kNoLevel ? juce::String ("null") : number (plr, 3))
         + ", \"measured\": " + jsonLevel (s.measured)
         + ", \"measuredTruePeak\": " + jsonLevel (s.measuredTruePeak)
         + ", \"maxMomentary\": " + jsonLevel (s.maxMomentary)
         + ", \"maxShortTerm\": " + jsonLevel (s.maxShortTerm)
         + ", \"lra\": " + jsonLevel (s.loudnessRange) + "}";
}

juce::String level (double reading, const char* unit)
{
    // Makes a cell of 12 characters: seven for the number or dash, a space and four for the unit.
    // The BEFORE heading in humanReport is padded to the same width so the columns line up.
    return (ov::hasLevel (reading) ? number (reading, 1) : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")))
               .paddedLeft (' ', 7)
         + " " + juce::String (unit).paddedRight (' ', 4);
}

juce::String signedDb (double value)
{
    const auto text = number (value, 1);
    // Looks at the rounded text instead of the value, so 0.04 prints as 0.0 and not as +0.0.
    return (text != "0.0" && ! text.startsWith ("-") ? "+" : "") + text;
}

juce::String row (const juce::String& label, const juce::String& before, const juce::String& after)
{
    // The trim removes the padding that the last cell's unit leaves at the end of the line.
    return ("  " + label.paddedRight (' ', 20) + before + "   " + after).trimEnd() + "\n";
}
} // namespace

double differenceLu (const RunResult& r)
{
    // The engine gives BEFORE − AFTER, so the sign is turned: with BEFORE at −14 and AFTER at −11,
    // −3 becomes +3, meaning AFTER is louder. Unless the pair is linked the result is NaN, which
    // prints as a dash in the table and null in JSON.
    return r.linkStatus == ov::kLinked && std::isfinite (r.levelDifferenceDb) ? -r.levelDifferenceDb
                                                                              : std::numeric_limits<double>::quiet_NaN();
}

juce::String linkStatusText (int linkStatus)
{
    // The status indexes two arrays below, so a number outside the word list is reported as it is.
    if (linkStatus < 0 || linkStatus >= (int) ov::kLinkWords.size())
        return "unknown link status " + juce::String (linkStatus);

    // The plug-in's words, with what they mean where a report needs it.
    constexpr const char* meaning[] { "", " (no BEFORE on the pair)", " (its stream stopped)", " (more than one BEFORE)", "",
                                      " (BEFORE has another channel layout)" };
    // Each link word needs an entry in `meaning`, even an empty one; adding a word without it
    // stops the build.
    static_assert (std::size (meaning) == ov::kLinkWords.size());
    return juce::String (ov::kLinkWords[(size_t) linkStatus].full.english) + meaning[linkStatus];
}

juce::String humanReport (const RunResult& r, const ReportContext& context)
{
    const auto measure = context.modeIndex == 1;
    juce::String text;
    text << "Olvo comparison: " << number (r.seconds, 1) << " s at " << juce::String (juce::roundToInt (r.sampleRate))
         << " Hz, " << (measure ? "MEASURE (whole run)" : "CONTINUOUS, " + juce::String (context.windowSeconds) + " s window")
         << "\n\n";

    text << row ({}, juce::String ("BEFORE").paddedLeft (' ', 7) + "     ", juce::String ("AFTER").paddedLeft (' ', 7));
    text << row ("MOMENTARY", level (r.before.momentary, "LUFS"), level (r.after.momentary, "LUFS"));
    text << row ("SHORT-TERM", level (r.before.shortTerm, "LUFS"), level (r.after.shortTerm, "LUFS"));
    text << row ("INTEGRATED", level (r.before.integrated, "LUFS"), level (r.after.integrated, "LUFS"));
    text << row ("TRUE PEAK", level (r.before.truePeak, "dBTP"), level (r.after.truePeak, "dBTP"));
    text << row ("PLR", level (plrOf (r.before), "LU"), level (plrOf (r.after), "LU"));
    text << row ("LOUDNESS RANGE", level (r.before.loudnessRange, "LU"), level (r.after.loudnessRange, "LU"));
    // The measured rows appear in MEASURE mode alone; JSON carries these fields in either mode, as
    // null when they hold no level.
    if (measure)
    {
        text << row ("MEASURED", level (r.before.measured, "LUFS"), level (r.after.measured, "LUFS"));
        text << row ("MEASURED TRUE PEAK", level (r.before.measuredTruePeak, "dBTP"), level (r.after.measuredTruePeak, "dBTP"));
    }
    text << row ("max MOMENTARY", level (r.before.maxMomentary, "LUFS"), level (r.after.maxMomentary, "LUFS"));
    text << row ("max SHORT-TERM", level (r.before.maxShortTerm, "LUFS"), level (r.after.maxShortTerm, "LUFS"));
    text << "\n";

    // Mono and stereo reports read as they always did.
    if (const auto& layout = ov::ChannelLayout::of (r.layout); layout.isMultichannel())
        text << "  Layout              " << nameOf (layout) << " (" << FileChannels::speakerNames (layout) << ")\n";

    // 480 samples at 48000 Hz make 10 ms.
    const auto ms = 1000.0 * r.delaySamples / r.sampleRate;
    // A manual delay is named as such before the lock is looked at, so it is not reported as
    // unsettled.
    text << "  Delay               " << r.delaySamples << " samples (" << number (ms, 3) << " ms), "
         << (r.delayInverted ? "polarity INVERTED" : "polarity normal") << ", "
         << (context.manualDelay ? "manual" : r.delayLocked ? "locked" : "NOT settled (unstable delay)") << "\n";
    if (r.orderWrong)
        text << "  Order               WRONG: the chain's output reaches AFTER before its input reaches BEFORE\n";

    const auto difference = differenceLu (r);
    text << "  AFTER - BEFORE      "
         << (std::isfinite (difference) ? signedDb (difference) + " LU" : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")))
         << "\n";
    text << "  Compensation        " << signedDb (r.compensationDb) << " dB";
    if (context.trimDb != 0.0)
        text << " (trim " << signedDb (context.trimDb) << " dB on top)";
    text << "\n";
    text << "  Applied gain        " << signedDb (r.appliedGainDb) << " dB\n";
    text << "  Link                " << linkStatusText (r.linkStatus) << "\n";
    if (context.verdict.checked)
        text << "  Verdict             " << context.verdict.word()
             << (context.verdict.failed() ? ": " + context.verdict.failures.joinIntoString ("; ") : juce::String()) << "\n";

    // The text so far ends in a newline, so the first note follows an empty line and later ones
    // start on a line of their own. The newline after the loop closes the last note.
    for (const auto& note : context.notes)
        text << "\nNote: " << note;
    if (! context.notes.isEmpty())
        text << "\n";
    return text;
}

juce::String jsonReport (const RunResult& r)
{
    const auto ms = 1000.0 * r.delaySamples / r.sampleRate;
    // A whole rate is written as an integer, 48000 and not 48000.0; a fractional one keeps up to
    // three decimals.
    const auto rate = r.sampleRate == std::floor (r.sampleRate) ? juce::String (static_cast<juce::int64> (r.sampleRate))
                                                                 : number (r.sampleRate, 3);
    return "{\"sampleRate\": " + rate
         + ", \"seconds\": " + number (r.seconds, 3)
         + ", \"layout\": \"" + nameOf (ov::ChannelLayout::of (r.layout)) + "\""
         + ", \"before\": " + jsonSide (r.before)
         + ", \"after\": " + jsonSide (r.after)
         + ", \"delay\": {\"samples\": " + juce::String (r.delaySamples)
         + ", \"ms\": " + number (ms, 3)
         + ", \"inverted\": " + jsonBool (r.delayInverted)
         + ", \"locked\": " + jsonBool (r.delayLocked)
         + ", \"orderWrong\": " + jsonBool (r.orderWrong) + "}"
         + ", \"differenceLu\": " + jsonValue (differenceLu (r))
         + ", \"compensationDb\": " + jsonValue (r.compensationDb)
         + ", \"appliedGainDb\": " + jsonValue (r.appliedGainDb)
         + ", \"linkStatus\": " + juce::String (r.linkStatus) + "}";
}

juce::String historyCsv (const std::vector<HistoryRow>& rows)
{
    // An empty field keeps the column count the same in each row: 0.1 s with no BEFORE level,
    // AFTER at −14.25 and a gain of 0.5 gives 0.1,,-14.25,0.5.
    auto field = [] (float reading) { return ov::hasLevel (reading) ? number (reading, 2) : juce::String(); };

    juce::String text ("seconds,before_short_term_lufs,after_short_term_lufs,applied_gain_db\n");
    for (const auto& r : rows)
        text << number (r.seconds, 3) << "," << field (r.beforeShortTermLufs) << "," << field (r.afterShortTermLufs)
             << "," << number (r.appliedGainDb, 3) << "\n";
    return text;
}
} // namespace olvo::compare
