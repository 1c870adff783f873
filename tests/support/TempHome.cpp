/*
 * Creates a new folder under /tmp, keeps its path in a function-local static and points HOME and
 * XDG_CONFIG_HOME there; path() returns an empty string until installForProcess has run.
 */
#include "TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace olvo::test
{
namespace
{
    std::string& storage()
    {
        static std::string home;
        return home;
    }
}

void TempHome::installForProcess()
{
    char pattern[] = "/tmp/olvo-test-home-XXXXXX";
    // mkdtemp replaces the X's inside the array itself, so pattern holds the real path from here
    // on.
    if (::mkdtemp (pattern) == nullptr)
        throw std::runtime_error ("cannot create a temporary home folder");

    storage() = pattern;
    ::setenv ("HOME", pattern, 1);
    ::setenv ("XDG_CONFIG_HOME", (storage() + "/.config").c_str(), 1);
    ::unsetenv ("XDG_DOCUMENTS_DIR");
}

const std::string& TempHome::path() { return storage(); }
} // namespace olvo::test
