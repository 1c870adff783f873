#include "look/ThemesFolder.h"

#include "look/ThemeFile.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/wait.h>
 #include <unistd.h>
extern char** environ;
#endif

namespace ui::tema
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
    juce::File findOnPath (const char* program)
    {
        const auto* path = std::getenv ("PATH");
        for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin:/bin", ":", {}))
            if (juce::File::isAbsolutePath (folder))
                if (const auto candidate = juce::File (folder).getChildFile (program); candidate.existsAsFile())
                    return candidate;

        return {};
    }

    /** Runs xdg-open on the folder with the path as its only argument. JUCE's
        own opener goes through /bin/sh, where a "$" or a quote in the path would
        be interpreted, and falls back to web browsers. The launcher is detached
        (double fork) so that no child is left for the host to reap. */
    void showFolder (const juce::File& folder)
    {
        const auto opener = findOnPath ("xdg-open");
        if (opener == juce::File())
            return;

        const std::string program = opener.getFullPathName().toStdString();
        const std::string argument = folder.getFullPathName().toStdString();
        char* const argv[] = { const_cast<char*> ("xdg-open"), const_cast<char*> (argument.c_str()), nullptr };

        // Only async-signal-safe calls between fork and exec: the host is multithreaded.
        const auto child = ::fork();
        if (child == 0)
        {
            ::setsid();
            if (::fork() == 0)
                ::execve (program.c_str(), argv, environ);
            ::_exit (0);
        }

        if (child > 0)
            ::waitpid (child, nullptr, 0);
    }
#else
    void showFolder (const juce::File& folder)
    {
        folder.startAsProcess();
    }
#endif
} // namespace

juce::File themesFolder()
{
    // Without a home folder Linux's "~/Documents" would resolve to /Documents:
    // then there is no themes folder at all rather than one outside the user's files.
    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory) == juce::File())
        return {};

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents == juce::File())
        return {};

    return documents.getChildFile ("Calderovento").getChildFile ("Temas");
}

juce::File themeFileNamed (const juce::String& fileName)
{
    if (fileName.isEmpty() || fileName == "." || fileName == ".."
        || fileName.containsAnyOf ("/\\"))
        return {};

    const auto folder = themesFolder();
    if (folder == juce::File())
        return {};

    const auto file = juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::Array<juce::File> listThemeFiles()
{
    const auto folder = themesFolder();
    if (! folder.isDirectory())
        return {};

    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + kThemeExtension);

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        const auto natural = a.getFileName().compareNatural (b.getFileName());
        return natural != 0 ? natural < 0 : a.getFileName() < b.getFileName();
    });

    return files;
}

void openThemesFolder()
{
    const auto folder = themesFolder();
    if (folder != juce::File() && folder.createDirectory().wasOk() && folder.isDirectory())
        showFolder (folder);
}
} // namespace ui::tema
