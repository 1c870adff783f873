#pragma once

#include <string>
#include <vector>

// Windows starts a program with one command line, which the program's C
// runtime splits into words again: quoted here so that each word arrives as it
// was given (spaces, quotes, trailing backslashes).
namespace olvo::compare
{
std::wstring windowsCommandLine (const std::vector<std::string>& argv);

/** UTF-8 to the UTF-16 Windows calls take. */
std::wstring widen (const std::string& utf8);
} // namespace olvo::compare
