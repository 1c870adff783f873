/*
 * Builds the single command line a Windows program receives from UTF-8 words, converting each to
 * UTF-16 and quoting it only where needed.
 */
#include "WindowsCommandLine.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace olvo::compare
{
std::wstring widen (const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // With an explicit length the count excludes a terminator, so it is exactly the string's size.
    const int n = MultiByteToWideChar (CP_UTF8, 0, utf8.data(), (int) utf8.size(), nullptr, 0);
    std::wstring wide ((size_t) n, L'\0');
    MultiByteToWideChar (CP_UTF8, 0, utf8.data(), (int) utf8.size(), wide.data(), n);
    return wide;
}

std::wstring windowsCommandLine (const std::vector<std::string>& argv)
{
    // The rules of CommandLineToArgvW and the C runtime: backslashes are
    // literal except before a quote, where they escape in pairs.
    std::wstring line;
    for (const auto& arg : argv)
    {
        if (! line.empty())
            line += L' ';
        const auto word = widen (arg);
        // An empty word needs quotes too, or it would vanish from the line.
        if (! word.empty() && word.find_first_of (L" \t\n\v\"") == std::wstring::npos)
        {
            line += word;
            continue;
        }
        line += L'"';
        size_t backslashes = 0;
        for (const auto c : word)
        {
            if (c == L'\\')
            {
                ++backslashes;
                continue;
            }
            // One backslash before a quote becomes three: two for itself, one escaping the quote.
            line.append (c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append (2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}
} // namespace olvo::compare
