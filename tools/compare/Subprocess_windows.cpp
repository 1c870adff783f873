/*
 * Runs a child through CreateProcessW with its output and error on two pipes, and waits for its
 * exit code. An explicit handle list limits what the child inherits. The parent closes its own
 * copies of the child's handles once the start has been tried, then drains one pipe on a helper
 * thread and the other on the calling thread. Failures before the start return with started still
 * false and the reason in err.
 */
#include "Subprocess.h"

#include "WindowsCommandLine.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <thread>

namespace olvo::compare
{
namespace
{
// Owns one handle and closes it once, on reset or destruction. Both null and INVALID_HANDLE_VALUE
// count as empty, since CreateFileW reports failure with the latter. Copying is disabled because
// two owners would close the same handle twice.
struct Handle
{
    HANDLE h = nullptr;
    Handle() = default;
    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;
    ~Handle() { reset(); }
    void reset()
    {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle (h);
        h = nullptr;
    }
};

// Must run before another Windows call replaces the error code. System messages end in a full stop
// and line break, trimmed here so the text fits into a longer sentence: "Access is denied.\r\n"
// becomes "Access is denied".
std::string lastError()
{
    const auto code = GetLastError();
    char text[256] {};
    FormatMessageA (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof (text), nullptr);
    std::string message (text);
    while (! message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string (code) : message;
}

/** A pipe whose write end the child inherits and whose read end nobody does. */
bool makePipe (Handle& read, Handle& write)
{
    SECURITY_ATTRIBUTES inherit { sizeof (inherit), nullptr, TRUE };
    if (! CreatePipe (&read.h, &write.h, &inherit, 0))
        return false;
    // CreatePipe applied the inheritable attribute to both ends, so it is taken back from the read
    // end.
    return SetHandleInformation (read.h, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Ends when ReadFile fails, which happens once the last write handle of the pipe is closed and its
// data has been read.
void drain (HANDLE from, std::string& into)
{
    char buffer[1 << 14];
    DWORD got = 0;
    while (ReadFile (from, buffer, sizeof (buffer), &got, nullptr) && got > 0)
        into.append (buffer, got);
}
} // namespace

ProcessResult runProcess (const std::vector<std::string>& argv)
{
    ProcessResult result;
    Handle outRead, outWrite, errRead, errWrite, nul;
    if (argv.empty() || ! makePipe (outRead, outWrite) || ! makePipe (errRead, errWrite))
    {
        result.err = "cannot create a pipe: " + lastError();
        return result;
    }
    SECURITY_ATTRIBUTES inherit { sizeof (inherit), nullptr, TRUE };
    nul.h = CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    // Only these three handles go to the child: pipes of children that other
    // threads start meanwhile must not leak into it and keep their output open.
    HANDLE handles[] { nul.h, outWrite.h, errWrite.h };
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
    std::vector<char> attributeStorage (size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (attributeStorage.data());
    if (! InitializeProcThreadAttributeList (attributes, 1, 0, &size)
        || ! UpdateProcThreadAttribute (attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof (handles), nullptr, nullptr))
    {
        result.err = "cannot run " + argv[0] + ": " + lastError();
        return result;
    }

    STARTUPINFOEXW startup {};
    // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes
    // Windows read the attribute list.
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.h;
    startup.StartupInfo.hStdOutput = outWrite.h;
    startup.StartupInfo.hStdError = errWrite.h;
    startup.lpAttributeList = attributes;

    auto commandLine = windowsCommandLine (argv);
    const auto program = widen (argv[0]);
    PROCESS_INFORMATION process {};
    // CreateProcessW may write into the command line, so it gets a mutable buffer. Inheritance has
    // to be TRUE for the handle list to apply.
    const bool started = CreateProcessW (program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                         EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                         &startup.StartupInfo, &process)
                      != 0;
    // Saved now, because the clean-up calls below may overwrite the error code.
    const auto startError = started ? std::string() : lastError();
    DeleteProcThreadAttributeList (attributes);
    // With the parent's write ends still open, the drains would never see their pipes close.
    outWrite.reset();
    errWrite.reset();
    nul.reset();
    if (! started)
    {
        result.err = "cannot run " + argv[0] + ": " + startError;
        return result;
    }
    result.started = true;
    CloseHandle (process.hThread);

    // Both read until they close, so that neither pipe fills and stalls the child.
    std::thread errors (drain, errRead.h, std::ref (result.err));
    drain (outRead.h, result.out);
    // result.err belongs to the helper thread until this join.
    errors.join();

    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess (process.hProcess, &code);
    CloseHandle (process.hProcess);
    result.exitCode = (int) code; // a crash shows as its exception code, e.g. 0xC0000005
    return result;
}

std::string describeSignal (int) { return {}; } // Windows ends processes without signals
} // namespace olvo::compare
