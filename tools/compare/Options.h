#pragma once

#include <juce_core/juce_core.h>

#include "dsp/ChannelLayout.h"

#include <optional>

namespace olvo::compare
{
/** One plug-in of a hosted chain: an LV2 URI or a VST3 bundle path, with
    the parameter settings given after it (`name=value`, text as the plug-in reads it). */
struct ChainEntry
{
    juce::String plugin;
    juce::StringPairArray settings;
};

enum class Job { files, chain, demo, batch, help, version };

/** Everything the command line asks for. Defaults are a freshly inserted
    instance's: CONTINUOUS, 10 s window, no trim, automatic delay, pair 1, PROCESSED. */
struct Options
{
    Job job = Job::files;

    int modeIndex = 0;            // 0 CONTINUOUS, 1 MEASURE
    int windowIndex = 1;          // 0: 3 s, 1: 10 s, 2: 30 s
    double trimDb = 0.0;
    std::optional<double> manualDelayMs; // empty: automatic delay
    int pair = 1;
    int listenIndex = 0;          // 0 PROCESSED, 1 ORIGINAL, 2 DELTA
    int blockSize = 512;
    const ov::ChannelLayout* layout = nullptr; // --layout: how to read the files' channels; null: as they say

    juce::File out, history, snapshot, historyPicture;
    bool json = false, quiet = false;
    bool isolate = false; // BEFORE in a process of its own, in lockstep through a pipe

    // Verdict thresholds: |AFTER − BEFORE| and AFTER's true peak; empty = not checked.
    std::optional<double> maxDifferenceLu, maxTruePeakDbtp;

    juce::File beforeFile, afterFile; // Job::files
    juce::File input;                 // Job::chain
    juce::Array<ChainEntry> chain;    // Job::chain

    juce::Array<juce::File> batchLists; // Job::batch: one CSV (or standard input), or two folders
    int jobs = 0;                       // Job::batch: comparisons at once; 0 = one per core
};

struct ParseResult
{
    Options options;
    juce::String error; // empty when the command line is usable
};

/** Reads the arguments after the program name. */
ParseResult parseArguments (const juce::StringArray& args);

/** Splits `URI:name=value,name=value` (or a VST3 path with the same tail) into an entry. */
ChainEntry parseChainEntry (const juce::String& text);

juce::String usageText();
} // namespace olvo::compare
