/*
 * Runs the BEFORE instance in a child process and passes audio to it block by block over two
 * pipes. start() launches this same executable with arguments that runIsolatedBefore() parses,
 * then waits for a ready byte. After that process() and the child's loop work in lockstep: a
 * sample count and the samples go out, and as many samples come back. A count of 0 ends the loop,
 * and the child answers with a last byte once its instance is gone. The instance links through the
 * shared memory segment that RunSegment names and removes.
 */
#include "Isolate.h"

#include "common/Instance.h"
#include "common/Streams.h"
#include "core/PluginProcessor.h"
#include "link/Registry.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace olvo::compare
{
namespace
{
// Seconds the parent waits for the child: to start (it initialises the
// framework and maps the segment), then for each block.
constexpr int kStartTimeoutMs = 30000;
constexpr int kBlockTimeoutMs = 10000;

constexpr char kReady = 'R';

/** Reads exactly `size` bytes; false on end of file, error, or a wait longer than timeoutMs (−1: none). */
bool readAll (int fd, void* data, size_t size, int timeoutMs = -1)
{
    return common::readAll (fd, data, size, [=] { return timeoutMs < 0 || pipes::waitReadable (fd, timeoutMs); });
}

using common::writeAll;
} // namespace

//==============================================================================
RunSegment::RunSegment() : segmentName (ov::Registry::uniqueSegmentName ("compare"))
{
}

// The IsolatedBefore on this segment should be destroyed first, since its destructor waits for the
// child to release its slot.
RunSegment::~RunSegment()
{
    ov::Registry::removeSegment (segmentName);
}

//==============================================================================
std::unique_ptr<IsolatedBefore> IsolatedBefore::start (const RunSetup& setup, const RunSegment& segment, juce::String& error)
{
    const auto& layout = ov::ChannelLayout::of (setup.beforeLayout);
    const auto channels = layout.channelCount;
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // runIsolatedBefore() reads these by position and insists on exactly seven, so both ends have
    // to change together. The rate travels with six decimals, as in 44100.000000.
    const std::vector<std::string> argv { executable.toStdString(), kIsolatedBeforeWord, segment.name(),
                                          juce::String (setup.sampleRate, 6).toStdString(), std::to_string (setup.blockSize),
                                          std::string (layout.name), std::to_string (setup.pair) };

    pipes::Child child;
    std::string why;
    if (! pipes::start (argv, child, why))
    {
        error = "cannot start BEFORE in another process: " + juce::String (why);
        return nullptr;
    }

    // Built before the handshake, so that if the child never gets ready the destructor closes the
    // pipes and finishes the process.
    std::unique_ptr<IsolatedBefore> before (new IsolatedBefore (child, channels));

    char ready = 0;
    if (! readAll (before->answers, &ready, 1, kStartTimeoutMs) || ready != kReady)
    {
        error = "BEFORE in another process did not link through shared memory (is /dev/shm available?)";
        return nullptr;
    }
    return before;
}

IsolatedBefore::IsolatedBefore (const pipes::Child& c, int ch) : child (c), commands (c.commands), answers (c.answers), channels (ch)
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
    pipes::closeStream (commands);

    char ignored = 0;
    const bool answered = failed.isEmpty() && readAll (answers, &ignored, 1, kBlockTimeoutMs);
    pipes::closeStream (answers);
    pipes::finish (child, ! answered);
}

void IsolatedBefore::fail (const juce::String& why)
{
    // Keeps the first reason only. Once it is set, process() returns at once, because after a
    // broken exchange the pipes may stop in the middle of a block.
    if (failed.isEmpty())
        failed = "BEFORE in another process (pid " + juce::String (child.pid) + ") " + why;
}

void IsolatedBefore::process (juce::AudioBuffer<float>& block, int numSamples)
{
    if (failed.isNotEmpty() || numSamples < 1)
        return;

    // The frame holds one channel after the other: 480 samples of 2 channels make 960 floats, with
    // the second channel starting at 480. A block with fewer channels than the layout repeats its
    // last one, so it needs at least one.
    const auto values = (size_t) (numSamples * channels);
    frame.resize (values);
    for (int c = 0; c < channels; ++c)
        std::copy_n (block.getReadPointer (std::min (c, block.getNumChannels() - 1)), numSamples, frame.data() + (size_t) (c * numSamples));

    const int32_t n = numSamples;
    // The child reads the whole block before it writes its answer, so the two sides do not block
    // each other on full pipes.
    if (! writeAll (commands, &n, sizeof (n)) || ! writeAll (commands, frame.data(), values * sizeof (float)))
        return fail ("stopped taking blocks");
    if (! readAll (answers, frame.data(), values * sizeof (float), kBlockTimeoutMs))
        return fail ("stopped answering");

    // What the host gets back from the sandboxed BEFORE: its input, passed through.
    for (int c = 0; c < std::min (channels, block.getNumChannels()); ++c)
        std::copy_n (frame.data() + (size_t) (c * numSamples), numSamples, block.getWritePointer (c));
}

//==============================================================================
int runIsolatedBefore (int argc, char* argv[])
{
    // The exit status is 2 for unusable arguments or streams, 3 when the instance does not reach
    // all processes or the ready byte cannot be sent, and 4 when the exchange of blocks breaks
    // off.
    if (argc != 7)
        return 2;

    // The pipes are the protocol; anything else this process prints goes to stderr.
    int in = -1, out = -1;
    if (! pipes::takeStandardStreams (in, out))
        return 2;

    RunSetup setup;
    // atof() gives 0 for text that is no number; the negated comparison below refuses that and NaN
    // alike.
    setup.sampleRate = std::atof (argv[3]);
    setup.blockSize = std::max (1, std::atoi (argv[4]));
    const auto* layout = ov::ChannelLayout::byName (argv[5]);
    setup.pair = std::clamp (std::atoi (argv[6]), 1, 8);
    if (! (setup.sampleRate > 0.0) || layout == nullptr)
        return 2;
    setup.beforeLayout = setup.afterLayout = layout->id;

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // Has to come before the instance is made, so that its registry uses the parent's segment.
    ov::Registry::setScope (ov::RegistryScope::segment (argv[2]));

    int status = 0;
    {
        // The inner scope destroys the instance before the final dispatch and the last byte, which
        // tells the parent that the slot is free.
        auto before = makeBeforeInstance (setup);
        common::dispatchPendingMessages(); // the claim

        if (before->getRegistry().reach() != ov::Registry::Reach::allProcesses || ! writeAll (out, &kReady, 1))
            return 3;

        const auto channels = layout->channelCount;
        juce::AudioBuffer<float> block (channels, setup.blockSize);
        juce::MidiBuffer midi;
        std::vector<float> frame;

        for (;;)
        {
            int32_t n = 0;
            // A count above 1048576 is taken for a broken stream before it can size the buffers.
            // Input that ends without a 0 also counts as a failure.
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

            // Makes the block exactly n samples long, which is what processBlock() goes by, and
            // keeps the memory already allocated when it suffices.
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
    common::dispatchPendingMessages();

    // Released its slot: the parent may remove the segment.
    const char done = 'D';
    // The result is not checked, as the parent may have closed its end already.
    writeAll (out, &done, 1);
    return status;
}
} // namespace olvo::compare
