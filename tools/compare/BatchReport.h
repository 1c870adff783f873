#pragma once

#include "BatchList.h"
#include "Subprocess.h"
#include "Verdict.h"

#include <optional>
#include <vector>

namespace olvo::compare
{
/** What became of one pair of a batch. */
struct PairOutcome
{
    juce::String error;      // why it could not be compared; empty when it was
    juce::String reportJson; // the comparison's JSON object as olvo-compare --json printed it
    juce::var report;        // the same, parsed
    juce::StringArray notes; // what the comparison noted (padding, clipping…)
    Verdict verdict;
};

/** Reads a comparison's outcome from the process that made it (olvo-compare
    --json): its JSON object, its notes, or its one error line. */
PairOutcome outcomeOf (const ProcessResult& process, std::optional<double> maxDifferenceLu,
                       std::optional<double> maxTruePeakDbtp);

/** One JSON object, on one line: label, the files as given, verdict,
    failures, error, notes and the comparison's own object ("report"). */
juce::String jsonLine (const BatchPair& pair, const PairOutcome& outcome);

/** The table: label, delay, polarity, AFTER − BEFORE, loudness range and true
    peak of both sides, verdict (with what failed, or the error), then a count. */
juce::String summaryTable (const std::vector<BatchPair>& pairs, const std::vector<PairOutcome>& outcomes);
} // namespace olvo::compare
