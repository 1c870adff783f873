// One entry point for every benchmark file of the program. The editor
// benchmarks need JUCE's message manager and font services, so the whole run
// happens inside one JUCE initialiser. After the timed benchmarks come the
// true-peak meter's errors on a sweep of sines, the instruction counts
// (callgrind, through tools/instructions.sh), then the figures to judge, as
// a table with their references and targets.
//
//   --olvo_instructions=SECONDS   audio counted under callgrind (default 10; 0 skips)
#include "InstructionFigures.h"
#include "Summary.h"
#include "TruePeakErrors.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // Our own option is taken out before the benchmark library reads the rest.
    double instructionSeconds = 10.0;
    constexpr const char* kOption = "--olvo_instructions=";
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], kOption, std::strlen (kOption)) == 0)
            instructionSeconds = std::atof (argv[i] + std::strlen (kOption));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    olvo::bench::recordTruePeakErrors();
    if (instructionSeconds > 0.0)
        olvo::bench::recordInstructionFigures (instructionSeconds);
    olvo::bench::printSummary();
    return 0;
}
