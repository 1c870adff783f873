/*
 * Runs the BEFORE half of a pair in a child process and trades audio with it over two pipes. start
 * spawns this same executable with the run's settings as arguments; in the child,
 * runIsolatedBefore builds the processor and sends one ready byte once it is linked through shared
 * memory. Each process call then sends a 32-bit sample count and the samples, and waits for as
 * many samples back, which keeps the two sides in lockstep. A count of zero ends the exchange: the
 * child releases its processor, answers with one last byte and is reaped by the parent.
 */
#include "Isolate.h"

#include "core/PluginProcessor.h"
#include "core/Registry.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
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
// Seconds the parent waits for the child: to start (it initialises the
// framework and maps the segment), then for each block.
constexpr int kStartTimeoutMs = 30000;
constexpr int kBlockTimeoutMs = 10000;

constexpr char kReady = 'R';

bool waitReadable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    for (;;)
    {
        const int r = ::poll (&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up also makes poll return more than 0, so a dead child is not taken for a slow
        // one: the read that follows gets end of file.
        return r > 0;
    }
}

/** Reads exactly `size` bytes; false on end of file, error, or a wait longer than timeoutMs (−1: none). */
bool readAll (int fd, void* data, size_t size, int timeoutMs = -1)
{
    auto* p = static_cast<char*> (data);
    while (size > 0)
    {
        // The limit covers each wait, not the whole transfer: after some bytes arrive, the next
        // wait starts again with the full timeoutMs.
        if (timeoutMs >= 0 && ! waitReadable (fd, timeoutMs))
            return false;
        const auto n = ::read (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

bool writeAll (int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

//==============================================================================
RunSegment::RunSegment() : segmentName (ov::Registry::uniqueSegmentName ("compare"))
{
}

RunSegment::~RunSegment()
{
    ov::Registry::removeSegment (segmentName);
}

//==============================================================================
std::unique_ptr<IsolatedBefore> IsolatedBefore::start (const RunSetup& setup, const RunSegment& segment, juce::String& error)
{
    // A child that dies must not take this process with it through a write to its pipe.
    std::signal (SIGPIPE, SIG_IGN);

    // The child clamps its count to 1 or 2, while this side only raises 0 to 1.
    // setup.beforeChannels must not exceed 2, or the two would disagree on the size of a frame.
    const auto channels = std::max (setup.beforeChannels, 1);
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const juce::StringArray words { executable, kIsolatedBeforeWord, juce::String (segment.name()),
                                    juce::String (setup.sampleRate, 6), juce::String (setup.blockSize),
                                    juce::String (channels), juce::String (setup.pair) };

    // argv will point into these strings, so all of them must be in place before the first pointer
    // is taken: a later push_back could move them.
    std::vector<std::string> owned;
    for (const auto& word : words)
        owned.push_back (word.toStdString());
    std::vector<char*> argv;
    for (auto& word : owned)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int toChild[2] = { -1, -1 }, fromChild[2] = { -1, -1 };
    if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
    {
        error = "cannot start BEFORE in another process: no pipe";
        return nullptr;
    }

    // The child's stdin and stdout are the pipes; its stderr stays ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The pipe ends are close-on-exec but their dup2 copies are not, so the child keeps only
    // descriptors 0 and 1. If it also held the write end of its own input, it would never see end
    // of file when the parent goes.
    posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);

    pid_t child = -1;
    const int spawned = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (toChild[0]);
    ::close (fromChild[1]);

    if (spawned != 0)
    {
        ::close (toChild[1]);
        ::close (fromChild[0]);
        error = "cannot start BEFORE in another process: " + juce::String (std::strerror (spawned));
        return nullptr;
    }

    // From here the object owns the process and both pipe ends, so the return below for a missing
    // ready byte also shuts the child down, through the destructor.
    std::unique_ptr<IsolatedBefore> before (new IsolatedBefore (child, toChild[1], fromChild[0], channels));

    char ready = 0;
    if (! readAll (before->answers, &ready, 1, kStartTimeoutMs) || ready != kReady)
    {
        error = "BEFORE in another process did not link through shared memory (is /dev/shm available?)";
        return nullptr;
    }
    return before;
}

IsolatedBefore::IsolatedBefore (int c, int toChild, int fromChild, int ch)
    : child (c), commands (toChild), answers (fromChild), channels (ch)
{
}

IsolatedBefore::~IsolatedBefore()
{
    // End of input, then wait for the child to release its slot and leave;
    // one that does not answer is ended.
    if (failed.isEmpty())
    {
        const int32_t end = 0;
        writeAll (commands, &end, sizeof (end));
    }
    closeIfOpen (commands);

    char ignored = 0;
    // A child that has already failed is killed without another wait. Killing one that has exited
    // does no harm, as its pid stays reserved until waitpid collects it.
    if (failed.isNotEmpty() || ! readAll (answers, &ignored, 1, kBlockTimeoutMs))
        ::kill (child, SIGKILL);
    closeIfOpen (answers);
    ::waitpid (child, nullptr, 0);
}

void IsolatedBefore::fail (const juce::String& why)
{
    if (failed.isEmpty())
        failed = "BEFORE in another process (pid " + juce::String (child) + ") " + why;
}

void IsolatedBefore::process (juce::AudioBuffer<float>& block, int numSamples)
{
    if (failed.isNotEmpty() || numSamples < 1)
        return;

    // Samples travel channel after channel, not interleaved: 512 stereo samples make 1024 floats,
    // or 4096 bytes, and channel 1 starts at float 512. A block with fewer channels than the child
    // expects has its last one repeated.
    const auto values = (size_t) (numSamples * channels);
    frame.resize (values);
    for (int c = 0; c < channels; ++c)
        std::copy_n (block.getReadPointer (std::min (c, block.getNumChannels() - 1)), numSamples, frame.data() + (size_t) (c * numSamples));

    const int32_t n = numSamples;
    if (! writeAll (commands, &n, sizeof (n)) || ! writeAll (commands, frame.data(), values * sizeof (float)))
        return fail ("stopped taking blocks");
    // The child reads the whole frame before it answers, so the two sides never both block in a
    // write, even when a frame is larger than the pipe holds. Copying back comes after a complete
    // answer, so a failure leaves `block` as it was.
    if (! readAll (answers, frame.data(), values * sizeof (float), kBlockTimeoutMs))
        return fail ("stopped answering");

    // What the host gets back from the sandboxed BEFORE: its input, passed through.
    for (int c = 0; c < std::min (channels, block.getNumChannels()); ++c)
        std::copy_n (frame.data() + (size_t) (c * numSamples), numSamples, block.getWritePointer (c));
}

//==============================================================================
int runIsolatedBefore (int argc, char* argv[])
{
    // The program name and the six words after it, in the order start lists them. Exit statuses: 2
    // for unusable arguments or descriptors, 3 for no shared-memory link, 4 for a broken exchange.
    if (argc != 7)
        return 2;

    // The pipes are the protocol; anything else this process prints goes to stderr.
    const int in = ::dup (0), out = ::dup (1);
    ::dup2 (2, 1);
    if (in < 0 || out < 0)
        return 2;

    RunSetup setup;
    setup.sampleRate = std::atof (argv[3]);
    setup.blockSize = std::max (1, std::atoi (argv[4]));
    setup.beforeChannels = setup.afterChannels = std::clamp (std::atoi (argv[5]), 1, 2);
    setup.pair = std::clamp (std::atoi (argv[6]), 1, 8);
    if (! (setup.sampleRate > 0.0))
        return 2;

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ov::Registry::setScope (ov::RegistryScope::segment (argv[2]));

    // The inner scope destroys the processor before the last messages are dispatched and the final
    // byte is sent, because that byte tells the parent the slot is free.
    int status = 0;
    {
        auto before = makeBeforeInstance (setup);
        dispatchPendingMessages(); // the claim

        if (before->getRegistry().reach() != ov::Registry::Reach::allProcesses || ! writeAll (out, &kReady, 1))
            return 3;

        const auto channels = setup.beforeChannels;
        juce::AudioBuffer<float> block (channels, setup.blockSize);
        juce::MidiBuffer midi;
        std::vector<float> frame;

        for (;;)
        {
            int32_t n = 0;
            // There is no time limit here: the child waits as long as the parent takes, and a
            // closed pipe ends it. A negative count, or one above 1048576, is treated as a stream
            // out of step.
            if (! readAll (in, &n, sizeof (n)) || n < 0 || n > (1 << 20))
            {
                status = 4;
                break;
            }
            if (n == 0)
                break;

            frame.resize ((size_t) (n * channels));
            if (! readAll (in, frame.data(), frame.size() * sizeof (float)))
            {
                status = 4;
                break;
            }

            block.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                std::copy_n (frame.data() + (size_t) (c * n), n, block.getWritePointer (c));
            before->processBlock (block, midi);
            for (int c = 0; c < channels; ++c)
                std::copy_n (block.getReadPointer (c), n, frame.data() + (size_t) (c * n));

            if (! writeAll (out, frame.data(), frame.size() * sizeof (float)))
            {
                status = 4;
                break;
            }
        }
    }
    dispatchPendingMessages();

    // Released its slot: the parent may remove the segment.
    const char done = 'D';
    writeAll (out, &done, 1);
    return status;
}
} // namespace olvo::compare
