// The bundle's plug-ins for the surround and immersive layouts, as hosts
// find them by their channels: each layout's audio ports with their
// port-groups terms beside the stereo plug-in's control ports and state;
// a BEFORE and an AFTER of one layout carrying every channel on its own;
// BEFORE and AFTER of different layouts not linking.

#include <gtest/gtest.h>

#include "Lv2BundleHost.h"

#include <lv2/atom/atom.h>
#include <lv2/port-groups/port-groups.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace lv2bundletest;

namespace
{
const std::string kPg = LV2_PORT_GROUPS_PREFIX;

struct Layout
{
    const char* uri;
    const char* name;
    const char* group; // the port-groups class of its input and output groups
    std::vector<std::pair<const char*, const char*>> channels; // symbol after "in_"/"out_", pg designation or ""
};

const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> all {
        { kUri, "Olvo", "StereoGroup", { { "l", "left" }, { "r", "right" } } },
        { "urn:calderovento:olvo:5_0", "Olvo 5.0", "FivePointZeroGroup",
          { { "l", "left" }, { "r", "right" }, { "c", "center" }, { "ls", "rearLeft" }, { "rs", "rearRight" } } },
        { "urn:calderovento:olvo:5_1", "Olvo 5.1", "FivePointOneGroup",
          { { "l", "left" }, { "r", "right" }, { "c", "center" }, { "lfe", "lowFrequencyEffects" }, { "ls", "rearLeft" },
            { "rs", "rearRight" } } },
        { "urn:calderovento:olvo:7_0", "Olvo 7.0", "DiscreteGroup",
          { { "l", "left" }, { "r", "right" }, { "c", "center" }, { "lss", "sideLeft" }, { "rss", "sideRight" },
            { "lrs", "rearLeft" }, { "rrs", "rearRight" } } },
        { "urn:calderovento:olvo:7_1", "Olvo 7.1", "SevenPointOneGroup",
          { { "l", "left" }, { "r", "right" }, { "c", "center" }, { "lfe", "lowFrequencyEffects" }, { "lss", "sideLeft" },
            { "rss", "sideRight" }, { "lrs", "rearLeft" }, { "rrs", "rearRight" } } },
        { "urn:calderovento:olvo:5_1_4", "Olvo 5.1.4", "DiscreteGroup",
          { { "l", "left" }, { "r", "right" }, { "c", "center" }, { "lfe", "lowFrequencyEffects" }, { "ls", "rearLeft" },
            { "rs", "rearRight" }, { "ltf", "" }, { "rtf", "" }, { "ltr", "" }, { "rtr", "" } } },
        { "urn:calderovento:olvo:7_1_4", "Olvo 7.1.4", "DiscreteGroup",
          { { "l", "left" }, { "r", "right" }, { "c", "center" }, { "lfe", "lowFrequencyEffects" }, { "lss", "sideLeft" },
            { "rss", "sideRight" }, { "ltf", "" }, { "rtf", "" }, { "ltr", "" }, { "rtr", "" }, { "lrs", "rearLeft" },
            { "rrs", "rearRight" } } },
    };
    return all;
}

/** Everything a host reads of a control port, as one line to compare. */
std::string describeControl (const LilvPlugin* plugin, const LilvPort* port)
{
    auto& h = host();
    auto* inputClass = h.node (LV2_CORE__InputPort);
    std::string text = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
    auto* name = lilv_port_get_name (plugin, port);
    text += std::string (" \"") + lilv_node_as_string (name) + "\"" + (lilv_port_is_a (plugin, port, inputClass) ? " in" : " out");
    lilv_node_free (name);
    lilv_node_free (inputClass);

    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range (plugin, port, &def, &min, &max);
    for (auto* n : { def, min, max })
    {
        text += " " + (n != nullptr ? std::to_string (lilv_node_as_float (n)) : std::string ("-"));
        lilv_node_free (n);
    }

    // lilv hands properties and scale points over in no particular order.
    std::vector<std::string> terms;
    if (auto* properties = lilv_port_get_properties (plugin, port))
    {
        LILV_FOREACH (nodes, i, properties)
            terms.emplace_back (lilv_node_as_uri (lilv_nodes_get (properties, i)));
        lilv_nodes_free (properties);
    }
    if (auto* points = lilv_port_get_scale_points (plugin, port))
    {
        LILV_FOREACH (scale_points, i, points)
        {
            const auto* point = lilv_scale_points_get (points, i);
            terms.push_back ("[" + std::to_string (lilv_node_as_float (lilv_scale_point_get_value (point))) + " "
                             + lilv_node_as_string (lilv_scale_point_get_label (point)) + "]");
        }
        lilv_scale_points_free (points);
    }
    std::sort (terms.begin(), terms.end());
    for (const auto& term : terms)
        text += " " + term;
    return text;
}

/** The first value of a port's property, as text ("" for none). */
std::string portValue (const LilvPlugin* plugin, const LilvPort* port, const char* predicate)
{
    auto* p = host().node (predicate);
    auto* values = lilv_port_get_value (plugin, port, p);
    lilv_node_free (p);
    std::string text = values != nullptr && lilv_nodes_size (values) > 0 ? lilv_node_as_string (lilv_nodes_get_first (values)) : "";
    lilv_nodes_free (values);
    return text;
}

/** Whether the world holds `subject a type`. */
bool isA (const std::string& subject, const std::string& type)
{
    auto& h = host();
    auto* s = h.node (subject.c_str());
    auto* a = h.node (LILV_NS_RDF "type");
    auto* t = h.node (type.c_str());
    const auto found = lilv_world_ask (h.world, s, a, t);
    for (auto* n : { s, a, t })
        lilv_node_free (n);
    return found;
}

/** Noise of its own on every channel, each at its own level, so that a
    channel heard on another shows. */
class ChannelNoise
{
public:
    explicit ChannelNoise (int channels)
    {
        for (int c = 0; c < channels; ++c)
            sources.emplace_back ((unsigned) (100 + c));
    }

    float operator() (int channel, int)
    {
        return (0.05f + 0.01f * (float) channel) * uniform (sources[(size_t) channel]);
    }

private:
    std::vector<std::mt19937> sources;
    std::uniform_real_distribution<float> uniform { -1.0f, 1.0f };
};

void settle()
{
    // The BEFORE claims its pair on the message thread once its role port is taken.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
}
} // namespace

//==============================================================================
// Each layout has a plug-in of its own, which hosts that pick plug-ins by
// channel count find: its audio ports in the layout's order with their
// designations and groups, then the stereo plug-in's control ports as they
// are, and the same window and extensions.
TEST (Lv2Bundle, EveryLayoutHasItsPlugIn)
{
    auto& h = host();
    const auto* stereo = h.plugin;
    ASSERT_NE (stereo, nullptr) << "LV2_PATH does not reach the bundle";
    const auto stereoControls = lilv_plugin_get_num_ports (stereo) - 4;

    int olvos = 0;
    const auto* all = lilv_world_get_all_plugins (h.world);
    LILV_FOREACH (plugins, i, all)
        olvos += std::string (lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (all, i)))).rfind (kUri, 0) == 0;
    EXPECT_EQ (olvos, (int) layouts().size());

    auto* audioClass = h.node (LV2_CORE__AudioPort);
    auto* inputClass = h.node (LV2_CORE__InputPort);
    auto* stateInterface = h.node (LV2_STATE__interface);

    for (const auto& layout : layouts())
    {
        SCOPED_TRACE (layout.name);
        const auto* plugin = pluginOf (layout.uri);
        ASSERT_NE (plugin, nullptr);
        const auto channels = (uint32_t) layout.channels.size();

        auto* name = lilv_plugin_get_name (plugin);
        EXPECT_STREQ (lilv_node_as_string (name), layout.name);
        lilv_node_free (name);
        ASSERT_EQ (lilv_plugin_get_num_ports (plugin), 2 * channels + stereoControls);

        for (uint32_t p = 0; p < 2 * channels; ++p)
        {
            const auto input = p < channels;
            const auto& [symbol, designation] = layout.channels[p % channels];
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            EXPECT_TRUE (lilv_port_is_a (plugin, port, audioClass)) << p;
            EXPECT_EQ (lilv_port_is_a (plugin, port, inputClass), input) << p;
            EXPECT_EQ (lilv_node_as_string (lilv_port_get_symbol (plugin, port)), std::string (input ? "in_" : "out_") + symbol);
            EXPECT_EQ (portValue (plugin, port, LV2_CORE__designation), *designation == 0 ? "" : kPg + designation) << symbol;

            const auto group = portValue (plugin, port, LV2_PORT_GROUPS__group);
            EXPECT_EQ (group, std::string (layout.uri) + (input ? "#in" : "#out"));
            EXPECT_TRUE (isA (group, kPg + layout.group)) << group;
            EXPECT_TRUE (isA (group, input ? LV2_PORT_GROUPS__InputGroup : LV2_PORT_GROUPS__OutputGroup)) << group;
        }

        for (uint32_t c = 0; c < stereoControls; ++c)
            EXPECT_EQ (describeControl (plugin, lilv_plugin_get_port_by_index (plugin, 2 * channels + c)),
                       describeControl (stereo, lilv_plugin_get_port_by_index (stereo, 4 + c)));

        EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, stateInterface));
        auto* uis = lilv_plugin_get_uis (plugin);
        ASSERT_EQ (lilv_uis_size (uis), 1u);
        EXPECT_STREQ (lilv_node_as_uri (lilv_ui_get_uri (lilv_uis_get (uis, lilv_uis_begin (uis)))), "urn:calderovento:olvo:UI");
        lilv_uis_free (uis);
    }

    for (auto* n : { audioClass, inputClass, stateInterface })
        lilv_node_free (n);
}

// One state for every layout: what a 7.1.4 instance saves, a stereo and a
// 5.1 instance load with every value.
TEST (Lv2Bundle, LayoutsShareTheState)
{
    const std::map<std::string, double> expected { { "role", 0 }, { "pair", 5 }, { "listen", 2 }, { "window", 2 },
                                                   { "trim", -4.5 }, { "delayAuto", 0 }, { "delayMs", 3.25 } };
    std::mt19937 noise (21);
    Instance wide ("urn:calderovento:olvo:7_1_4", 12);
    for (const auto& [id, value] : expected)
        wide.port (id) = (float) value;
    wide.run (noise);
    const auto text = wide.savedText();
    expectState (text, expected);

    for (const auto& [uri, channels] : { std::pair { kUri, 2 }, std::pair { "urn:calderovento:olvo:5_1", 6 } })
    {
        SCOPED_TRACE (uri);
        Instance other (uri, channels);
        ASSERT_EQ (other.restoreProperty (kStateKey, text + '\0', LV2_ATOM__String), LV2_STATE_SUCCESS);
        other.run (noise);
        expectState (other.savedText(), expected);
    }
}

// A BEFORE and an AFTER of one layout, −6 dB between them: the AFTER
// matches the level, PROCESSED and ORIGINAL give each channel back on its own
// channel (noise of its own on each, the LFE and the upper layer included).
TEST (Lv2Bundle, SurroundPairCarriesEveryChannel)
{
    for (const auto& [uri, channels] : { std::pair { "urn:calderovento:olvo:5_1", 6 },
                                         std::pair { "urn:calderovento:olvo:7_1_4", 12 } })
    {
        SCOPED_TRACE (uri);
        Instance before (uri, channels), after (uri, channels);
        before.port ("role") = 0;
        before.port ("pair") = 7;
        after.port ("pair") = 7;

        ChannelNoise source (channels);
        const auto play = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                before.play (source);
                after.play ([&] (int c, int i) { return 0.5f * before.output (c)[(size_t) i]; });
            }
        };

        play (1);
        settle();
        play (5 * (int) kRate / kBlock);
        ASSERT_EQ (after.port ("link"), 0.0f);
        EXPECT_NEAR (after.port ("difference"), -6.02f, 0.05f);
        EXPECT_NEAR (after.port ("gain"), 6.02f, 0.05f);

        // Each channel's output is its own channel's input at the input's level, to within the gain's tolerance.
        const auto expectOwnChannels = [&] (float tolerance)
        {
            for (int c = 0; c < channels; ++c)
            {
                float worst = 0.0f;
                for (size_t i = 0; i < (size_t) kBlock; ++i)
                    worst = std::max (worst, std::abs (after.output (c)[i] - before.input (c)[i]));
                EXPECT_LT (worst, tolerance) << "channel " << c;
            }
        };
        expectOwnChannels (2.0e-3f); // 0.1 dB of the loudest channel's peak

        after.port ("listen") = 1; // ORIGINAL: the BEFORE's input, aligned
        play ((int) kRate / kBlock);
        expectOwnChannels (1.0e-5f);
    }
}

// BEFORE and AFTER of different layouts do not link, whichever is the wider:
// the AFTER says so on its link read-out and matches nothing.
TEST (Lv2Bundle, LayoutMismatchShowsOnTheAftersLink)
{
    struct Case
    {
        const char* before;
        int beforeChannels;
        const char* after;
        int afterChannels;
    };

    for (const auto& c : { Case { "urn:calderovento:olvo:5_1", 6, kUri, 2 },
                           Case { kUri, 2, "urn:calderovento:olvo:7_1_4", 12 },
                           Case { "urn:calderovento:olvo:5_1", 6, "urn:calderovento:olvo:7_1", 8 } })
    {
        SCOPED_TRACE (std::string (c.before) + " before " + c.after);
        Instance before (c.before, c.beforeChannels), after (c.after, c.afterChannels);
        before.port ("role") = 0;
        before.port ("pair") = 7;
        after.port ("pair") = 7;

        std::mt19937 noise (22);
        before.run (noise);
        settle();
        for (int block = 0; block < (int) kRate / kBlock; ++block)
        {
            before.run (noise);
            after.run (noise, 0.05f);
        }

        EXPECT_EQ (after.port ("link"), 5.0f);
        EXPECT_EQ (after.port ("difference"), 0.0f);
        EXPECT_EQ (after.port ("gain"), 0.0f);
        EXPECT_EQ (before.port ("link"), 0.0f); // a BEFORE cannot know who reads it
    }
}
