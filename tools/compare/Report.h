#pragma once

#include "PairRun.h"
#include "Verdict.h"

namespace olvo::compare
{
/** What the report says besides the readings. */
struct ReportContext
{
    int modeIndex = 0;
    int windowSeconds = 10;
    double trimDb = 0.0;
    bool manualDelay = false;
    juce::StringArray notes; // padding, replaced samples, skipped outputs…
    Verdict verdict;
};

/** The human report: both sides' readings, delay, difference, compensation, link. */
juce::String humanReport (const RunResult& result, const ReportContext& context);

/** One JSON object; readings with no value are null. */
juce::String jsonReport (const RunResult& result);

/** The history as CSV, one row per 100 ms; absent readings are empty fields. */
juce::String historyCsv (const std::vector<HistoryRow>& rows);

/** AFTER − BEFORE as the editor shows it: only while linked and once a difference exists; NaN otherwise. */
double differenceLu (const RunResult& result);

/** The link status in words, as the editor's pill says it. */
juce::String linkStatusText (int linkStatus);
} // namespace olvo::compare
