#pragma once

#include <string>

namespace olvo::test
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for the whole
    test process, before JUCE reads them, so that settings and themes written by
    tests never reach the real user's folders. */
struct TempHome
{
    static void installForProcess();
    static const std::string& path();
};
} // namespace olvo::test
