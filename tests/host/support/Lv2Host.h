#pragma once

// The host's side of LV2 for the test programs that load the built bundle
// through lilv, as most Linux hosts do: the world with the bundle, URIDs, the
// features hosts give, and one running instance with every port connected.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvo::test::lv2
{
/** URIDs as a host hands them out: 1, 2, … in the order first asked for. */
class UridMap
{
public:
    UridMap()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<UridMap*> (h)->urid (u); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->uri (id); };
    }

    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    LV2_URID urid (const char* u)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == u)
                return (LV2_URID) i + 1;
        uris.emplace_back (u);
        return (LV2_URID) uris.size();
    }

    const char* uri (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_Feature mapFeature() { return { LV2_URID__map, &map }; }
    LV2_Feature unmapFeature() { return { LV2_URID__unmap, &unmap }; }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::vector<std::string> uris;
};

/** Every bundle on LV2_PATH, the plug-in of one URI among them, and the URIDs
    of this host. */
class World
{
public:
    explicit World (const char* pluginUri)
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~World() { lilv_world_free (world); }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    /** A new node for `uri`, the caller's to free. */
    LilvNode* node (const char* uri) const { return lilv_new_uri (world, uri); }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr; // null when LV2_PATH does not reach the bundle
    UridMap urids;
};

/** The option hosts give with the features: the longest block `run` is asked for. */
class BlockLengthOption
{
public:
    BlockLengthOption (UridMap& urids, int32_t longestBlock) : maxBlock (longestBlock)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.urid (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }

    BlockLengthOption (const BlockLengthOption&) = delete;
    BlockLengthOption& operator= (const BlockLengthOption&) = delete;

    LV2_Feature feature() { return { LV2_OPTIONS__options, options.data() }; }

private:
    int32_t maxBlock;
    std::array<LV2_Options_Option, 2> options {};
};

/** Features as a plug-in or its window takes them: a list ending in null. */
class FeatureList
{
public:
    FeatureList (std::initializer_list<LV2_Feature> features) : storage (features) { point(); }

    FeatureList (const FeatureList&) = delete;
    FeatureList& operator= (const FeatureList&) = delete;

    void add (const LV2_Feature& feature)
    {
        storage.push_back (feature);
        point();
    }

    const LV2_Feature* const* data() const { return pointers.data(); }

private:
    void point()
    {
        pointers.clear();
        for (const auto& f : storage)
            pointers.push_back (&f);
        pointers.push_back (nullptr);
    }

    std::vector<LV2_Feature> storage;
    std::vector<const LV2_Feature*> pointers;
};

/** Where an instance's audio ports are connected. */
struct StereoBuffers
{
    std::array<float*, 2> in, out;
};

/** One activated instance: its audio ports connected to the host's buffers,
    each control port to a value of its own, which starts at the port's
    default. `settings` are port values in place before the activation, as a
    host restores a session's. */
class Instance
{
public:
    Instance (const LilvPlugin* plugin, double rate, const LV2_Feature* const* features, StereoBuffers audio,
              std::initializer_list<std::pair<const char*, float>> settings = {})
    {
        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
            return;

        const auto ports = lilv_plugin_get_num_ports (plugin);
        values.assign (ports, 0.0f);
        std::vector<float> defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        for (uint32_t p = 0; p < ports; ++p)
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, p)));
            symbols.push_back (symbol);
            if (symbol == "in_l" || symbol == "in_r")
            {
                lilv_instance_connect_port (instance, p, audio.in[symbol == "in_r"]);
            }
            else if (symbol == "out_l" || symbol == "out_r")
            {
                lilv_instance_connect_port (instance, p, audio.out[symbol == "out_r"]);
            }
            else
            {
                values[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port (instance, p, &values[p]);
            }
        }

        for (const auto& [symbol, value] : settings)
            port (symbol) = value;
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    /** The value of a control port, as the host's own control sets and reads it. */
    float& port (std::string_view symbol)
    {
        for (size_t p = 0; p < symbols.size(); ++p)
            if (symbols[p] == symbol)
                return values[p];
        ADD_FAILURE() << "no port " << symbol;
        return noPort;
    }

    LilvInstance* instance = nullptr;
    std::vector<std::string> symbols; // by port index
    std::vector<float> values;        // by port index; the audio ports' are unused

private:
    float noPort = 0.0f;
};
} // namespace olvo::test::lv2
