/*
 * Runs a child process over two pipes with posix_spawn. start leaves the parent one write end and
 * one read end, waitReadable polls the latter, and finish reaps the child; takeStandardStreams is
 * called inside the child.
 */
#include "ChildPipes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace olvo::compare::pipes
{
bool start (const std::vector<std::string>& argv, Child& child, std::string& error)
{
    // A child that dies must not take this process with it through a write to its pipe.
    std::signal (SIGPIPE, SIG_IGN);

    // posix_spawn wants mutable strings, so the pointers in `args` refer to these copies, which
    // must outlive the call.
    std::vector<std::string> owned (argv);
    std::vector<char*> args;
    for (auto& word : owned)
        args.push_back (word.data());
    args.push_back (nullptr);

    int toChild[2] = { -1, -1 }, fromChild[2] = { -1, -1 };
    if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
    {
        closeStream (toChild[0]);
        closeStream (toChild[1]);
        error = "no pipe";
        return false;
    }

    // The child's stdin and stdout are the pipes; its stderr stays ours.
    posix_spawn_file_actions_t actions;
    // dup2 clears close-on-exec on its copies, so the child keeps descriptors 0 and 1 while the
    // original pipe ends close at exec.
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);

    pid_t pid = -1;
    const int spawned = ::posix_spawn (&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // While the parent held the child's write end, reading `answers` would never report the end.
    closeStream (toChild[0]);
    closeStream (fromChild[1]);

    if (spawned != 0)
    {
        closeStream (toChild[1]);
        closeStream (fromChild[0]);
        error = std::strerror (spawned);
        return false;
    }
    child = { pid, pid, toChild[1], fromChild[0] };
    return true;
}

bool waitReadable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    for (;;)
    {
        const int r = ::poll (&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up also counts as ready, and the next read then reports it.
        return r > 0;
    }
}

void closeStream (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

void finish (Child& child, bool kill)
{
    // Also guards kill, where 0 or -1 would address a group of processes.
    if (child.handle <= 0)
        return;
    if (kill)
        ::kill ((pid_t) child.handle, SIGKILL);
    while (::waitpid ((pid_t) child.handle, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    child.handle = -1;
}

bool takeStandardStreams (int& in, int& out)
{
    in = ::dup (0);
    // Must precede the dup2, which replaces descriptor 1.
    out = ::dup (1);
    ::dup2 (2, 1);
    return in >= 0 && out >= 0;
}
} // namespace olvo::compare::pipes
