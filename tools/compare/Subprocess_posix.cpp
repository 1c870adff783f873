/*
 * Launches a child with posix_spawn, collects its two output streams through separate pipes and
 * turns its wait status into a ProcessResult. The order matters: the parent drops its write ends
 * right after the spawn, reads until both pipes close, and only then reaps the child.
 */
#include "Subprocess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace olvo::compare
{
namespace
{
/** Both ends close on exec, so no other child inherits them. */
bool makePipe (int ends[2]) { return pipe2 (ends, O_CLOEXEC) == 0; }

void closeAll (std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close (fd);
}
} // namespace

ProcessResult runProcess (const std::vector<std::string>& argv)
{
    ProcessResult result;
    int outPipe[2] { -1, -1 }, errPipe[2] { -1, -1 };
    if (argv.empty() || ! makePipe (outPipe) || ! makePipe (errPipe))
    {
        closeAll ({ outPipe[0], outPipe[1] });
        result.err = "cannot create a pipe: " + std::string (std::strerror (errno));
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates on descriptors 1 and 2 do not carry the close-on-exec flag, so they survive
    // into the program while the original pipe ends close.
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back (const_cast<char*> (arg.c_str()));
    args.push_back (nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, and takes the path as given,
    // without searching PATH.
    const int spawned = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    closeAll ({ outPipe[1], errPipe[1] });
    if (spawned != 0)
    {
        closeAll ({ outPipe[0], errPipe[0] });
        result.err = "cannot run " + argv[0] + ": " + std::strerror (spawned);
        return result;
    }
    result.started = true;

    // Read both until both close, so that neither pipe fills and stalls the child.
    pollfd fds[2] { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* sinks[2] { &result.out, &result.err };
    char buffer[1 << 14];
    for (int open = 2; open > 0;)
    {
        if (poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k)
        {
            // A hang-up or error also sets revents, without POLLIN, so any nonzero value leads to
            // a read, which then reports the end.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const auto got = read (fds[k].fd, buffer, sizeof (buffer));
            if (got > 0)
                sinks[k]->append (buffer, static_cast<size_t> (got));
            else if (got == 0 || errno != EINTR)
            {
                close (fds[k].fd);
                fds[k].fd = -1; // poll ignores negative descriptors
                --open;
            }
        }
    }
    closeAll ({ fds[0].fd, fds[1].fd });

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // After a signal exitCode keeps its -1; after a normal exit signal stays 0.
    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);
    return result;
}

std::string describeSignal (int signal)
{
    // The result is null for an unknown number, which std::string must not be built from.
    const auto* description = sigdescr_np (signal);
    return description != nullptr ? description : "";
}
} // namespace olvo::compare
