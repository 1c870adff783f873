#pragma once

// Test helpers for registries in shared memory: segments named for one test
// and removed with it, a raw writable view of a segment (what any other
// process of the user could do to it), a registry in a segment of its own
// next to that view, and a BEFORE in a child process that a test drives
// block by block through a pipe, as a sandboxing host does.

#include "common/Streams.h"
#include "link/Registry.h"
#include "link/RegistrySegment.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sharedtest
{
/** A segment name no other test or program uses, removed when the test ends. */
struct ScopedSegmentName
{
    const std::string name = ov::Registry::uniqueSegmentName ("test");
    ~ScopedSegmentName() { ov::Registry::removeSegment (name); }

    ov::RegistryScope scope() const { return ov::RegistryScope::segment (name); }
};

/** The whole segment mapped read-write, for writing into it what no BEFORE
    would: another process of the same user may write anything. */
class RawSegment
{
public:
    explicit RawSegment (const std::string& name)
    {
        const int fd = ::shm_open (name.c_str(), O_RDWR, 0);
        if (fd < 0)
            return;
        void* p = ::mmap (nullptr, ov::segment::kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close (fd);
        if (p != MAP_FAILED)
            address = static_cast<unsigned char*> (p);
    }

    ~RawSegment()
    {
        if (address != nullptr)
            ::munmap (address, ov::segment::kSegmentBytes);
    }

    RawSegment (const RawSegment&) = delete;
    RawSegment& operator= (const RawSegment&) = delete;

    bool valid() const { return address != nullptr; }
    unsigned char* bytes() const { return address; }
    unsigned char* state (int slot) const { return address + ov::segment::kStatesOffset + (size_t) slot * sizeof (ov::SlotState); }
    /** The ring of one channel of a slot (0 and 1 always backed; the others once a claim backed them). */
    float* ring (int slot, int channel) const { return reinterpret_cast<float*> (address + ov::segment::ringOffset (slot, channel)); }

private:
    unsigned char* address = nullptr;
};

/** A registry in a segment of the test's own, with the raw view of it that
    any other process of the user has. */
struct OwnSegment
{
    ScopedSegmentName scopedName;
    std::shared_ptr<ov::Registry> registry = ov::Registry::open (scopedName.scope());
    RawSegment raw { scopedName.name };

    const std::string& name() const { return scopedName.name; }

    bool isShared() const { return registry->reach() == ov::Registry::Reach::allProcesses && raw.valid(); }

    ov::SlotState& state (int slot) const { return *std::launder (reinterpret_cast<ov::SlotState*> (raw.state (slot))); }

    /** Moves the claims of a process to another PID namespace, or back. */
    void moveToNamespace (int slot, pid_t process, int by) const
    {
        for (auto& record : state (slot).claims)
            if ((int32_t) (record.owner.load() >> 32) == process)
                record.pidNamespace.store (record.pidNamespace.load() + by);
    }
};

namespace detail
{
using olvo::common::readAll;
using olvo::common::writeAll;
} // namespace detail

/** A BEFORE instance in a process of its own: it maps the segment, claims
    the slot and appends each block the test hands it, answering when done,
    so that both processes move in lockstep as a sandboxing host moves them. */
class BeforeProcess
{
public:
    BeforeProcess (const std::string& segmentName, int slot, double rate)
    {
        // A test must survive writing to a child it killed.
        std::signal (SIGPIPE, SIG_IGN);

        int toChild[2], fromChild[2];
        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;

        pid = ::fork();
        if (pid == 0)
        {
            ::close (toChild[1]);
            ::close (fromChild[0]);
            serve (toChild[0], fromChild[1], segmentName, slot, rate);
        }

        ::close (toChild[0]);
        ::close (fromChild[1]);
        commands = toChild[1];
        answers = fromChild[0];

        char ready = 0;
        started = pid > 0 && detail::readAll (answers, &ready, 1) && ready == 'R';
    }

    ~BeforeProcess()
    {
        if (pid > 0 && ! ended)
        {
            const char quit = 'Q';
            detail::writeAll (commands, &quit, 1);
            ::waitpid (pid, nullptr, 0);
        }
        if (commands >= 0)
            ::close (commands);
        if (answers >= 0)
            ::close (answers);
    }

    BeforeProcess (const BeforeProcess&) = delete;
    BeforeProcess& operator= (const BeforeProcess&) = delete;

    /** The child claimed its slot and waits for blocks. */
    bool isRunning() const { return started && ! ended; }

    /** Appends one block in the child and waits until it is in the slot. */
    bool write (const float* left, const float* right, int n)
    {
        const char command = 'W';
        const int32_t count = n;
        char done = 0;
        return isRunning() && detail::writeAll (commands, &command, 1) && detail::writeAll (commands, &count, sizeof (count))
               && detail::writeAll (commands, left, sizeof (float) * (size_t) n)
               && detail::writeAll (commands, right, sizeof (float) * (size_t) n) && detail::readAll (answers, &done, 1)
               && done == 'k';
    }

    /** The child claims its slot again, as a BEFORE that the host prepares again. */
    bool claimAgain()
    {
        const char command = 'C';
        char done = 0;
        return isRunning() && detail::writeAll (commands, &command, 1) && detail::readAll (answers, &done, 1) && done == 'k';
    }

    /** What a crash or the host's task manager does: no release, no goodbye. */
    void kill()
    {
        if (pid > 0 && ! ended)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            ended = true;
        }
    }

    pid_t pid = -1;

private:
    [[noreturn]] static void serve (int in, int out, const std::string& segmentName, int slot, double rate)
    {
        auto registry = ov::Registry::open (ov::RegistryScope::segment (segmentName));
        if (registry->reach() != ov::Registry::Reach::allProcesses)
            ::_exit (3);

        auto& s = registry->slot (slot);
        s.claim (rate);

        const char ready = 'R';
        if (! detail::writeAll (out, &ready, 1))
            ::_exit (4);

        std::vector<float> left, right;
        for (;;)
        {
            char command = 0;
            int32_t n = 0;
            if (detail::readAll (in, &command, 1) && command == 'C')
            {
                s.release();
                s.claim (rate);
                const char done = 'k';
                if (! detail::writeAll (out, &done, 1))
                    ::_exit (0);
                continue;
            }
            if (command != 'W' || ! detail::readAll (in, &n, sizeof (n)) || n < 0)
                ::_exit (0);

            left.resize ((size_t) n);
            right.resize ((size_t) n);
            if (! detail::readAll (in, left.data(), sizeof (float) * (size_t) n) || ! detail::readAll (in, right.data(), sizeof (float) * (size_t) n))
                ::_exit (0);

            s.write (left.data(), right.data(), n);
            const char done = 'k';
            if (! detail::writeAll (out, &done, 1))
                ::_exit (0);
        }
    }

    int commands = -1, answers = -1;
    bool started = false, ended = false;
};
} // namespace sharedtest
