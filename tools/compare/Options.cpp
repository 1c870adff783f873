#include "Options.h"

#include <cmath>
#include <cstdlib>

namespace olvo::compare
{
namespace
{
std::optional<double> strictNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int> strictInteger (const juce::String& text)
{
    const auto value = strictNumber (text);
    if (! value || *value != std::floor (*value) || std::abs (*value) > 1.0e9)
        return std::nullopt;
    return static_cast<int> (*value);
}

int indexOf (const juce::StringArray& choices, const juce::String& text)
{
    return choices.indexOf (text.trim(), true);
}

bool takesValue (const juce::String& option)
{
    static const juce::StringArray withValue { "--mode", "--window", "--trim", "--delay", "--pair", "--listen",
                                               "--out", "--history", "--snapshot", "--block", "--chain" };
    return withValue.contains (option);
}

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** Applies one option; returns an error text or an empty string. */
juce::String applyOption (Options& o, const juce::String& name, const juce::String& value)
{
    if (name == "--mode")
    {
        o.modeIndex = indexOf ({ "continuous", "measure" }, value);
        return o.modeIndex < 0 ? "--mode takes continuous or measure, not '" + value + "'" : juce::String();
    }
    if (name == "--window")
    {
        const auto seconds = strictInteger (value);
        o.windowIndex = ! seconds ? -1 : *seconds == 3 ? 0 : *seconds == 10 ? 1 : *seconds == 30 ? 2 : -1;
        return o.windowIndex < 0 ? "--window takes 3, 10 or 30 (seconds), not '" + value + "'" : juce::String();
    }
    if (name == "--trim")
    {
        const auto db = strictNumber (value);
        if (! db || *db < -12.0 || *db > 12.0)
            return "--trim takes a number of dB from -12 to 12, not '" + value + "'";
        o.trimDb = *db;
        return {};
    }
    if (name == "--delay")
    {
        if (value.trim() == "auto")
        {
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
        o.pair = *pair;
        return {};
    }
    if (name == "--listen")
    {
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
    if (value.isEmpty())
        return name + " needs a value";
    if (name == "--out")
        o.out = fileArgument (value);
    else if (name == "--history")
        o.history = fileArgument (value);
    else if (name == "--snapshot")
        o.snapshot = fileArgument (value);
    else if (name == "--chain")
        o.chain.add (parseChainEntry (value));
    return {};
}
} // namespace

ChainEntry parseChainEntry (const juce::String& text)
{
    // The settings follow the last ':' when what follows it reads as name=value
    // pairs; the ':' of a URI scheme is followed by "//…" with no '=' before a '/'.
    ChainEntry entry { text, {} };
    const auto colon = text.lastIndexOfChar (':');
    if (colon < 0)
        return entry;

    const auto tail = text.substring (colon + 1);
    if (! tail.containsChar ('=') || tail.containsChar ('/'))
        return entry;

    entry.plugin = text.substring (0, colon);
    for (const auto& setting : juce::StringArray::fromTokens (tail, ",", {}))
        if (setting.containsChar ('='))
            entry.settings.set (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                setting.fromFirstOccurrenceOf ("=", false, false).trim());
    return entry;
}

ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    auto& o = result.options;
    juce::StringArray positional;
    bool demo = false;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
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
        if (arg == "--demo")
            demo = true;
        else if (arg == "--json")
            o.json = true;
        else if (arg == "--quiet")
            o.quiet = true;
        else if (arg == "--isolate")
            o.isolate = true;
        else if (arg.startsWith ("--"))
        {
            auto name = arg.upToFirstOccurrenceOf ("=", false, false);
            juce::String value;
            if (! takesValue (name))
            {
                result.error = "unknown option " + name + " (see --help)";
                return result;
            }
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

    if (demo)
    {
        o.job = Job::demo;
        if (! o.chain.isEmpty() || ! positional.isEmpty())
            result.error = "--demo takes no input files and no --chain";
    }
    else if (! o.chain.isEmpty())
    {
        o.job = Job::chain;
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
        }
    }
    return result;
}

juce::String usageText()
{
    return R"(olvo-compare: runs a BEFORE and an AFTER Olvo in one process, as a DAW runs a track,
and reports what AFTER measures: loudness of both ends, chain delay and polarity,
and the level compensation.

usage:
  olvo-compare [options] BEFORE_FILE AFTER_FILE     the two ends of a chain you already rendered
  olvo-compare [options] --chain PLUGIN ... INPUT   host plug-ins between BEFORE and AFTER
  olvo-compare --demo [options]                     built-in programme and chain, no files needed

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
  --block N                   block size in samples (default 512)
  --json                      print one JSON object instead of the report
  --quiet                     print nothing on success (but --json's object); no progress bar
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

Audio files: WAV, AIFF, FLAC (and Ogg Vorbis), mono or stereo. Exit status 0 on
success, 2 on any error (one line on stderr).
)";
}
} // namespace olvo::compare
