#pragma once

#include <juce_core/juce_core.h>

// The command line's words after the program's name, as Unicode text
// (Arguments_posix.cpp, Arguments_windows.cpp).
namespace olvo::compare
{
juce::StringArray commandLineArguments (int argc, char* argv[]);
} // namespace olvo::compare
