/*
 * Runs a child process over two anonymous pipes with CreateProcessW. start creates the pipes,
 * limits what the child inherits, and wraps the parent's ends as C runtime streams in Child.
 * waitReadable then polls a stream, finish waits for the process and releases its handle, and
 * takeStandardStreams is called inside the child.
 */
#include "ChildPipes.h"

#include "WindowsCommandLine.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace olvo::compare::pipes
{
namespace
{
// Nulling the handle makes a second call harmless, which lets closeAll run at any stage of start.
void closeHandle (HANDLE& h)
{
    if (h != nullptr)
        CloseHandle (h);
    h = nullptr;
}

/** A C runtime stream over a pipe handle (binary: no text translation). */
int streamOf (HANDLE& h, int mode)
{
    // On success the stream closes the handle, so the caller's copy is cleared to prevent a double
    // close; on failure the caller still owns it.
    const int fd = _open_osfhandle ((intptr_t) h, mode | _O_BINARY);
    if (fd >= 0)
        h = nullptr; // the stream owns it now
    return fd;
}
} // namespace

bool start (const std::vector<std::string>& argv, Child& child, std::string& error)
{
    // Pipe ends the child gets are inheritable, but only through the handle
    // list below; this process's ends are not inheritable at all.
    SECURITY_ATTRIBUTES inherit { sizeof (inherit), nullptr, TRUE };
    HANDLE toChildRead = nullptr, toChildWrite = nullptr, fromChildRead = nullptr, fromChildWrite = nullptr;
    const auto closeAll = [&] {
        closeHandle (toChildRead);
        closeHandle (toChildWrite);
        closeHandle (fromChildRead);
        closeHandle (fromChildWrite);
    };
    if (! CreatePipe (&toChildRead, &toChildWrite, &inherit, 1 << 16) || ! CreatePipe (&fromChildRead, &fromChildWrite, &inherit, 1 << 16)
        || ! SetHandleInformation (toChildWrite, HANDLE_FLAG_INHERIT, 0) || ! SetHandleInformation (fromChildRead, HANDLE_FLAG_INHERIT, 0))
    {
        closeAll();
        error = "no pipe";
        return false;
    }

    HANDLE errorOut = GetStdHandle (STD_ERROR_HANDLE);
    HANDLE handles[3] { toChildRead, fromChildWrite, errorOut };
    // Without a usable standard error the list shrinks to the two pipe ends, since an invalid
    // handle in it would make process creation fail.
    const DWORD handleCount = (errorOut != nullptr && errorOut != INVALID_HANDLE_VALUE) ? 3 : 2;
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports the size that the storage needs.
    InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
    std::vector<char> storage (size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (storage.data());
    if (! InitializeProcThreadAttributeList (attributes, 1, 0, &size)
        || ! UpdateProcThreadAttribute (attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, handleCount * sizeof (HANDLE), nullptr, nullptr))
    {
        closeAll();
        error = "no process attributes";
        return false;
    }

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = toChildRead;
    startup.StartupInfo.hStdOutput = fromChildWrite;
    startup.StartupInfo.hStdError = handleCount == 3 ? errorOut : nullptr;
    startup.lpAttributeList = attributes;

    // Kept in a variable because CreateProcessW may write to the command line buffer.
    auto commandLine = windowsCommandLine (argv);
    const auto program = widen (argv[0]);
    PROCESS_INFORMATION process {};
    const bool started = CreateProcessW (program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                         nullptr, nullptr, &startup.StartupInfo, &process)
                      != 0;
    // Read straight away, before the cleanup calls can overwrite it.
    const auto code = GetLastError();
    DeleteProcThreadAttributeList (attributes);
    // With the child's write end still open here, its exit would never show as the end of
    // `answers`.
    closeHandle (toChildRead);
    closeHandle (fromChildWrite);
    if (! started)
    {
        closeAll();
        error = "cannot start it (error " + std::to_string (code) + ")";
        return false;
    }
    CloseHandle (process.hThread);

    child.handle = (long long) (intptr_t) process.hProcess;
    child.pid = (int) process.dwProcessId;
    child.commands = streamOf (toChildWrite, _O_WRONLY);
    child.answers = streamOf (fromChildRead, _O_RDONLY);
    // Closes just the handles that no stream took over, as streamOf nulls the others.
    closeAll();
    if (child.commands < 0 || child.answers < 0)
    {
        error = "no stream for its pipes";
        closeStream (child.commands);
        closeStream (child.answers);
        // The child is already running at this point, so it is ended and waited for, not left
        // behind.
        finish (child, true);
        return false;
    }
    return true;
}

bool waitReadable (int fd, int timeoutMs)
{
    // Anonymous pipes cannot be waited on: look at them every millisecond.
    const auto pipe = (HANDLE) _get_osfhandle (fd);
    const auto started = GetTickCount64();
    for (;;)
    {
        DWORD available = 0;
        // A failed peek counts as readable, so a broken pipe ends the wait.
        if (! PeekNamedPipe (pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return true; // data, or the end the next read reports
        // The check follows the peek, so a timeout of 0 still looks once; a negative one never
        // expires.
        if (timeoutMs >= 0 && GetTickCount64() - started >= (ULONGLONG) timeoutMs)
            return false;
        Sleep (1);
    }
}

void closeStream (int& fd)
{
    if (fd >= 0)
        _close (fd);
    fd = -1;
}

void finish (Child& child, bool kill)
{
    if (child.handle == -1)
        return;
    const auto process = (HANDLE) (intptr_t) child.handle;
    if (kill)
        TerminateProcess (process, 1);
    WaitForSingleObject (process, INFINITE);
    CloseHandle (process);
    child.handle = -1;
}

bool takeStandardStreams (int& in, int& out)
{
    // Binary mode stops the runtime from translating line ends or treating Ctrl-Z as the end of
    // input.
    _setmode (0, _O_BINARY);
    _setmode (1, _O_BINARY);
    in = _dup (0);
    out = _dup (1);
    // Comes after the duplicate of 1 is taken, or `out` would lead to standard error too.
    _dup2 (2, 1);
    return in >= 0 && out >= 0;
}
} // namespace olvo::compare::pipes
