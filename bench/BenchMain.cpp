// One entry point for every benchmark file of the program. The editor
// benchmarks need JUCE's message manager and font services, so the whole run
// happens inside one JUCE initialiser. The figures to judge come last, as a
// table with their references and targets.
#include "Summary.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    olvo::bench::printSummary();
    return 0;
}
