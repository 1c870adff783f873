/*
 * Runs the callgrind script as a child process, turns its printed tables into a map of named
 * counts, and records summary rows from them. The AFTER, BEFORE and libebur128 counts are needed
 * together, since the first two are also judged against the third; without all three, a single
 * "not measured" row carries the reason. Surround and repaint rows are optional and appear only
 * when their counts were printed.
 */
#include "InstructionFigures.h"

#include "Summary.h"

#include <cstdio>
#include <map>
#include <string>

namespace olvo::bench
{
namespace
{
// Dividing needs units above zero; runScript stores no count without that.
struct Count
{
    double instructions = 0.0, units = 0.0; // units: stereo frames, channel-frames or repaints
    double perUnit() const { return instructions / units; }
};

// The script's tables, one line per count: what, instructions, stereo
// frames or repaints, instructions per frame or repaint.
std::map<std::string, Count> runScript (double seconds, std::string& failure)
{
    // The single quotes keep paths with spaces whole, and 2>&1 sends the script's error messages
    // down the same pipe, where they become the failure text.
    const std::string command = std::string ("bash '") + OLVO_SOURCE_DIR + "/tools/instructions.sh' '" + OLVO_BUILD_DIR + "' "
                                + format ("%.3f", seconds) + " 2>&1";
    std::map<std::string, Count> counts;
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
    {
        failure = "could not start tools/instructions.sh";
        return counts;
    }

    char line[512];
    while (std::fgets (line, sizeof (line), pipe) != nullptr)
    {
        char what[64] = {};
        double instructions = 0.0, units = 0.0;
        const std::string text (line);
        // The fourth column is ignored, as perUnit works it out again: "after 432000000 480000
        // 900" gives 900. A repeated name replaces its earlier count. Table headings and blank
        // lines are dropped, and other unparsed lines are kept as the failure text.
        if (std::sscanf (line, "%63s %lf %lf", what, &instructions, &units) == 3 && units > 0.0)
            counts[what] = { instructions, units };
        else if (text.rfind ("what", 0) != 0 && text.rfind ("repaint", 0) != 0 && text != "\n")
            failure += text;
    }
    // The script's own messages say more than its exit status, so this general text is used only
    // when there were none.
    if (pclose (pipe) != 0 && failure.empty())
        failure = "tools/instructions.sh failed";
    while (! failure.empty() && failure.back() == '\n')
        failure.pop_back();
    return counts;
}
} // namespace

void recordInstructionFigures (double seconds)
{
    std::string failure;
    const auto counts = runScript (seconds, failure);
    // The pointers lead into counts, which must therefore outlive them and stay unchanged.
    const auto find = [&] (const char* what) { const auto it = counts.find (what); return it == counts.end() ? nullptr : &it->second; };
    const Count* after = find ("after");
    const Count* before = find ("before");
    const Count* reference = find ("libebur128");

    if (after == nullptr || before == nullptr || reference == nullptr)
    {
        record ({ "instructions per stereo frame (callgrind)", "not measured", failure.empty() ? "no counts" : failure, "", -1 });
        return;
    }

    // name is itself a format string that takes the seconds.
    const auto row = [&] (const char* name, const Count& c, double target)
    {
        record ({ format (name, seconds), format ("%.0f instr/frame", c.perUnit()),
                  format ("%.2fx fewer than libebur128", reference->perUnit() / c.perUnit()), format ("<= %.0f", target),
                  c.perUnit() <= target ? 1 : 0 });
    };
    row ("AFTER processBlock, MEASURE, callgrind, %.0f s at 48 kHz", *after, 900.0);
    row ("BEFORE processBlock, callgrind, %.0f s at 48 kHz", *before, 240.0);
    record ({ format ("libebur128, M/S/I + true peak, one stereo stream, callgrind, %.0f s", seconds),
              format ("%.0f instr/frame", reference->perUnit()), "", "", -1 });

    // Surround and immersive buses cost per channel what stereo costs.
    if (const Count* stereo = find ("after-stereo"))
        for (const char* layout : { "5.1", "7.1.4" })
            if (const Count* bus = find ((std::string ("after-") + layout).c_str()))
            {
                // Units here are channel-frames, so 1.0 means that a channel costs the same as in
                // stereo.
                const double ratio = bus->perUnit() / stereo->perUnit();
                record ({ std::string ("AFTER processBlock on ") + layout + format (", callgrind, %.0f s at 48 kHz", seconds),
                          format ("%.0f instr/channel-frame", bus->perUnit()), format ("%.2fx stereo's", ratio), "<= 1.20x",
                          ratio <= 1.2 ? 1 : 0 });
            }

    for (const char* scale : { "1.0", "2.0" })
        if (const Count* repaint = find ((std::string ("scale-") + scale).c_str()))
            record ({ std::string ("AFTER editor full repaint, scale ") + scale + ", callgrind",
                      format ("%.2f M instr", repaint->perUnit() / 1.0e6), "", "", -1 });
}
} // namespace olvo::bench
