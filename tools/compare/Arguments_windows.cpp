#include "Arguments.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

namespace olvo::compare
{
juce::StringArray commandLineArguments (int argc, char* argv[])
{
    // argv holds the words in the ANSI code page, where a name such as
    // "Muñoz" may not survive: the UTF-16 command line has them whole.
    int count = 0;
    LPWSTR* words = CommandLineToArgvW (GetCommandLineW(), &count);
    juce::StringArray args;
    if (words == nullptr)
    {
        for (int i = 1; i < argc; ++i)
            args.add (juce::String (argv[i]));
        return args;
    }
    for (int i = 1; i < count; ++i)
        args.add (juce::String (words[i]));
    LocalFree (words);
    return args;
}
} // namespace olvo::compare
