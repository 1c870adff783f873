#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A child process driven through two pipes, its standard input and output,
// as --isolate runs BEFORE (ChildPipes_posix.cpp, ChildPipes_windows.cpp).
// Streams are C runtime file descriptors on both systems.
namespace olvo::compare::pipes
{
struct Child
{
    long long handle = -1; // what ending and waiting need (the pid, or a process handle)
    int pid = -1;          // for messages
    int commands = -1;     // the child's standard input
    int answers = -1;      // the child's standard output
};

/** Starts argv[0] (a path) with the arguments after it, its standard input
    and output the two pipes and its standard error this process's. Neither
    pipe reaches any other child, and a child that dies ends the pipes, not
    this process. */
bool start (const std::vector<std::string>& argv, Child& child, std::string& error);

/** Whether `fd` has data or has ended within timeoutMs (−1: wait for ever).
    (Reads and writes: common/Streams.h.) */
bool waitReadable (int fd, int timeoutMs);

void closeStream (int& fd);

/** Ends the child first when `kill`, then waits until it has gone. */
void finish (Child& child, bool kill);

/** The child's side: moves the protocol to streams of its own and points
    standard output at standard error, so nothing printed by the way can
    enter the protocol. False when the streams cannot be had. */
bool takeStandardStreams (int& in, int& out);
} // namespace olvo::compare::pipes
