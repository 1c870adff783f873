/*
 * Turns the words of a command line into Options or a one-line error text. parseArguments walks
 * the words once, sending each option that has a value through takesValue and applyOption, and
 * collects plain words and the --demo and --batch flags. Only after the walk does it choose the
 * job and check that inputs and options fit it, so options may come in any order. The first error
 * ends the parse, and callers must look at the error before using the options, which may then hold
 * an index of -1 or an empty value.
 */
#include "Options.h"

#include "FileChannels.h"
#include "InputFiles.h"

#include <cmath>
#include <cstdlib>

namespace olvo::compare
{
namespace
{
// Accepts a text only if all of it, apart from surrounding spaces, is one finite number: " 3 "
// gives 3, while "3dB" and an empty text give nothing.
std::optional<double> strictNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    // strtod stops at the first character it cannot use, so `end` must have reached the end of the
    // text. It also reads "inf" and "nan" and returns infinity for something like 1e999; isfinite
    // turns those away.
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Judges the value and not the spelling: "3.0" gives 3 and "1e1" gives 10, while "3.5" is refused.
std::optional<int> strictInteger (const juce::String& text)
{
    const auto value = strictNumber (text);
    // The limit of 1.0e9 keeps the cast below within the range of int.
    if (! value || *value != std::floor (*value) || std::abs (*value) > 1.0e9)
        return std::nullopt;
    return static_cast<int> (*value);
}

// Ignores case and surrounding spaces, and returns -1 when nothing matches. The position in
// `choices` becomes the stored index, so the order of the words in a caller's list carries
// meaning.
int indexOf (const juce::StringArray& choices, const juce::String& text)
{
    return choices.indexOf (text.trim(), true);
}

// Decides whether a "--" word may take a value at all. A new option needs its name here and a
// branch in applyOption: without the name it is reported as unknown, without the branch it is
// accepted and has no effect. -j is absent because parseArguments rewrites it to --jobs first.
bool takesValue (const juce::String& option)
{
    static const juce::StringArray withValue { "--mode", "--window", "--trim", "--delay", "--pair", "--listen",
                                               "--out", "--history", "--snapshot", "--block", "--chain",
                                               "--history-png", "--max-diff", "--max-true-peak", "--jobs",
                                               "--layout" };
    return withValue.contains (option);
}

// A relative path is taken from the current folder and an absolute one stays as it is. A lone "-"
// becomes the special File that isStandardInput recognises later.
juce::File fileArgument (const juce::String& path)
{
    return path == "-" ? standardInputFile() : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** Applies one option; returns an error text or an empty string. */
juce::String applyOption (Options& o, const juce::String& name, const juce::String& value)
{
    if (name == "--mode")
    {
        // continuous is 0 and measure is 1. An unknown word stores -1, but the error text returned
        // with it stops the parse.
        o.modeIndex = indexOf ({ "continuous", "measure" }, value);
        return o.modeIndex < 0 ? "--mode takes continuous or measure, not '" + value + "'" : juce::String();
    }
    if (name == "--window")
    {
        const auto seconds = strictInteger (value);
        // Stores the index of the window, not its length: 3, 10 and 30 become 0, 1 and 2. Both a
        // text that is no whole number and a length such as 5 end at -1 and share the error below.
        o.windowIndex = ! seconds ? -1 : *seconds == 3 ? 0 : *seconds == 10 ? 1 : *seconds == 30 ? 2 : -1;
        return o.windowIndex < 0 ? "--window takes 3, 10 or 30 (seconds), not '" + value + "'" : juce::String();
    }
    if (name == "--trim")
    {
        const auto db = strictNumber (value);
        // Both limits are allowed. The empty optional is tested first, since the comparisons
        // dereference it.
        if (! db || *db < -12.0 || *db > 12.0)
            return "--trim takes a number of dB from -12 to 12, not '" + value + "'";
        o.trimDb = *db;
        return {};
    }
    if (name == "--delay")
    {
        if (value.trim() == "auto")
        {
            // Clears a value set by an earlier --delay, so the last one given wins. An empty
            // optional stands for the estimated delay, which is different from 0, a manual delay
            // of no milliseconds.
            o.manualDelayMs.reset();
            return {};
        }
        const auto ms = strictNumber (value);
        if (! ms || *ms < 0.0 || *ms > 1000.0)
            return "--delay takes auto or a number of ms from 0 to 1000, not '" + value + "'";
        o.manualDelayMs = *ms;
        return {};
    }
    if (name == "--pair")
    {
        const auto pair = strictInteger (value);
        if (! pair || *pair < 1 || *pair > 8)
            return "--pair takes a whole number from 1 to 8, not '" + value + "'";
        // Kept as the user counts, from 1, unlike the indices stored for mode, window and listen.
        o.pair = *pair;
        return {};
    }
    if (name == "--listen")
    {
        // processed is 0, original 1 and delta 2. The demo's tap list in Main.cpp uses these
        // numbers directly, so the order here must not change alone.
        o.listenIndex = indexOf ({ "processed", "original", "delta" }, value);
        return o.listenIndex < 0 ? "--listen takes processed, original or delta, not '" + value + "'" : juce::String();
    }
    if (name == "--block")
    {
        const auto block = strictInteger (value);
        if (! block || *block < 1 || *block > 65536)
            return "--block takes a whole number of samples from 1 to 65536, not '" + value + "'";
        o.blockSize = *block;
        return {};
    }
    if (name == "--layout")
    {
        // A null layout also means that the option was not given, so an unknown name has to be an
        // error here; otherwise it would pass for "as the file says".
        o.layout = ov::ChannelLayout::byName (value.trim().toStdString());
        return o.layout == nullptr ? "--layout takes " + layoutNames() + ", not '" + value + "'" : juce::String();
    }
    if (name == "--max-diff")
    {
        // Stored before it is checked, which is fine because any error ends the parse. The limit
        // is a distance from 0, hence no negative numbers: 0.5 allows AFTER to be up to 0.5 LU
        // louder or quieter.
        o.maxDifferenceLu = strictNumber (value);
        return ! o.maxDifferenceLu || *o.maxDifferenceLu < 0.0 ? "--max-diff takes a number of LU, 0 or more, not '" + value + "'"
                                                               : juce::String();
    }
    if (name == "--max-true-peak")
    {
        // No range check, since limits below zero such as -1 are ordinary here; only a text that
        // is no finite number is refused.
        o.maxTruePeakDbtp = strictNumber (value);
        return ! o.maxTruePeakDbtp ? "--max-true-peak takes a number of dBTP, not '" + value + "'" : juce::String();
    }
    if (name == "--jobs")
    {
        // The message names -j, although -j 4, -j4 and --jobs 4 all arrive here under the name
        // --jobs.
        const auto jobs = strictInteger (value);
        if (! jobs || *jobs < 1 || *jobs > 256)
            return "-j takes a whole number of comparisons at once from 1 to 256, not '" + value + "'";
        o.jobs = *jobs;
        return {};
    }
    // Guards the path and plug-in options below, which have no parsing of their own to catch an
    // empty text. An empty path would otherwise resolve to the current folder itself.
    if (value.isEmpty())
        return name + " needs a value";
    // Repeating a file option replaces the earlier path, whereas each --chain appends, so the
    // plug-ins keep the order of the command line.
    if (name == "--out")
        o.out = fileArgument (value);
    else if (name == "--history")
        o.history = fileArgument (value);
    else if (name == "--snapshot")
        o.snapshot = fileArgument (value);
    else if (name == "--history-png")
        o.historyPicture = fileArgument (value);
    else if (name == "--chain")
        o.chain.add (parseChainEntry (value));
    return {};
}

/** Checks and takes a batch's LIST (a CSV file, or - for standard input) or its two folders. */
juce::String batchError (Options& o, const juce::StringArray& positional, bool demo)
{
    // Covers --batch together with --demo or --chain: parseArguments tries batch first, so these
    // combinations are refused here and not in the branches of those jobs.
    if (demo || ! o.chain.isEmpty())
        return "--batch compares files: it takes no --demo and no --chain";
    // An empty File means that the option was not given. The first one found is reported, in the
    // order of this list.
    for (const auto& [given, option] : { std::pair { o.out, "--out" }, { o.history, "--history" }, { o.snapshot, "--snapshot" },
                                         { o.historyPicture, "--history-png" } })
        if (given != juce::File())
            return juce::String (option) + " writes one comparison's file: it cannot be used with --batch";
    if (positional.size() < 1 || positional.size() > 2)
        return "--batch takes a LIST (CSV file, or - for standard input) or two folders, BEFORE_DIR AFTER_DIR (see --help)";

    // Resolved before the checks below, because whether an argument is a folder can only be asked
    // of the File.
    for (const auto& path : positional)
        o.batchLists.add (fileArgument (path));
    if (o.batchLists.size() == 1 && o.batchLists[0].isDirectory())
        return "--batch " + positional[0] + ": a folder; give a CSV LIST, or two folders BEFORE_DIR AFTER_DIR";
    // Names the argument at fault: the second if the first is a folder, otherwise the first, also
    // when neither is one.
    if (o.batchLists.size() == 2 && ! (o.batchLists[0].isDirectory() && o.batchLists[1].isDirectory()))
        return "--batch with two arguments takes two folders; " + positional[o.batchLists[0].isDirectory() ? 1 : 0] + " is not one";
    return {};
}
} // namespace

// Splits a --chain value into the plug-in and its settings. "urn:amp:gain=3,mix=50" gives the
// plug-in "urn:amp" with gain 3 and mix 50; "urn:amp" has no '=' after its last ':' and stays
// whole. Text that does not read as settings is never an error here: it remains part of the
// plug-in's name.
ChainEntry parseChainEntry (const juce::String& text)
{
    // The settings follow the last ':' when what follows it reads as name=value
    // pairs; the ':' of a URI scheme is followed by "//…" with no '=' before a '/'.
    ChainEntry entry { text, {} };
    const auto colon = text.lastIndexOfChar (':');
    if (colon < 0)
        return entry;

    const auto tail = text.substring (colon + 1);
    // A '/' anywhere after the last ':' marks the text as part of a URI or path, so a setting
    // whose value contains '/' is not split off either.
    if (! tail.containsChar ('=') || tail.containsChar ('/'))
        return entry;

    entry.plugin = text.substring (0, colon);
    // Commas separate settings, so a value cannot contain one. Only the first '=' divides a piece,
    // which makes "a=b=c" the name a with the value "b=c"; pieces without '=' are skipped.
    for (const auto& setting : juce::StringArray::fromTokens (tail, ",", {}))
        if (setting.containsChar ('='))
            entry.settings.set (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                setting.fromFirstOccurrenceOf ("=", false, false).trim());
    return entry;
}

// Expects the words without the program's name, since it starts reading at index 0. The result
// holds an empty error on success.
ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    auto& o = result.options;
    juce::StringArray positional;
    // Only noted during the walk; the job depends on the whole line, so it is chosen after the
    // loop.
    bool demo = false, batch = false;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        // Ends the parse at once, so whatever follows is not checked and missing inputs do not
        // matter. An error in an earlier word has already returned by then.
        if (arg == "--help" || arg == "-h")
        {
            o.job = Job::help;
            return result;
        }
        if (arg == "--version")
        {
            o.job = Job::version;
            return result;
        }
        // "-j4" becomes "--jobs=4" and a bare "-j" becomes "--jobs", which then takes the next
        // word. From here on one spelling is left to handle.
        if (arg == "-j" || (arg.startsWith ("-j") && arg.length() > 2))
            arg = "--jobs" + (arg.length() > 2 ? "=" + arg.substring (2) : juce::String()); // -j N, -jN
        if (arg == "--demo")
            demo = true;
        else if (arg == "--batch")
            batch = true;
        else if (arg == "--json")
            o.json = true;
        else if (arg == "--quiet")
            o.quiet = true;
        else if (arg == "--isolate")
            o.isolate = true;
        else if (arg.startsWith ("--"))
        {
            // Without '=' this is the whole word, so "--trim" and "--trim=3" give the same name.
            auto name = arg.upToFirstOccurrenceOf ("=", false, false);
            juce::String value;
            // Tested before a value is fetched, so the error names the unknown option and not a
            // missing value.
            if (! takesValue (name))
            {
                result.error = "unknown option " + name + " (see --help)";
                return result;
            }
            // Splits at the first '=' only, so "--chain=urn:amp:gain=3" keeps "urn:amp:gain=3" as
            // its value. In the other form the next word is taken even if it starts with '-',
            // which "--trim -3" needs.
            if (arg.containsChar ('='))
                value = arg.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < args.size())
                value = args[++i];
            else
            {
                result.error = name + " needs a value";
                return result;
            }

            if (result.error = applyOption (o, name, value); result.error.isNotEmpty())
                return result;
        }
        else
            positional.add (arg);
    }

    // The branches go from the most specific job to the default: batch, demo, chain, then two
    // files. Each one also refuses what belongs to another job.
    if (batch)
    {
        o.job = Job::batch;
        result.error = batchError (o, positional, demo);
    }
    else if (demo)
    {
        o.job = Job::demo;
        if (! o.chain.isEmpty() || ! positional.isEmpty())
            result.error = "--demo takes no input files and no --chain";
        else if (o.layout != nullptr)
            result.error = "--demo plays its own stereo programme: it takes no --layout";
    }
    else if (! o.chain.isEmpty())
    {
        o.job = Job::chain;
        // Several plug-ins are possible because each has its own --chain; the one plain word left
        // over is the input.
        if (positional.size() != 1)
            result.error = "--chain needs exactly one INPUT file after the plug-ins";
        else
            o.input = fileArgument (positional[0]);
    }
    else
    {
        o.job = Job::files;
        if (positional.size() != 2)
            result.error = positional.isEmpty() ? "no input: give BEFORE_FILE AFTER_FILE, --chain PLUGIN ... INPUT, or --demo (see --help)"
                                                : "expected two files, BEFORE_FILE and AFTER_FILE, got " + juce::String (positional.size());
        else
        {
            o.beforeFile = fileArgument (positional[0]);
            o.afterFile = fileArgument (positional[1]);
            // The stream can be read only once, so it cannot supply both ends of the comparison.
            if (isStandardInput (o.beforeFile) && isStandardInput (o.afterFile))
                result.error = "standard input (-) can stand for only one of the two files";
        }
    }
    // Checked last and only without an earlier error, so that it does not replace a more basic
    // message. applyOption stores 1 or more for --jobs, so a positive count shows that it was
    // given.
    if (result.error.isEmpty() && o.jobs > 0 && o.job != Job::batch)
        result.error = "-j applies to --batch only";
    return result;
}

// The ranges, defaults and choices in this text are written by hand, so a change in applyOption or
// takesValue has to be repeated here. The raw string ends at the first closing parenthesis
// followed directly by a double quote, so the text must not contain that pair. It ends with a line
// break of its own, and main adds none.
juce::String usageText()
{
    return R"(olvo-compare: runs a BEFORE and an AFTER Olvo in one process, as a DAW runs a track,
and reports what AFTER measures: loudness of both ends, loudness range, chain delay
and polarity, and the level compensation.

usage:
  olvo-compare [options] BEFORE_FILE AFTER_FILE     the two ends of a chain you already rendered
  olvo-compare [options] --chain PLUGIN ... INPUT   host plug-ins between BEFORE and AFTER
  olvo-compare --demo [options]                     built-in programme and chain, no files needed
  olvo-compare --batch [options] LIST               many pairs: LIST is a CSV file of lines
                                                    before,after[,label] (- reads it from standard input)
  olvo-compare --batch [options] BEFORE_DIR AFTER_DIR   many pairs: the files of the same name
                                                    (extension aside) in two folders

options:
  --mode continuous|measure   compensation from the sliding window, or from the whole run
                              (MEASURE pressed at the start, STOP at the end)
  --window 3|10|30            sliding window in seconds (default 10)
  --trim DB                   trim added to the compensation, -12 to 12 (default 0)
  --delay auto|MS             estimate the chain delay (default) or use MS milliseconds
  --pair N                    pair number 1 to 8 (default 1)
  --listen processed|original|delta   what --out holds (default processed)
  --out FILE                  write AFTER's output, 32-bit float WAV at the input rate
                              (with --demo: the folder for the demo's files)
  --history FILE.csv          one row per 100 ms: before/after short-term, applied gain
  --snapshot FILE.png         picture of the AFTER editor at the end of the run
  --history-png FILE.png      picture of the last 60 s history graph, 1200 x 400 pixels
  --block N                   block size in samples (default 512)
  --layout NAME               read the files' channels as NAME: mono, stereo, 5.0, 5.1, 7.0,
                              7.1, 5.1.4 or 7.1.4, in the order WAV and FLAC keep them,
                              whatever speakers the file names (default: as the file says)
  --max-diff LU               verdict: a pair fails when AFTER - BEFORE is more than LU away from 0
  --max-true-peak DBTP        verdict: a pair fails when AFTER's true peak is above DBTP
  --json                      print one JSON object instead of the report (--batch: one per line)
  --quiet                     print nothing on success (but --json's output); no progress bar
  -j N, --jobs N              --batch: comparisons run at once (default: one per processor core)
  --isolate                   run BEFORE in a process of its own, block by block through a
                              pipe as hosts that sandbox plug-ins do; the pair links through
                              shared memory private to the run
  --help, --version

PLUGIN is an LV2 URI or a VST3 bundle path, optionally followed by parameter
settings: URI:name=value,name=value (a parameter's name as the plug-in shows it,
its id or its LV2 port symbol; the value as text the plug-in understands).
Repeat --chain for each plug-in, in chain order. LV2 plug-ins are looked for in
~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2 and LV2_PATH. The chain's latency is
not compensated: finding it is Olvo's job.

Audio files: WAV, AIFF, FLAC, Ogg Vorbis and MP3, mono or stereo; WAV and FLAC
also 5.0, 5.1, 7.0, 7.1, 5.1.4 and 7.1.4 (both files of the same layout), as
their channel mask says; a file that names no speakers is read by its channel
count (6: 5.1, 8: 7.1, 12: 7.1.4 ...) and the report says so. - stands for
standard input, a WAV or FLAC stream of any length (copied whole into the
temporary folder, $TMPDIR or /tmp, before the run), for one of the two files.
An MP3 starts later by its encoder's delay: the report shows it as the chain's
delay. WAV, AIFF, FLAC and MP3 files that are truncated or damaged are refused.

--batch runs each pair as its own olvo-compare process and prints a table (label,
delay, polarity, AFTER - BEFORE, loudness range and true peak of both sides,
verdict) or, with --json, one JSON object per pair and line as each finishes, in
LIST order. A pair that cannot be compared gets an error row; the others go on.
Paths in LIST are relative to the current folder; a first line "before,after,..."
is a header and lines starting with # are comments.

Exit status: 0 on success; 1 when a pair fails --max-diff or --max-true-peak;
2 on any error (one line on stderr; with --batch, when any pair could not be
compared).
)";
}
} // namespace olvo::compare
