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

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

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

/** Noise into BEFORE; the "chain" between the two halves it (−6 dB); the AFTER
    listens to ORIGINAL and so must play what entered BEFORE. */
struct Signals
{
    explicit Signals (int maxBlock)
        : beforeIn (2, std::vector<float> ((size_t) maxBlock)),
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
        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                afterIn[c][(size_t) i] = 0.5f * beforeOut[c][(size_t) i];
    }

    /** The AFTER's output level over its input's BEFORE level, for the last block. */
    double ratio (int n) const
    {
        double out = 0.0, in = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                out += (double) afterOut[c][(size_t) i] * afterOut[c][(size_t) i];
                in += (double) beforeIn[c][(size_t) i] * beforeIn[c][(size_t) i];
            }
        return in > 0.0 ? std::sqrt (out / in) : 0.0;
    }

    std::vector<std::vector<float>> beforeIn, beforeOut, afterIn, afterOut;
};

struct Case
{
    const char* name;
    double rate;
    int maxBlock;
    std::vector<int> blocks; // played in turn until the run's length is reached
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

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

/** Calls apply (id, plain) for each move of this cycle to this instance. */
template <typename Apply>
void automate (int cycle, Instance instance, Apply&& apply)
{
    for (const auto& move : automation)
        if (move.cycle == cycle && (move.to & instance) != 0)
            apply (move.id, move.plain);
}

/** Plays the run's blocks; block (n, cycle) plays one cycle of both instances. */
template <typename Block>
void playRun (const Case& c, Block&& block)
{
    const auto total = (int64_t) (kSecondsPerRun * c.rate);
    int cycle = 0;
    for (int64_t done = 0; done < total; ++cycle)
    {
        const auto n = c.blocks[(size_t) cycle % c.blocks.size()];
        block (n, cycle);
        done += n;
        if (cycle == kLastAutomatedCycle)
            std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the message thread's turn
    }
}

//==============================================================================
// VST3: the bundle binary through the plug-in interfaces alone.
bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

std::string ascii (const Vst::String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += (char) text[i];
    return out;
}

/** Host objects live as long as the test that made them; their counts are not kept. */
template <typename Interface>
struct HostObject : Interface
{
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

struct HostApplication final : HostObject<Vst::IHostApplication>
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IHostApplication_iid) ? this : nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "Olvo test host";
        for (size_t i = 0; i < sizeof text; ++i)
            name[i] = (Vst::TChar) text[i];
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

/** Counts what the plug-in tells the host as the user's own edits: host
    automation must never come back this way. */
struct ComponentHandler final : HostObject<Vst::IComponentHandler>
{
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { ++edits; return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { ++edits; return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { ++edits; return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    std::atomic<int> edits { 0 };
};

/** Parameter changes in fixed storage: the host's own side of a process call
    must not allocate inside the counted scope either. */
class ValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= count)
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (count == (int32) points.size())
            return kResultFalse;
        index = count;
        points[(size_t) count++] = { offset, value };
        return kResultOk;
    }

    Vst::ParamID id = 0;
    int32 count = 0;
    std::array<std::pair<int32, Vst::ParamValue>, 4> points {};
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return count; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < count ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < count; ++index)
            if (queues[(size_t) index].id == id)
                return &queues[(size_t) index];
        if (count == (int32) queues.size())
            return nullptr;
        index = count++;
        queues[(size_t) index] = {};
        queues[(size_t) index].id = id;
        return &queues[(size_t) index];
    }

    void clear() { count = 0; }

    int32 count = 0;
    std::array<ValueQueue, 32> queues {};
};

/** A stream into memory, for the check that the counters see inside the binary. */
class MemoryStream final : public HostObject<IBStream>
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

class Vst3Module
{
public:
    static Vst3Module& get()
    {
        static Vst3Module module;
        return module;
    }

    IPluginFactory* factory = nullptr;
    std::string error;

private:
    Vst3Module()
    {
        // Kept loaded until the process ends: JUCE's threads end with it.
        auto* handle = dlopen (OLVO_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }

        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            error = "no VST3 module entry";
        else
            factory = getFactory();
    }
};

/** One instance, prepared and processing, as a host sets it up. */
class Vst3Plugin
{
public:
    Vst3Plugin (HostApplication& host, const Case& c, bool before)
    {
        auto* factory = Vst3Module::get().factory;
        PClassInfo info {};
        for (int32 i = 0; i < factory->countClasses(); ++i)
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                break;

        if (factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component)) != kResultOk)
            return;
        component->initialize (&host);

        TUID controllerId {};
        component->getControllerClassId (controllerId);
        if (factory->createInstance (controllerId, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)) != kResultOk)
            return;
        controller->initialize (&host);
        controller->setComponentHandler (&handler);

        component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerPoint));
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }

        component->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&audio));
        if (audio == nullptr)
            return;

        // Role and pair as a host restores them, before it prepares the plug-in.
        set ("Papel", before ? 0.0 : 1.0);
        set ("Pareja", (kPair - 1) / 7.0);
        set ("Escuchar", before ? 0.0 : 0.5); // the AFTER plays ORIGINAL

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, c.maxBlock, c.rate };
        audio->setupProcessing (setup);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        component->setActive (true);
        audio->setProcessing (true);
        ready = true;

        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
        context.sampleRate = c.rate;
        context.tempo = 120.0;
    }

    ~Vst3Plugin()
    {
        if (ready)
        {
            audio->setProcessing (false);
            component->setActive (false);
        }
        if (audio != nullptr)
            audio->release();
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    /** One block, with the host-side data built before the counted call. */
    void process (std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int n, Tally& tally)
    {
        std::array<float*, 2> inputs { in[0].data(), in[1].data() }, outputs { out[0].data(), out[1].data() };
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = 2;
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

        tally.count ("process", n, [&] { audio->process (data); });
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
            if (auto* values = inputChanges.addParameterData (idOf (p.title), queue))
                values->addPoint (0, (plain - p.min) / (p.max - p.min), point);
            return;
        }
        ADD_FAILURE() << "no parameter " << id;
    }

    void set (const char* title, double normalised)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo p {};
            controller->getParameterInfo (i, p);
            if (ascii (p.title) == title)
            {
                controller->setParamNormalized (p.id, normalised);
                return;
            }
        }
        ADD_FAILURE() << "no parameter " << title;
    }

    bool ready = false;
    Vst::IComponent* component = nullptr;
    ComponentHandler handler;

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

    Vst::ParamID idOf (const char* title)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo p {};
            controller->getParameterInfo (i, p);
            if (ascii (p.title) == title)
                return p.id;
        }
        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }

    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* audio = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ParameterChanges inputChanges, outputChanges;
    Vst::ProcessContext context {};
};

//==============================================================================
// LV2: the bundle through lilv, as most Linux hosts load it.
class Lv2World
{
public:
    static Lv2World& get()
    {
        static Lv2World w;
        return w;
    }

    LV2_URID urid (const char* u)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == u)
                return (LV2_URID) i + 1;
        uris.emplace_back (u);
        return (LV2_URID) uris.size();
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LV2_URID_Map map {};

private:
    Lv2World()
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, OLVO_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<Lv2World*> (h)->urid (u); };
    }

    std::vector<std::string> uris;
};

class Lv2Plugin
{
public:
    Lv2Plugin (const Case& c, std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, bool before)
        : maxBlock (c.maxBlock)
    {
        auto& w = Lv2World::get();
        options[0] = { LV2_OPTIONS_INSTANCE, 0, w.urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       w.urid (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        featureList = { { LV2_URID__map, &w.map }, { LV2_OPTIONS__options, options.data() } };
        const LV2_Feature* features[] { &featureList[0], &featureList[1], nullptr };

        instance = lilv_plugin_instantiate (w.plugin, c.rate, features);
        if (instance == nullptr)
            return;

        const auto ports = lilv_plugin_get_num_ports (w.plugin);
        values.assign (ports, 0.0f);
        std::vector<float> defaults (ports);
        lilv_plugin_get_port_ranges_float (w.plugin, nullptr, nullptr, defaults.data());

        for (uint32_t p = 0; p < ports; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (w.plugin, p);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, port));
            symbols.push_back (symbol);
            values[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            if (symbol == "in_l" || symbol == "in_r")
                lilv_instance_connect_port (instance, p, in[symbol == "in_r"].data());
            else if (symbol == "out_l" || symbol == "out_r")
                lilv_instance_connect_port (instance, p, out[symbol == "out_r"].data());
            else
                lilv_instance_connect_port (instance, p, &values[p]);

            if (symbol == "role") values[p] = before ? 0.0f : 1.0f;
            if (symbol == "pair") values[p] = (float) kPair;
            if (symbol == "listen") values[p] = before ? 0.0f : 1.0f; // the AFTER plays ORIGINAL
            if (symbol == "link") linkPort = p;
        }

        lilv_instance_activate (instance);
    }

    ~Lv2Plugin()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    void run (int n, Tally& tally)
    {
        tally.count ("run", n, [&] { lilv_instance_run (instance, (uint32_t) n); });
    }

    /** A host's automation: the port's value for the next run. */
    void automate (const char* symbol, float plain)
    {
        for (size_t p = 0; p < symbols.size(); ++p)
            if (symbols[p] == symbol)
                return (void) (values[p] = plain);
        ADD_FAILURE() << "no port " << symbol;
    }

    float link() const { return values[linkPort]; }

    LilvInstance* instance = nullptr;

private:
    int32_t maxBlock;
    std::array<LV2_Options_Option, 2> options {};
    std::vector<LV2_Feature> featureList;
    std::vector<float> values;
    std::vector<std::string> symbols; // by port index
    uint32_t linkPort = 0;
};

//==============================================================================
struct EntryPoint : ::testing::TestWithParam<Case>
{
    /** Runs the blocks on a thread of their own, as a host's audio thread. */
    template <typename Body>
    static void onAudioThread (Body&& body)
    {
        std::thread audioThread (std::forward<Body> (body));
        audioThread.join();
    }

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
    const auto& c = GetParam();
    ASSERT_TRUE (Vst3Module::get().error.empty()) << Vst3Module::get().error;
    ASSERT_NE (Vst3Module::get().factory, nullptr);

    HostApplication host;
    Vst3Plugin before (host, c, true), after (host, c, false);
    ASSERT_TRUE (before.ready && after.ready);

    // JUCE's VST3 wrapper holds the processor's callback lock around every
    // processBlock. Only AudioProcessor::suspendProcessing takes it besides,
    // and nothing in Olvo calls that: the lock is never contended, so it never
    // waits. It is the one lock allowed, exactly once per call.
    Signals s (c.maxBlock);
    Tally beforeTally (1), afterTally (1);
    double ratio = 0.0, swappedRatio = 0.0;

    onAudioThread ([&]
    {
        std::mt19937 noise (1);
        playRun (c, [&] (int n, int cycle)
        {
            automate (cycle, beforeOnly, [&] (const char* id, float plain) { before.automate (id, plain); });
            automate (cycle, afterOnly, [&] (const char* id, float plain) { after.automate (id, plain); });
            s.fill (n, noise);
            before.process (s.beforeIn, s.beforeOut, n, beforeTally);
            s.chain (n);
            after.process (s.afterIn, s.afterOut, n, afterTally);
            ratio = s.ratio (n);
            if (cycle == kSwappedCycle)
                swappedRatio = ratio;
        });
    });

    expectClean (beforeTally, afterTally);
    EXPECT_NEAR (ratio, 1.0, 0.05) << "the AFTER plays the BEFORE's input: the two are linked";
    EXPECT_NEAR (swappedRatio, 0.5, 0.01) << "automation takes effect in the block that carries it";
    EXPECT_EQ (before.handler.edits + after.handler.edits, 0) << "the host's automation came back to it as edits";
}

TEST_P (EntryPoint, Lv2RunNeitherAllocatesNorLocks)
{
    const auto& c = GetParam();
    ASSERT_NE (Lv2World::get().plugin, nullptr) << "LV2_PATH does not reach the bundle";

    Signals s (c.maxBlock);
    Lv2Plugin before (c, s.beforeIn, s.beforeOut, true), after (c, s.afterIn, s.afterOut, false);
    ASSERT_TRUE (before.instance != nullptr && after.instance != nullptr);

    Tally beforeTally, afterTally;
    double ratio = 0.0, swappedRatio = 0.0;

    onAudioThread ([&]
    {
        std::mt19937 noise (2);
        playRun (c, [&] (int n, int cycle)
        {
            automate (cycle, beforeOnly, [&] (const char* id, float plain) { before.automate (id, plain); });
            automate (cycle, afterOnly, [&] (const char* id, float plain) { after.automate (id, plain); });
            s.fill (n, noise);
            before.run (n, beforeTally);
            s.chain (n);
            after.run (n, afterTally);
            ratio = s.ratio (n);
            if (cycle == kSwappedCycle)
                swappedRatio = ratio;
        });
    });

    expectClean (beforeTally, afterTally);
    EXPECT_NEAR (swappedRatio, 0.5, 0.01) << "automation takes effect in the block that carries it";
    EXPECT_EQ (after.link(), 0.0f) << "linked";
    EXPECT_NEAR (ratio, 1.0, 0.05) << "the AFTER plays the BEFORE's input";
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, EntryPoint, ::testing::ValuesIn (cases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The counters see inside the loaded binaries: saving a state allocates and
// takes the value tree's lock there, and both are counted.
TEST (EntryPointCounters, SeeAllocationsAndLocksInsideThePlugIns)
{
    const Case c { "state", 48000.0, 512, { 512 } };
    HostApplication host;
    Vst3Plugin vst3 (host, c, false);
    ASSERT_TRUE (vst3.ready);

    MemoryStream stream;
    stream.bytes.reserve (1 << 16);
    Tally vst3Tally;
    vst3Tally.count ("getState", 0, [&] { vst3.component->getState (&stream); });
    EXPECT_GT (vst3Tally.allocations, 0);
    EXPECT_GT (vst3Tally.locks, 0);

    Signals s (c.maxBlock);
    Lv2Plugin lv2 (c, s.afterIn, s.afterOut, false);
    ASSERT_NE (lv2.instance, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (lv2.instance, LV2_STATE__interface));
    ASSERT_NE (state, nullptr);

    Tally lv2Tally;
    lv2Tally.count ("save", 0, [&]
    {
        state->save (lilv_instance_get_handle (lv2.instance),
                     [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) { return LV2_STATE_SUCCESS; },
                     nullptr, LV2_STATE_IS_POD, nullptr);
    });
    EXPECT_GT (lv2Tally.allocations, 0);
    EXPECT_GT (lv2Tally.locks, 0);
}

int main (int argc, char** argv)
{
    // The plug-ins read the per-user settings and themes: never the real user's.
    const auto home = std::filesystem::temp_directory_path() / ("olvo-entry-home-" + std::to_string (::getpid()));
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    std::filesystem::remove_all (home);
    // JUCE's threads in the loaded binaries end with the process.
    std::_Exit (result);
}
