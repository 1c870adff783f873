#pragma once

// The host the tests of the built Olvo.lv2 share: the world with the bundle
// and the features it gives every instance, one running instance with its
// buffers, its state and its picture, and the values of a saved state text.

#include <gtest/gtest.h>

#include "host/support/Lv2Host.h"

#include <lv2/state/state.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace lv2bundletest
{
namespace lv2 = olvo::test::lv2;
inline constexpr const char* kUri = "urn:calderovento:olvo";
inline constexpr const char* kStateKey = "urn:calderovento:olvo:state";
inline constexpr const char* kLegacyStateKey = "urn:calderovento:olvo:StateString";
inline constexpr const char* kInlineInterface = "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
inline constexpr const char* kQueueDraw = "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";
inline constexpr double kRate = 48000.0;
inline constexpr int kBlock = 512;

// The built-in palette the picture is drawn in when no user theme is active.
inline constexpr uint32_t kFondo = 0xFF0C1112, kAcento = 0xFF3CC8B4;

struct Surface
{
    unsigned char* data;
    int width, height, stride;
};

struct InlineDisplayInterface
{
    Surface* (*render) (LV2_Handle, uint32_t, uint32_t);
};

struct QueueDraw
{
    void* handle;
    void (*queueDraw) (void*);
};

//==============================================================================
/** The world with the bundle, and the features this host gives every instance. */
class Host : public lv2::World
{
public:
    Host() : World (kUri) {}

    const LV2_Feature* const* features() const { return featureList.data(); }

    std::atomic<int> drawRequests { 0 };

private:
    lv2::BlockLengthOption option { urids, kBlock };
    QueueDraw queueDraw { this, [] (void* h) { ++static_cast<Host*> (h)->drawRequests; } };
    lv2::FeatureList featureList { urids.mapFeature(), urids.unmapFeature(), option.feature(), { kQueueDraw, &queueDraw } };
};

inline Host& host()
{
    static Host h;
    return h;
}

//==============================================================================
/** The bundle's plug-in of one URI, or null. */
inline const LilvPlugin* pluginOf (const std::string& uri)
{
    auto* node = host().node (uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (host().world), node);
    lilv_node_free (node);
    return plugin;
}

/** The host's buffers for one instance: each channel's input, then each channel's output. */
struct AudioBuffers
{
    explicit AudioBuffers (int channels)
        : channelCount (channels), audio ((size_t) (2 * channels), std::vector<float> (kBlock, 0.0f))
    {
    }

    lv2::StereoBuffers firstTwo() { return { { audio[0].data(), audio[1].data() }, { out (0), out (1) } }; }
    float* out (int channel) { return audio[(size_t) (channelCount + channel)].data(); }

    int channelCount;
    std::vector<std::vector<float>> audio;
};

/** One running instance with every port connected, of the stereo plug-in
    or of another layout's (its audio ports come first: each channel's input,
    then each channel's output). */
class Instance : private AudioBuffers, public lv2::Instance
{
public:
    explicit Instance (const std::string& uri = kUri, int channels = 2)
        : AudioBuffers (channels), lv2::Instance (pluginOf (uri), kRate, host().features(), firstTwo()), plugin (pluginOf (uri))
    {
        if (instance != nullptr)
            for (uint32_t p = 0; p < audio.size(); ++p)
                lilv_instance_connect_port (instance, p, audio[p].data());
    }

    /** One block of noise (or silence) through the plug-in, the same on every channel. */
    void run (std::mt19937& noise, float level = 0.1f)
    {
        std::uniform_real_distribution<float> d (-level, level);
        for (int i = 0; i < kBlock; ++i)
        {
            const auto v = d (noise);
            for (int c = 0; c < channelCount; ++c)
                audio[(size_t) c][(size_t) i] = v;
        }
        lilv_instance_run (instance, kBlock);
    }

    /** One block of given stereo audio through the plug-in. */
    void run (const std::vector<float>& left, const std::vector<float>& right)
    {
        audio[0] = left;
        audio[1] = right;
        lilv_instance_run (instance, kBlock);
    }

    /** One block with each channel's input from `input (channel, sample)`. */
    template <typename Signal>
    void play (Signal&& input)
    {
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < kBlock; ++i)
                audio[(size_t) c][(size_t) i] = input (c, i);
        lilv_instance_run (instance, kBlock);
    }

    const std::vector<float>& input (int channel) const { return audio[(size_t) channel]; }
    const std::vector<float>& output (int channel) const { return audio[(size_t) (channelCount + channel)]; }
    int channels() const { return channelCount; }

    const LV2_State_Interface& stateInterface() const
    {
        return *static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    /** The state text the plug-in stores. */
    std::string savedText()
    {
        struct Store
        {
            Host* host;
            std::string text;
        } store { &host(), {} };

        const auto status = stateInterface().save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status
            {
                auto& s = *static_cast<Store*> (h);
                if (std::strcmp (s.host->urids.uri (key), kStateKey) == 0 && type == s.host->urids.urid (LV2_ATOM__String))
                    s.text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
                return LV2_STATE_SUCCESS;
            },
            &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host().features());
        EXPECT_EQ (status, LV2_STATE_SUCCESS);
        return store.text;
    }

    /** Restores from one property, as a host hands it over. */
    LV2_State_Status restoreProperty (const char* key, const std::string& bytes, const char* type)
    {
        struct Retrieve
        {
            LV2_URID key, type;
            const std::string& bytes;
        } retrieve { host().urids.urid (key), host().urids.urid (type), bytes };

        return stateInterface().restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto& r = *static_cast<Retrieve*> (h);
                if (key != r.key)
                    return nullptr;
                *size = r.bytes.size();
                *type = r.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return r.bytes.data();
            },
            &retrieve, 0, host().features());
    }

    /** What lilv saves of the instance in a session (the port values with
        the plug-in's own state), as text; empty when it saves nothing. */
    std::string sessionText()
    {
        auto& h = host();
        auto* state = lilv_state_new_from_instance (
            plugin, instance, &h.urids.map, nullptr, nullptr, nullptr, nullptr,
            [] (const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void*
            {
                *size = sizeof (float);
                *type = host().urids.urid (LV2_ATOM__Float);
                return &static_cast<Instance*> (user)->port (symbol);
            },
            this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, h.features());
        if (state == nullptr)
            return {};

        auto* saved = lilv_state_to_string (h.world, &h.urids.map, &h.urids.unmap, state, "urn:olvo-test:state", nullptr);
        const std::string text = saved;
        lilv_free (saved);
        lilv_state_free (state);
        return text;
    }

    const Surface* render (uint32_t width, uint32_t height)
    {
        const auto* display = static_cast<const InlineDisplayInterface*> (
            lilv_instance_get_extension_data (instance, kInlineInterface));
        return display != nullptr ? display->render (lilv_instance_get_handle (instance), width, height) : nullptr;
    }

    const LilvPlugin* const plugin;
};

/** How lilv hands a host a saved port value: into the instance's port. */
inline void setPort (const char* symbol, void* instance, const void* value, uint32_t, uint32_t)
{
    static_cast<Instance*> (instance)->port (symbol) = *static_cast<const float*> (value);
}

/** The nine parameter values and the other root attributes of a state text. */
inline std::map<std::string, std::string> stateValues (const std::string& text)
{
    std::map<std::string, std::string> values;
    const std::regex param (R"re(<PARAM id="([A-Za-z]+)" value="([^"]*)"/>)re");
    for (std::sregex_iterator i (text.begin(), text.end(), param), end; i != end; ++i)
        values[(*i)[1]] = (*i)[2];

    const std::regex attribute (R"re(\b(uiScale|fixedDb|renderComp)="([^"]*)")re");
    for (std::sregex_iterator i (text.begin(), text.end(), attribute), end; i != end; ++i)
        values[(*i)[1]] = (*i)[2] == "true" ? "1" : (*i)[2] == "false" ? "0" : std::string ((*i)[2]);
    return values;
}

inline double number (const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find (key);
    return it != values.end() ? std::stod (it->second) : std::nan ("");
}

/** The state text holds these values (parameters, scale, fixed compensation, render choice). */
inline void expectState (const std::string& text, const std::map<std::string, double>& expected)
{
    const auto values = stateValues (text);
    for (const auto& [key, value] : expected)
        EXPECT_NEAR (number (values, key), value, 1e-4) << key << " in\n" << text;
}

/** The other process of BeforeLinkCountsOnlyClaimsAtWork
    (Lv2TwoInstancesTest.cpp): main runs it when the program is started
    with --hold-before-claim. */
void holdBeforeClaim();
} // namespace lv2bundletest
