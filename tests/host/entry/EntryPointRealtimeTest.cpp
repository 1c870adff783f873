// The built plug-in binaries in a host of our own that watches its audio
// thread across each call of the format's own process entry point (VST3's
// IAudioProcessor::process, LV2's run): no heap allocation and no mutex lock
// may happen inside it, from the format wrapper down to the engine. A BEFORE
// and an AFTER of one pair run linked, at several rates and block sizes, with
// host automation of every parameter in some calls, and the AFTER proves the
// link by what it plays.
//
// The program replaces malloc, operator new and pthread_mutex_lock and
// exports them (see CMakeLists.txt), so the plug-ins' own calls reach them.
// Both formats are one program, longer than most files, because they share
// that counted audio thread and the pair's checks.

#include <gtest/gtest.h>

#include "host/support/Lv2Host.h"
#include "host/support/Vst3Host.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/TempHome.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <lv2/state/state.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
namespace lv2 = olvo::test::lv2;
namespace vst3 = olvo::test::vst3;

namespace
{
/** What happened on the audio thread inside the entry point, over a run. */
struct Tally
{
    /** Locks a call may take that are not ours: see Vst3ProcessNeitherAllocatesNorLocks. */
    explicit Tally (int64_t allowedLocksPerCall = 0) : allowedLocks (allowedLocksPerCall) {}

    int64_t allowedLocks;
    int64_t calls = 0, allocations = 0, locks = 0;
    std::string firstOffence;

    /** Calls the entry point once with the counters open around it alone. */
    template <typename Call>
    void count (const char* what, int blockSize, Call&& call)
    {
        int64_t allocated = 0, locked = 0;
        {
            const testing_support::AllocationScope allocationScope;
            const testing_support::LockScope lockScope;
            call();
            allocated = allocationScope.allocations();
            locked = lockScope.locks();
        }

        if ((allocated != 0 || locked != allowedLocks) && firstOffence.empty())
        {
            std::ostringstream text;
            text << what << " call " << calls << " (" << blockSize << " samples): " << allocated
                 << " allocations, " << locked << " locks";
            firstOffence = text.str();
        }

        ++calls;
        allocations += allocated;
        locks += locked;
    }
};

using Channels = std::vector<std::vector<float>>;

/** Noise into BEFORE; the "chain" between the two halves it (−6 dB); the AFTER
    listens to ORIGINAL and so must play what entered BEFORE. */
struct Signals
{
    explicit Signals (int maxBlock, int channels = 2)
        : beforeIn ((size_t) channels, std::vector<float> ((size_t) maxBlock)),
          beforeOut (beforeIn), afterIn (beforeIn), afterOut (beforeIn) {}

    void fill (int n, std::mt19937& noise)
    {
        std::uniform_real_distribution<float> d (-0.2f, 0.2f);
        for (auto& channel : beforeIn)
            for (int i = 0; i < n; ++i)
                channel[(size_t) i] = d (noise);
    }

    void chain (int n)
    {
        for (size_t c = 0; c < afterIn.size(); ++c)
            for (int i = 0; i < n; ++i)
                afterIn[c][(size_t) i] = 0.5f * beforeOut[c][(size_t) i];
    }

    /** The AFTER's output level over its input's BEFORE level, for the last block. */
    double ratio (int n) const
    {
        double out = 0.0, in = 0.0;
        for (size_t c = 0; c < afterOut.size(); ++c)
            for (int i = 0; i < n; ++i)
            {
                out += (double) afterOut[c][(size_t) i] * afterOut[c][(size_t) i];
                in += (double) beforeIn[c][(size_t) i] * beforeIn[c][(size_t) i];
            }
        return in > 0.0 ? std::sqrt (out / in) : 0.0;
    }

    Channels beforeIn, beforeOut, afterIn, afterOut;
};

struct Case
{
    const char* name;
    double rate;
    int maxBlock;
    std::vector<int> blocks; // played in turn until the run's length is reached
    Vst::SpeakerArrangement bus = Vst::SpeakerArr::kStereo; // both instances' input and output
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

/** Surround and immersive buses, through the VST3 binary. */
const Case surroundCases[] {
    { "FivePointOneRate48kBlock512", 48000.0, 512, { 512 }, Vst::SpeakerArr::k51 },
    { "SevenPointOnePointFourRate48kBlocksOf1To1024", 48000.0, 1024, { 1, 1024, 7, 256, 1000, 2, 513 }, Vst::SpeakerArr::k71_4 },
};

const Case cases[] {
    { "Rate48kBlock32", 48000.0, 32, { 32 } },
    { "Rate48kBlock64", 48000.0, 64, { 64 } },
    { "Rate44kBlock511", 44100.0, 511, { 511 } },
    { "Rate96kBlock1024", 96000.0, 1024, { 1024 } },
    { "Rate48kBlock4096", 48000.0, 4096, { 4096 } },
    { "Rate48kBlocksOf1To1024", 48000.0, 1024, { 1, 1024, 7, 256, 1000, 2, 513 } },
};

/** Long enough for the AFTER's slow work (readings every 100 ms, history,
    the delay thread's first estimate) to happen during the counted run. */
constexpr double kSecondsPerRun = 3.0;
constexpr int kPair = 6;

/** Host automation on every parameter, sent with some of the first cycles:
    each moves away and comes back, the pair moves on both instances at once,
    and the two swap roles for one cycle. The pair works again once the
    message thread has caught up, which it has time for after the last move
    (a host's blocks come in real time; these come as fast as they can). */
enum Instance { beforeOnly = 1, afterOnly = 2, both = 3 };

struct Move
{
    int cycle;
    Instance to;
    const char* id; // the LV2 port's symbol
    float plain;
};

const Move automation[] {
    { 10, afterOnly, "listen", 0.0f }, { 10, afterOnly, "mode", 1.0f }, { 10, afterOnly, "window", 0.0f },
    { 10, afterOnly, "freeze", 1.0f }, { 10, afterOnly, "trim", 3.5f }, { 10, afterOnly, "delayAuto", 0.0f },
    { 10, afterOnly, "delayMs", 12.5f },
    { 11, both, "pair", (float) kPair + 1 },
    { 12, beforeOnly, "role", 1.0f }, { 12, afterOnly, "role", 0.0f },
    { 13, beforeOnly, "role", 0.0f }, { 13, afterOnly, "role", 1.0f },
    { 14, afterOnly, "listen", 1.0f }, { 14, afterOnly, "mode", 0.0f }, { 14, afterOnly, "window", 1.0f },
    { 14, afterOnly, "freeze", 0.0f }, { 14, afterOnly, "trim", 0.0f }, { 14, afterOnly, "delayAuto", 1.0f },
    { 14, afterOnly, "delayMs", 0.0f },
};
constexpr int kLastAutomatedCycle = 14;
constexpr int kSwappedCycle = 12; // the AFTER is a BEFORE: it passes its input through

/** Sends the moves of this cycle to this instance. */
template <typename Plugin>
void automate (int cycle, Instance instance, Plugin& plugin)
{
    for (const auto& move : automation)
        if (move.cycle == cycle && (move.to & instance) != 0)
            plugin.automate (move.id, move.plain);
}

//==============================================================================
// VST3: the bundle binary through the plug-in interfaces alone.

/** Counts what the plug-in tells the host as the user's own edits: host
    automation must never come back this way. */
struct ComponentHandler final : vst3::HostObject<Vst::IComponentHandler>
{
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { ++edits; return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { ++edits; return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { ++edits; return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    std::atomic<int> edits { 0 };
};

/** A stream into memory, for the check that the counters see inside the binary. */
class MemoryStream final : public vst3::HostObject<IBStream>
{
public:
    tresult PLUGIN_API read (void*, int32, int32* read) override
    {
        if (read != nullptr)
            *read = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API write (void* buffer, int32 size, int32* written) override
    {
        bytes.insert (bytes.end(), static_cast<char*> (buffer), static_cast<char*> (buffer) + size);
        if (written != nullptr)
            *written = size;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64, int32, int64* result) override
    {
        if (result != nullptr)
            *result = (int64) bytes.size();
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* position) override
    {
        *position = (int64) bytes.size();
        return kResultOk;
    }

    std::vector<char> bytes;
};

/** One instance, prepared and processing as a host sets it up, playing from
    `in` into `out`. */
class Vst3Plugin
{
public:
    Vst3Plugin (vst3::HostApplication& host, const Case& c, bool before, Channels& in, Channels& out)
        : plugin (*vst3::builtModule().factory(), host.context(), &handler), in (in), out (out)
    {
        if (plugin.audio == nullptr)
            return;

        // Role and pair as a host restores them, before it prepares the plug-in.
        plugin.set ("Papel", before ? 0.0 : 1.0);
        plugin.set ("Pareja", (kPair - 1) / 7.0);
        plugin.set ("Escuchar", before ? 0.0 : 0.5); // the AFTER plays ORIGINAL

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, c.maxBlock, c.rate };
        plugin.audio->setupProcessing (setup);
        auto bus = c.bus;
        if (plugin.audio->setBusArrangements (&bus, 1, &bus, 1) != kResultTrue)
            return;
        plugin.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        plugin.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        plugin.component->setActive (true);
        plugin.audio->setProcessing (true);
        ready = true;

        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
        context.sampleRate = c.rate;
        context.tempo = 120.0;
    }

    ~Vst3Plugin()
    {
        if (ready)
        {
            plugin.audio->setProcessing (false);
            plugin.component->setActive (false);
        }
    }

    /** One block, with the host-side data built before the counted call. */
    void play (int n, Tally& tally)
    {
        std::array<float*, 12> inputs {}, outputs {};
        for (size_t ch = 0; ch < in.size(); ++ch)
        {
            inputs[ch] = in[ch].data();
            outputs[ch] = out[ch].data();
        }
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = (int32) in.size();
        inputBus.channelBuffers32 = inputs.data();
        outputBus.channelBuffers32 = outputs.data();

        outputChanges.clear();
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.processContext = &context;

        tally.count ("process", n, [&] { plugin.audio->process (data); });
        inputChanges.clear();
        context.projectTimeSamples += n;
        context.continousTimeSamples += n;
    }

    /** A host's automation of a parameter for the next process call: one
        point at the block's start, with the plain value made normalised. */
    void automate (const char* id, float plain)
    {
        for (const auto& p : parameterRanges)
        {
            if (std::strcmp (p.id, id) != 0)
                continue;
            int32 queue = 0, point = 0;
            if (auto* values = inputChanges.addParameterData (plugin.parameterId (p.title), queue))
                values->addPoint (0, (plain - p.min) / (p.max - p.min), point);
            return;
        }
        ADD_FAILURE() << "no parameter " << id;
    }

    bool ready = false;
    ComponentHandler handler; // made before the instance that is handed it
    vst3::Instance plugin;

private:
    struct ParameterRange
    {
        const char* id;
        const char* title;
        float min, max;
    };

    static constexpr ParameterRange parameterRanges[] {
        { "role", "Papel", 0, 1 }, { "pair", "Pareja", 1, 8 }, { "listen", "Escuchar", 0, 2 },
        { "mode", "Modo", 0, 1 }, { "window", "Ventana", 0, 2 }, { "freeze", "Congelar", 0, 1 },
        { "trim", "Ajuste", -12, 12 }, { "delayAuto", "Retardo auto", 0, 1 }, { "delayMs", "Retardo manual", 0, 1000 },
    };

    Channels& in;
    Channels& out;
    vst3::ParameterChanges inputChanges, outputChanges;
    Vst::ProcessContext context {};
};

//==============================================================================
// LV2: the bundle through lilv, as most Linux hosts load it.
lv2::World& lv2World()
{
    static lv2::World world (OLVO_LV2_URI);
    return world;
}

/** One instance, activated with its role and pair as a host restores them,
    playing from `in` into `out`. */
class Lv2Plugin
{
public:
    Lv2Plugin (const Case& c, Channels& in, Channels& out, bool before)
        : option (lv2World().urids, c.maxBlock),
          features { lv2World().urids.mapFeature(), option.feature() },
          plugin (lv2World().plugin, c.rate, features.data(), { { in[0].data(), in[1].data() }, { out[0].data(), out[1].data() } },
                  { { "role", before ? 0.0f : 1.0f }, { "pair", (float) kPair },
                    { "listen", before ? 0.0f : 1.0f } }) // the AFTER plays ORIGINAL
    {
    }

    void play (int n, Tally& tally)
    {
        tally.count ("run", n, [&] { lilv_instance_run (plugin.instance, (uint32_t) n); });
    }

    /** A host's automation: the port's value for the next run. */
    void automate (const char* symbol, float plain) { plugin.port (symbol) = plain; }

    float link() { return plugin.port ("link"); }

    LilvInstance* instance() const { return plugin.instance; }

private:
    lv2::BlockLengthOption option;
    lv2::FeatureList features;
    lv2::Instance plugin;
};

//==============================================================================
/** How loud the AFTER played, over the BEFORE's input. */
struct Heard
{
    double atEnd = 0.0;    // in the run's last block
    double swapped = 0.0;  // in the cycle the two had swapped roles
};

struct EntryPoint : ::testing::TestWithParam<Case>
{
    /** Plays the case's run, with its automation, through BEFORE, the chain
        and AFTER, on a thread of their own as a host's audio thread. */
    template <typename Plugin>
    Heard playLinked (Signals& s, Plugin& before, Plugin& after, Tally& beforeTally, Tally& afterTally, unsigned seed)
    {
        const auto& c = GetParam();
        Heard heard;
        std::thread audioThread ([&]
        {
            std::mt19937 noise (seed);
            const auto total = (int64_t) (kSecondsPerRun * c.rate);
            int cycle = 0;
            for (int64_t done = 0; done < total; ++cycle)
            {
                const auto n = c.blocks[(size_t) cycle % c.blocks.size()];
                automate (cycle, beforeOnly, before);
                automate (cycle, afterOnly, after);
                s.fill (n, noise);
                before.play (n, beforeTally);
                s.chain (n);
                after.play (n, afterTally);
                heard.atEnd = s.ratio (n);
                if (cycle == kSwappedCycle)
                    heard.swapped = heard.atEnd;

                done += n;
                if (cycle == kLastAutomatedCycle)
                    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the message thread's turn
            }
        });
        audioThread.join();
        return heard;
    }

    /** A linked pair through the VST3 binary, on the case's bus. */
    void playVst3Pair();

    static void expectClean (const Tally& before, const Tally& after)
    {
        for (const auto* t : { &before, &after })
        {
            SCOPED_TRACE (t == &before ? "BEFORE" : "AFTER");
            EXPECT_GT (t->calls, 0);
            EXPECT_EQ (t->allocations, 0) << t->firstOffence;
            EXPECT_EQ (t->locks, t->allowedLocks * t->calls) << t->firstOffence;
        }
    }
};
} // namespace

TEST_P (EntryPoint, Vst3ProcessNeitherAllocatesNorLocks)
{
    playVst3Pair();
}

void EntryPoint::playVst3Pair()
{
    const auto& c = GetParam();
    ASSERT_TRUE (vst3::builtModule().error().empty()) << vst3::builtModule().error();
    ASSERT_NE (vst3::builtModule().factory(), nullptr);

    Signals s (c.maxBlock, Vst::SpeakerArr::getChannelCount (c.bus));
    vst3::HostApplication host ("Olvo test host");
    Vst3Plugin before (host, c, true, s.beforeIn, s.beforeOut), after (host, c, false, s.afterIn, s.afterOut);
    ASSERT_TRUE (before.ready && after.ready);

    // JUCE's VST3 wrapper holds the processor's callback lock around every
    // processBlock. Only AudioProcessor::suspendProcessing takes it besides,
    // and nothing in Olvo calls that: the lock is never contended, so it never
    // waits. It is the one lock allowed, exactly once per call.
    Tally beforeTally (1), afterTally (1);
    const auto heard = playLinked (s, before, after, beforeTally, afterTally, 1);

    expectClean (beforeTally, afterTally);
    EXPECT_NEAR (heard.atEnd, 1.0, 0.05) << "the AFTER plays the BEFORE's input: the two are linked";
    EXPECT_NEAR (heard.swapped, 0.5, 0.01) << "automation takes effect in the block that carries it";
    EXPECT_EQ (before.handler.edits + after.handler.edits, 0) << "the host's automation came back to it as edits";
}

TEST_P (EntryPoint, Lv2RunNeitherAllocatesNorLocks)
{
    const auto& c = GetParam();
    ASSERT_NE (lv2World().plugin, nullptr) << "LV2_PATH does not reach the bundle";

    Signals s (c.maxBlock);
    Lv2Plugin before (c, s.beforeIn, s.beforeOut, true), after (c, s.afterIn, s.afterOut, false);
    ASSERT_TRUE (before.instance() != nullptr && after.instance() != nullptr);

    Tally beforeTally, afterTally;
    const auto heard = playLinked (s, before, after, beforeTally, afterTally, 2);

    expectClean (beforeTally, afterTally);
    EXPECT_NEAR (heard.swapped, 0.5, 0.01) << "automation takes effect in the block that carries it";
    EXPECT_EQ (after.link(), 0.0f) << "linked";
    EXPECT_NEAR (heard.atEnd, 1.0, 0.05) << "the AFTER plays the BEFORE's input";
}

struct EntryPointSurround : EntryPoint
{
};

TEST_P (EntryPointSurround, Vst3ProcessNeitherAllocatesNorLocks)
{
    playVst3Pair();
}

INSTANTIATE_TEST_SUITE_P (Buses, EntryPointSurround, ::testing::ValuesIn (surroundCases),
                          [] (const auto& info) { return std::string (info.param.name); });

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, EntryPoint, ::testing::ValuesIn (cases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The counters see inside the loaded binaries: saving a state allocates and
// takes the value tree's lock there, and both are counted.
TEST (EntryPointCounters, SeeAllocationsAndLocksInsideThePlugIns)
{
    const Case c { "state", 48000.0, 512, { 512 } };
    Signals s (c.maxBlock);
    vst3::HostApplication host ("Olvo test host");
    Vst3Plugin vst3Plugin (host, c, false, s.afterIn, s.afterOut);
    ASSERT_TRUE (vst3Plugin.ready);

    MemoryStream stream;
    stream.bytes.reserve (1 << 16);
    Tally vst3Tally;
    vst3Tally.count ("getState", 0, [&] { vst3Plugin.plugin.component->getState (&stream); });
    EXPECT_GT (vst3Tally.allocations, 0);
    EXPECT_GT (vst3Tally.locks, 0);

    Lv2Plugin lv2Plugin (c, s.afterIn, s.afterOut, false);
    ASSERT_NE (lv2Plugin.instance(), nullptr);
    const auto* state = static_cast<const LV2_State_Interface*> (
        lilv_instance_get_extension_data (lv2Plugin.instance(), LV2_STATE__interface));
    ASSERT_NE (state, nullptr);

    Tally lv2Tally;
    lv2Tally.count ("save", 0, [&]
    {
        state->save (lilv_instance_get_handle (lv2Plugin.instance()),
                     [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) { return LV2_STATE_SUCCESS; },
                     nullptr, LV2_STATE_IS_POD, nullptr);
    });
    EXPECT_GT (lv2Tally.allocations, 0);
    EXPECT_GT (lv2Tally.locks, 0);
}

int main (int argc, char** argv)
{
    // The plug-ins read the per-user settings and themes: never the real user's.
    olvo::test::TempHome::installForProcess();

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    std::filesystem::remove_all (olvo::test::TempHome::path());
    // JUCE's threads in the loaded binaries end with the process.
    std::_Exit (result);
}
