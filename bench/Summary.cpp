/*
 * Keeps the figures in one process-wide list that benchmarks fill through record and printSummary
 * turns into an aligned table. Replacing an entry in place keeps its row where it first appeared.
 * The clock and the text helper share no state with the list; benchmarks use them to produce the
 * values they record.
 */
#include "Summary.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace olvo::bench
{
namespace
{
std::vector<Figure>& figures()
{
    static std::vector<Figure> all;
    return all;
}
} // namespace

void record (Figure figure)
{
    auto& all = figures();
    const auto same = std::find_if (all.begin(), all.end(), [&] (const Figure& f) { return f.name == figure.name; });
    if (same != all.end())
        *same = std::move (figure);
    else
        all.push_back (std::move (figure));
}

void printSummary()
{
    const auto& all = figures();
    if (all.empty())
        return;

    // Starts from the lengths of the column headings, so short values cannot push a heading out of
    // line.
    size_t widths[4] = { 6, 8, 5, 6 };
    for (const auto& f : all)
    {
        widths[0] = std::max (widths[0], f.name.size());
        widths[1] = std::max (widths[1], f.measured.size());
        widths[2] = std::max (widths[2], f.ratio.size());
        widths[3] = std::max (widths[3], f.target.size());
    }

    const auto row = [&] (const std::string& a, const std::string& b, const std::string& c, const std::string& d, const char* e) {
        std::printf ("%-*s  %*s  %-*s  %-*s  %s\n", (int) widths[0], a.c_str(), (int) widths[1], b.c_str(),
                     (int) widths[2], c.c_str(), (int) widths[3], d.c_str(), e);
    };

    std::printf ("\n");
    row ("figure", "measured", "ratio", "target", "met");
    for (const auto& f : all)
        row (f.name, f.measured, f.ratio, f.target, f.met < 0 ? "" : (f.met ? "met" : "NOT MET"));
    std::fflush (stdout);
}

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::string format (const char* pattern, double value)
{
    // Longer results are cut to 63 characters. The pattern must take exactly one double.
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}
} // namespace olvo::bench
