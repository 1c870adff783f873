#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace olvo::compare
{
/** One comparison of a batch, as its LIST gave it. */
struct BatchPair
{
    juce::String label;         // the third column, else the AFTER file's name
    juce::String before, after; // the paths as given
    juce::File beforeFile, afterFile;
    juce::String error;         // why this entry cannot be compared; empty when it can
};

/** Reads a batch: `lists` holds one CSV file (or standard input) of lines
    before,after[,label], or two folders whose audio files are paired by name
    without extension. Entries that cannot be compared carry their error; the
    others are unaffected. Returns false with `error` when the list itself
    cannot be read or holds no entry. */
bool readBatchList (const juce::Array<juce::File>& lists, std::vector<BatchPair>& pairs, juce::String& error);

/** The fields of one CSV line (RFC 4180 quoting: "a, b" and "say ""hi"""),
    or false when a quote is left open. */
bool splitCsvLine (const juce::String& line, juce::StringArray& fields);
} // namespace olvo::compare
