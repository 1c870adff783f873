/*
 * Turns what a finished child process left behind into a PairOutcome, and outcomes into a JSON
 * line or a text table. outcomeOf() decides between error and report and judges the report against
 * the thresholds; the two printing functions rely on its rule that a non-empty error means there
 * is no report. Numbers are looked up by key path and become NaN when absent, which the table
 * shows as a dash.
 */
#include "BatchReport.h"

#include "dsp/Levels.h"

#include <cmath>
#include <cstring>

namespace olvo::compare
{
namespace
{
const juce::String kNone (juce::CharPointer_UTF8 ("\xe2\x80\x94")); // —

/** A number of the report, or NaN for null and anything missing. */
double numberAt (const juce::var& object, std::initializer_list<const char*> path)
{
    // getProperty on something that is not an object returns the default, so a missing key at any
    // depth ends as an empty value and then NaN. Booleans and strings are not taken for numbers
    // either.
    juce::var v = object;
    for (const auto* key : path)
        v = v.getProperty (key, {});
    return v.isDouble() || v.isInt() || v.isInt64() ? static_cast<double> (v) : std::nan ("");
}

juce::String fixed (double value, const char* unit, bool sign = false)
{
    if (! std::isfinite (value))
        return kNone;
    // The sign is decided on the rounded text. -0.04 becomes 0.0 without its minus, 0.04 gets no
    // plus, and 1.26 with sign set reads +1.3.
    auto text = juce::String (value, 1);
    if (text == "-0.0")
        text = "0.0";
    return (sign && value > 0.0 && text != "0.0" ? "+" : "") + text + " " + unit;
}

// Serialising a plain string yields it with its surrounding quotes and escapes, ready to be put
// into a JSON line.
juce::String quoted (const juce::String& text) { return juce::JSON::toString (text); }

juce::String stripPrefix (juce::String line)
{
    line = line.trim();
    // 14 is the length of the prefix, including the space after the colon.
    return line.startsWith ("olvo-compare: ") ? line.substring (14) : line;
}
} // namespace

PairOutcome outcomeOf (const ProcessResult& process, std::optional<double> maxDifferenceLu, std::optional<double> maxTruePeakDbtp)
{
    PairOutcome outcome;
    juce::StringArray errLines;
    errLines.addLines (juce::String::fromUTF8 (process.err.data(), (int) process.err.size()));
    errLines.removeEmptyStrings();
    // Notes are collected before the exit state is looked at, so a comparison that failed keeps
    // them too. 20 is the length of the whole note prefix.
    for (const auto& line : errLines)
        if (line.startsWith ("olvo-compare: note: "))
            outcome.notes.add (line.substring (20).trim());

    // The order matters: an exit status means something only for a process that started and was
    // not stopped by a signal, and the output is parsed only after status 0.
    if (! process.started)
        outcome.error = juce::String (process.err);
    else if (process.signal != 0)
    {
        const auto description = describeSignal (process.signal);
        outcome.error = "the comparison stopped on signal " + juce::String (process.signal)
                      + (description.empty() ? juce::String() : " (" + juce::String (description) + ")");
    }
    else if (process.exitCode != 0)
        outcome.error = errLines.isEmpty() ? "the comparison failed (exit status " + juce::String (process.exitCode) + ")"
                                           : stripPrefix (errLines[errLines.size() - 1]);
    else
    {
        // The text is kept beside the parsed form because jsonLine() inserts it as printed,
        // without a round trip that could change its numbers.
        outcome.reportJson = juce::String::fromUTF8 (process.out.data(), (int) process.out.size()).trim();
        if (juce::JSON::parse (outcome.reportJson, outcome.report).failed() || ! outcome.report.isObject())
            outcome.error = "the comparison printed no readable result";
    }
    if (outcome.error.isNotEmpty())
    {
        // Clears output that did not parse into an object, and returns before judging, so an error
        // leaves the verdict at its default.
        outcome.reportJson = {};
        outcome.report = juce::var();
        return outcome;
    }

    // A null or missing peak arrives as NaN and is replaced by kNoLevel for the judgement, whereas
    // a missing difference is handed to judge() as NaN.
    const auto peak = numberAt (outcome.report, { "after", "truePeak" });
    outcome.verdict = judge (maxDifferenceLu, maxTruePeakDbtp, numberAt (outcome.report, { "differenceLu" }),
                             std::isfinite (peak) ? peak : ov::kNoLevel);
    return outcome;
}

juce::String jsonLine (const BatchPair& pair, const PairOutcome& outcome)
{
    const auto failed = outcome.error.isNotEmpty();
    juce::StringArray failures, notes;
    for (const auto& f : outcome.verdict.failures)
        failures.add (quoted (f));
    for (const auto& n : outcome.notes)
        notes.add (quoted (n));

    // The verdict is error when there is no report, null when no threshold was checked, and
    // otherwise fail or pass. reportJson goes in unquoted, since it is already a JSON object.
    return "{\"label\": " + quoted (pair.label)
         + ", \"before\": " + quoted (pair.before)
         + ", \"after\": " + quoted (pair.after)
         + ", \"verdict\": " + (failed ? "\"error\"" : ! outcome.verdict.checked ? "null" : outcome.verdict.failed() ? "\"fail\"" : "\"pass\"")
         + ", \"failures\": [" + failures.joinIntoString (", ") + "]"
         + ", \"error\": " + (failed ? quoted (outcome.error) : "null")
         + ", \"notes\": [" + notes.joinIntoString (", ") + "]"
         + ", \"report\": " + (failed ? "null" : outcome.reportJson) + "}";
}

juce::String summaryTable (const std::vector<BatchPair>& pairs, const std::vector<PairOutcome>& outcomes)
{
    static const juce::StringArray heads { "LABEL", "DELAY", "POLARITY", "AFTER-BEFORE", "LRA BEFORE", "LRA AFTER",
                                           "TP BEFORE", "TP AFTER", "VERDICT" };
    std::vector<juce::StringArray> rows;
    int passed = 0, failedCount = 0, errors = 0;
    bool unsettled = false;

    // Pairs and outcomes are matched by index, so both vectors must have the same length and
    // order.
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        const auto& o = outcomes[i];
        juce::StringArray row { pairs[i].label };
        if (o.error.isNotEmpty())
        {
            ++errors;
            // Fills the seven columns between label and verdict, so that an error row has nine
            // cells like the heads and its message lands in the last.
            for (int c = 1; c < heads.size() - 1; ++c)
                row.add ({});
            row.add ("ERROR: " + o.error);
        }
        else
        {
            const auto& r = o.report;
            const auto samples = numberAt (r, { "delay", "samples" });
            // A report without this key counts as not locked. An unlocked delay of 480 samples and
            // 10 ms prints as 480? (10.0 ms), and one such row is enough to add the footnote.
            const auto locked = static_cast<bool> (r.getProperty ("delay", {}).getProperty ("locked", false));
            unsettled = unsettled || ! locked;
            row.add (juce::String (static_cast<juce::int64> (samples)) + (locked ? "" : "?") + " ("
                     + juce::String (numberAt (r, { "delay", "ms" }), 1) + " ms)");
            row.add (static_cast<bool> (r.getProperty ("delay", {}).getProperty ("inverted", false)) ? "INVERTED" : "normal");
            row.add (fixed (numberAt (r, { "differenceLu" }), "LU", true));
            row.add (fixed (numberAt (r, { "before", "lra" }), "LU"));
            row.add (fixed (numberAt (r, { "after", "lra" }), "LU"));
            row.add (fixed (numberAt (r, { "before", "truePeak" }), "dBTP"));
            row.add (fixed (numberAt (r, { "after", "truePeak" }), "dBTP"));
            // The count named passed takes every pair that did not fail, including those checked
            // against no threshold. It is used only in the sum of compared pairs.
            row.add (o.verdict.word() + (o.verdict.failed() ? ": " + o.verdict.failures.joinIntoString ("; ") : juce::String()));
            (o.verdict.failed() ? failedCount : passed) += 1;
        }
        rows.push_back (row);
    }

    std::vector<int> widths ((size_t) heads.size());
    for (int c = 0; c < heads.size(); ++c)
    {
        // Lengths are in characters, not bytes, so the dash for a missing value counts as one and
        // the columns stay aligned.
        widths[(size_t) c] = heads[c].length();
        for (const auto& row : rows)
            widths[(size_t) c] = std::max (widths[(size_t) c], row[c].length());
    }

    const auto line = [&widths] (const juce::StringArray& cells)
    {
        juce::String text;
        for (int c = 0; c < cells.size(); ++c)
        {
            // Text columns to the left, numbers to the right; the last one unpadded.
            const auto width = widths[(size_t) c];
            // Leaving the last cell unpadded keeps one long error message from widening every row.
            text << (c == cells.size() - 1 ? cells[c] : c <= 2 ? cells[c].paddedRight (' ', width) : cells[c].paddedLeft (' ', width));
            if (c < cells.size() - 1)
                text << "  ";
        }
        return text.trimEnd() + "\n";
    };

    juce::String text = line (heads);
    for (const auto& row : rows)
        text << line (row);

    // Errors are left out of the compared count: five pairs with one error and one failure read "5
    // pairs: 4 compared (1 FAIL), 1 error".
    text << "\n" << static_cast<int> (pairs.size()) << (pairs.size() == 1 ? " pair: " : " pairs: ") << (passed + failedCount)
         << " compared";
    if (failedCount > 0)
        text << " (" << failedCount << " FAIL)";
    if (errors > 0)
        text << ", " << errors << (errors == 1 ? " error" : " errors");
    text << "\n";
    if (unsettled)
        text << "? the delay had not settled by the end (unstable delay, or too little programme)\n";
    return text;
}
} // namespace olvo::compare
