// The built Olvo.lv2 in a small host of our own, written on lilv as most
// Linux hosts are: what the turtle declares, ports driving the plug-in, state
// saved and restored (also the JUCE-wrapped bundle's), the mixer-strip
// picture and two instances linking. Nothing of the plug-in is linked in:
// every check goes through the bundle as a host sees it.

#include <gtest/gtest.h>

#include "host/support/Lv2Host.h"
#include "host/support/X11Windows.h"
#include "support/BareXServer.h"
#include "support/TempHome.h"

#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace lv2 = olvo::test::lv2;
namespace x11 = olvo::test::x11;

namespace
{
constexpr const char* kUri = "urn:calderovento:olvo";
constexpr const char* kStateKey = "urn:calderovento:olvo:state";
constexpr const char* kLegacyStateKey = "urn:calderovento:olvo:StateString";
constexpr const char* kInlineInterface = "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
constexpr const char* kQueueDraw = "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The built-in palette the picture is drawn in when no user theme is active.
constexpr uint32_t kFondo = 0xFF0C1112, kAcento = 0xFF3CC8B4;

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

Host& host()
{
    static Host h;
    return h;
}

//==============================================================================
/** The host's buffers for one instance: two inputs, then two outputs. */
struct AudioBuffers
{
    std::vector<std::vector<float>> audio = std::vector<std::vector<float>> (4, std::vector<float> (kBlock, 0.0f));

    lv2::StereoBuffers stereo() { return { { audio[0].data(), audio[1].data() }, { audio[2].data(), audio[3].data() } }; }
};

/** One running instance with every port connected. */
class Instance : private AudioBuffers, public lv2::Instance
{
public:
    Instance() : lv2::Instance (host().plugin, kRate, host().features(), stereo()) {}

    /** One block of noise (or silence) through the plug-in. */
    void run (std::mt19937& noise, float level = 0.1f)
    {
        std::uniform_real_distribution<float> d (-level, level);
        for (int i = 0; i < kBlock; ++i)
            audio[0][(size_t) i] = audio[1][(size_t) i] = d (noise);
        lilv_instance_run (instance, kBlock);
    }

    /** One block of given audio through the plug-in. */
    void run (const std::vector<float>& left, const std::vector<float>& right)
    {
        audio[0] = left;
        audio[1] = right;
        lilv_instance_run (instance, kBlock);
    }

    const std::vector<float>& output (int channel) const { return audio[2 + (size_t) channel]; }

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
            h.plugin, instance, &h.urids.map, nullptr, nullptr, nullptr, nullptr,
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
};

/** How lilv hands a host a saved port value: into the instance's port. */
void setPort (const char* symbol, void* instance, const void* value, uint32_t, uint32_t)
{
    static_cast<Instance*> (instance)->port (symbol) = *static_cast<const float*> (value);
}

/** The nine parameter values and the other root attributes of a state text. */
std::map<std::string, std::string> stateValues (const std::string& text)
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

double number (const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find (key);
    return it != values.end() ? std::stod (it->second) : std::nan ("");
}

/** The state text holds these values (parameters, scale, fixed compensation, render choice). */
void expectState (const std::string& text, const std::map<std::string, double>& expected)
{
    const auto values = stateValues (text);
    for (const auto& [key, value] : expected)
        EXPECT_NEAR (number (values, key), value, 1e-4) << key << " in\n" << text;
}

void writePng (const Surface& s, const std::string& name)
{
    const auto folder = std::filesystem::path (OLVO_SNAPSHOT_DIR);
    std::filesystem::create_directories (folder);
    auto* file = std::fopen ((folder / name).c_str(), "wb");
    ASSERT_NE (file, nullptr);

    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct (png);
    png_init_io (png, file);
    png_set_IHDR (png, info, (png_uint_32) s.width, (png_uint_32) s.height, 8, PNG_COLOR_TYPE_RGBA,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);

    // Premultiplied native-endian ARGB, as cairo keeps it, to straight RGBA.
    std::vector<unsigned char> row ((size_t) s.width * 4);
    for (int y = 0; y < s.height; ++y)
    {
        const auto* pixels = reinterpret_cast<const uint32_t*> (s.data + (size_t) y * (size_t) s.stride);
        for (int x = 0; x < s.width; ++x)
        {
            const auto p = pixels[x];
            const unsigned a = p >> 24;
            const auto straight = [a] (unsigned c) { return (unsigned char) (a == 0 ? 0 : std::min (255u, c * 255 / a)); };
            row[(size_t) x * 4 + 0] = straight ((p >> 16) & 0xff);
            row[(size_t) x * 4 + 1] = straight ((p >> 8) & 0xff);
            row[(size_t) x * 4 + 2] = straight (p & 0xff);
            row[(size_t) x * 4 + 3] = (unsigned char) a;
        }
        png_write_row (png, row.data());
    }

    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    std::fclose (file);
}

uint32_t pixel (const Surface& s, int x, int y)
{
    return reinterpret_cast<const uint32_t*> (s.data + (size_t) y * (size_t) s.stride)[x];
}

constexpr int kHeldPair = 8;

/** The other process of BeforeLinkCountsOnlyClaimsAtWork, this program
    started again: a BEFORE that plays long enough to claim its pair, then is
    no longer run while the claim stays, until its input closes. */
void holdBeforeClaim()
{
    Instance before;
    before.port ("role") = 0;
    before.port ("pair") = kHeldPair;
    std::mt19937 noise (13);
    for (int block = 0; block < 30; ++block)
    {
        before.run (noise);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    char c = 0;
    while (::read (STDIN_FILENO, &c, 1) > 0) {}
}

class OtherProcess
{
public:
    OtherProcess()
    {
        char self[4096] {};
        int toChild[2] {}, fromChild[2] {};
        if (::readlink ("/proc/self/exe", self, sizeof self - 1) <= 0 || ::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;

        pid = ::fork();
        if (pid == 0)
        {
            ::dup2 (toChild[0], STDIN_FILENO);
            ::dup2 (fromChild[1], STDOUT_FILENO);
            for (int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
                ::close (fd);
            ::execl (self, self, "--hold-before-claim", nullptr);
            ::_exit (127);
        }

        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        output = ::fdopen (fromChild[0], "r");
    }

    ~OtherProcess()
    {
        if (input >= 0)
            ::close (input); // its cue to end, releasing its claim
        if (output != nullptr)
            std::fclose (output);
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    bool waitUntilReady()
    {
        char line[64] {};
        return output != nullptr && std::fgets (line, sizeof line, output) != nullptr && std::strcmp (line, "ready\n") == 0;
    }

private:
    pid_t pid = -1;
    int input = -1;
    FILE* output = nullptr;
};

/** The plug-in's window code as an X11 host loads it: the UI binary the
    turtle names, its descriptor and its idle interface. */
class PluginUi
{
public:
    PluginUi()
    {
        uis = lilv_plugin_get_uis (host().plugin);
        const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            error = dlerror();
            return;
        }

        if (auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")))
            descriptor = entry (0);
        if (descriptor != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~PluginUi()
    {
        if (library != nullptr)
            dlclose (library);
        lilv_free (binaryPath);
        lilv_free (bundlePath);
        lilv_uis_free (uis);
    }

    PluginUi (const PluginUi&) = delete;
    PluginUi& operator= (const PluginUi&) = delete;

    /** A window of the plug-in's, made with these features; its widget in `widget`. */
    LV2UI_Handle open (LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                       const lv2::FeatureList& features) const
    {
        return descriptor->instantiate (descriptor, kUri, bundlePath, write, controller, widget, features.data());
    }

    std::string error; // why the binary did not load
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;

private:
    LilvUIs* uis = nullptr;
    char* binaryPath = nullptr;
    char* bundlePath = nullptr;
    void* library = nullptr;
};
} // namespace

//==============================================================================
// What lilv reads from the turtle: every port with its properties, features
// and extensions, the window. Hosts build their controls from exactly this.
TEST (Lv2Bundle, TurtleDescribesThePortsAsHostsRead)
{
    auto& h = host();
    ASSERT_NE (h.plugin, nullptr) << "LV2_PATH does not reach the bundle";

    struct Port
    {
        const char* symbol;
        const char* name;
        bool input, control;
        float minimum, maximum, defaultValue;
        std::vector<const char*> properties;
        std::vector<std::pair<float, const char*>> scalePoints;
        const char* unit;
    };

    const char* integer = LV2_CORE__integer;
    const char* enumeration = LV2_CORE__enumeration;
    const char* toggled = LV2_CORE__toggled;

    const std::vector<Port> expected {
        { "in_l", "Input L", true, false, 0, 0, 0, {}, {}, nullptr },
        { "in_r", "Input R", true, false, 0, 0, 0, {}, {}, nullptr },
        { "out_l", "Output L", false, false, 0, 0, 0, {}, {}, nullptr },
        { "out_r", "Output R", false, false, 0, 0, 0, {}, {}, nullptr },
        { "role", "Papel", true, true, 0, 1, 1, { integer, enumeration }, { { 0, "ANTES" }, { 1, "DESPUÉS" } }, nullptr },
        { "pair", "Pareja", true, true, 1, 8, 1, { integer, enumeration },
          { { 1, "1" }, { 2, "2" }, { 3, "3" }, { 4, "4" }, { 5, "5" }, { 6, "6" }, { 7, "7" }, { 8, "8" } }, nullptr },
        { "listen", "Escuchar", true, true, 0, 2, 0, { integer, enumeration },
          { { 0, "PROCESADO" }, { 1, "ORIGINAL" }, { 2, "DELTA" } }, nullptr },
        { "mode", "Modo", true, true, 0, 1, 0, { integer, enumeration }, { { 0, "CONTINUO" }, { 1, "MEDIR" } }, nullptr },
        { "window", "Ventana", true, true, 0, 2, 1, { integer, enumeration },
          { { 0, "3 s" }, { 1, "10 s" }, { 2, "30 s" } }, nullptr },
        { "freeze", "Congelar", true, true, 0, 1, 0, { toggled }, {}, nullptr },
        { "trim", "Ajuste", true, true, -12, 12, 0, {}, {}, LV2_UNITS__db },
        { "delayAuto", "Retardo auto", true, true, 0, 1, 1, { toggled }, {}, nullptr },
        { "delayMs", "Retardo manual", true, true, 0, 1000, 0, {}, {}, LV2_UNITS__ms },
        { "difference", "Después − antes", false, true, -40, 40, 0, {}, {}, nullptr },
        { "gain", "Ganancia aplicada", false, true, -36, 36, 0, {}, {}, LV2_UNITS__db },
        { "delay", "Retardo de la cadena", false, true, 0, 1000, 0, {}, {}, LV2_UNITS__ms },
        { "link", "Enlace", false, true, 0, 4, 0, { integer, enumeration },
          { { 0, "ENLAZADO" }, { 1, "SIN PAREJA" }, { 2, "SIN SEÑAL DE ANTES" }, { 3, "PAREJA DUPLICADA" },
            { 4, "FRECUENCIA DISTINTA" } }, nullptr },
        { "latency", "Latencia", false, true, 0, 0, 0, { LV2_CORE__reportsLatency, integer }, {}, nullptr },
        { "freeWheeling", "Render", true, true, 0, 1, 0, { toggled }, {}, nullptr },
    };

    ASSERT_EQ (lilv_plugin_get_num_ports (h.plugin), expected.size());

    auto* inputClass = h.node (LV2_CORE__InputPort);
    auto* controlClass = h.node (LV2_CORE__ControlPort);
    auto* audioClass = h.node (LV2_CORE__AudioPort);
    auto* unitPredicate = h.node (LV2_UNITS__unit);

    for (uint32_t p = 0; p < expected.size(); ++p)
    {
        const auto& e = expected[p];
        SCOPED_TRACE (e.symbol);
        const auto* port = lilv_plugin_get_port_by_index (h.plugin, p);

        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (h.plugin, port)), e.symbol);
        auto* name = lilv_port_get_name (h.plugin, port);
        EXPECT_STREQ (lilv_node_as_string (name), e.name);
        lilv_node_free (name);
        EXPECT_EQ (lilv_port_is_a (h.plugin, port, inputClass), e.input);
        EXPECT_EQ (lilv_port_is_a (h.plugin, port, controlClass), e.control);
        EXPECT_EQ (lilv_port_is_a (h.plugin, port, audioClass), ! e.control);

        if (e.control)
        {
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (h.plugin, port, &def, &min, &max);
            ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
            EXPECT_FLOAT_EQ (lilv_node_as_float (min), e.minimum);
            EXPECT_FLOAT_EQ (lilv_node_as_float (max), e.maximum);
            EXPECT_FLOAT_EQ (lilv_node_as_float (def), e.defaultValue);
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);
        }

        for (const auto* property : e.properties)
        {
            auto* n = h.node (property);
            EXPECT_TRUE (lilv_port_has_property (h.plugin, port, n)) << property;
            lilv_node_free (n);
        }

        std::map<float, std::string> points;
        if (auto* list = lilv_port_get_scale_points (h.plugin, port))
        {
            LILV_FOREACH (scale_points, i, list)
            {
                const auto* point = lilv_scale_points_get (list, i);
                points[lilv_node_as_float (lilv_scale_point_get_value (point))]
                    = lilv_node_as_string (lilv_scale_point_get_label (point));
            }
            lilv_scale_points_free (list);
        }
        EXPECT_EQ (points.size(), e.scalePoints.size());
        for (const auto& [value, label] : e.scalePoints)
            EXPECT_EQ (points[value], label) << value;

        auto* units = lilv_port_get_value (h.plugin, port, unitPredicate);
        const auto* unit = units != nullptr && lilv_nodes_size (units) > 0
                             ? lilv_node_as_uri (lilv_nodes_get_first (units)) : nullptr;
        if (e.unit != nullptr)
        {
            EXPECT_STREQ (unit, e.unit);
        }
        lilv_nodes_free (units);
    }

    // Designations hosts act on without a label.
    auto* latencyNode = h.node (LV2_CORE__latency);
    auto* freeWheelingNode = h.node (LV2_CORE__freeWheeling);
    EXPECT_EQ (lilv_port_get_index (h.plugin, lilv_plugin_get_port_by_designation (h.plugin, nullptr, latencyNode)), 17u);
    EXPECT_EQ (lilv_port_get_index (h.plugin, lilv_plugin_get_port_by_designation (h.plugin, inputClass, freeWheelingNode)), 18u);

    // Nothing a host must provide; the extensions it may use.
    auto* required = lilv_plugin_get_required_features (h.plugin);
    EXPECT_EQ (lilv_nodes_size (required), 0u);
    lilv_nodes_free (required);

    for (const auto* extension : { LV2_STATE__interface, kInlineInterface })
    {
        auto* n = h.node (extension);
        EXPECT_TRUE (lilv_plugin_has_extension_data (h.plugin, n)) << extension;
        lilv_node_free (n);
    }

    auto* queueDraw = h.node (kQueueDraw);
    EXPECT_TRUE (lilv_plugin_has_feature (h.plugin, queueDraw));

    // No presets: the JUCE wrapper's empty "preset1" is gone.
    auto* presetClass = h.node (LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (h.plugin, presetClass);
    EXPECT_EQ (lilv_nodes_size (presets), 0u);
    lilv_nodes_free (presets);

    // One X11 window, needing only what every X11 host gives.
    auto* uis = lilv_plugin_get_uis (h.plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    auto* x11 = h.node ("http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE (lilv_ui_is_a (ui, x11));
    auto* requiredFeature = h.node (LV2_CORE__requiredFeature);
    auto* uiRequired = lilv_world_find_nodes (h.world, lilv_ui_get_uri (ui), requiredFeature, nullptr);
    std::vector<std::string> uiNeeds;
    LILV_FOREACH (nodes, i, uiRequired)
        uiNeeds.emplace_back (lilv_node_as_uri (lilv_nodes_get (uiRequired, i)));
    std::sort (uiNeeds.begin(), uiNeeds.end());
    EXPECT_EQ (uiNeeds, (std::vector<std::string> { "http://lv2plug.in/ns/extensions/ui#idleInterface",
                                                    "http://lv2plug.in/ns/extensions/ui#parent" }));

    for (auto* n : { inputClass, controlClass, audioClass, unitPredicate, latencyNode, freeWheelingNode, queueDraw,
                     presetClass, x11, requiredFeature })
        lilv_node_free (n);
    lilv_nodes_free (uiRequired);
    lilv_uis_free (uis);
}

// The continuous ports declare their steps, and they are the plug-in's own: a
// value between two steps of the declared grid is taken as the nearest one.
TEST (Lv2Bundle, SteppedPortsDeclareThePlugInsOwnSteps)
{
    auto& h = host();
    auto* rangeSteps = h.node ("http://lv2plug.in/ns/ext/port-props#rangeSteps");

    Instance olvo;
    std::map<std::string, int> declared;
    std::map<std::string, double> expected;

    for (uint32_t p = 0; p < lilv_plugin_get_num_ports (h.plugin); ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (h.plugin, p);
        auto* steps = lilv_port_get_value (h.plugin, port, rangeSteps);
        if (steps != nullptr && lilv_nodes_size (steps) > 0)
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (h.plugin, port));
            const auto count = lilv_node_as_int (lilv_nodes_get_first (steps));
            declared[symbol] = count;

            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (h.plugin, port, &def, &min, &max);
            const auto lower = lilv_node_as_float (min), upper = lilv_node_as_float (max);
            const auto step = (upper - lower) / (float) (count - 1);
            olvo.port (symbol) = lower + 7.4f * step; // nearer to the seventh step than to the eighth
            expected[symbol] = lower + 7.0f * step;
            for (auto* n : { def, min, max })
                lilv_node_free (n);
        }
        if (steps != nullptr)
            lilv_nodes_free (steps);
    }
    lilv_node_free (rangeSteps);

    EXPECT_EQ (declared, (std::map<std::string, int> { { "trim", 241 }, { "delayMs", 100001 } }));

    std::mt19937 noise (10);
    olvo.run (noise);
    expectState (olvo.savedText(), expected);
}

// Port values drive the parameters, clamped into their ranges; NaN keeps the
// last good value; the state the plug-in saves says so.
TEST (Lv2Bundle, PortsDriveTheParameters)
{
    Instance olvo;
    std::mt19937 noise (1);

    olvo.port ("role") = 0;
    olvo.port ("pair") = 12;
    olvo.port ("listen") = 2;
    olvo.port ("window") = 0;
    olvo.port ("trim") = -3.5f;
    olvo.port ("delayMs") = 12.34f;
    olvo.port ("delayAuto") = 0;
    olvo.run (noise);
    olvo.port ("trim") = std::nanf ("");
    olvo.run (noise);

    expectState (olvo.savedText(), { { "role", 0 }, { "pair", 8 }, { "listen", 2 }, { "window", 0 }, { "trim", -3.5 },
                                     { "delayMs", 12.34 }, { "delayAuto", 0 } });
}

// lilv saves the state with the port values and restores it into a new
// instance: the same nine values, scale, render choice and frozen compensation.
TEST (Lv2Bundle, StateRoundTripsThroughLilv)
{
    auto& h = host();
    std::string text;
    {
        Instance first;
        std::mt19937 noise (2);
        // The render choice and scale are not ports: they come in with a state.
        const std::string start = R"(<?xml version="1.0" encoding="UTF-8"?><OLVO uiScale="1.25" fixedDb="-4.0" renderComp="1">)"
                                  R"(<PARAM id="freeze" value="1"/></OLVO>)";
        ASSERT_EQ (first.restoreProperty (kStateKey, start + '\0', LV2_ATOM__String), LV2_STATE_SUCCESS);
        first.run (noise); // port values set before this block would count as the restored state's own
        first.port ("freeze") = 1;
        first.port ("pair") = 3;
        first.port ("trim") = 2.0f;
        first.port ("mode") = 1;
        first.run (noise);

        text = first.sessionText();
        ASSERT_FALSE (text.empty()) << "lilv saves the instance";
    }

    Instance second;
    auto* state = lilv_state_new_from_string (h.world, &h.urids.map, text.c_str());
    ASSERT_NE (state, nullptr);
    lilv_state_restore (state, second.instance, setPort, &second, 0, h.features());
    lilv_state_free (state);

    std::mt19937 noise (3);
    second.run (noise);
    expectState (second.savedText(), { { "freeze", 1 }, { "pair", 3 }, { "trim", 2 }, { "mode", 1 }, { "uiScale", 1.25 },
                                       { "renderComp", 1 } });
}

// A state whose saved port values disagree with it (values set inside the
// plug-in, the host's ports left as they were): the restored state wins
// whether the host sets the saved port values after the restore (lilv's own
// restore, and hosts built on it) or before it (Ardour), on an instance whose
// ports held other values still; a port the host moves afterwards counts.
TEST (Lv2Bundle, RestoredStateWinsOverSavedPortValues)
{
    auto& h = host();
    std::string text;
    {
        Instance first;
        std::mt19937 noise (11);
        first.run (noise);
        const std::string inside = R"(<?xml version="1.0" encoding="UTF-8"?><OLVO><PARAM id="freeze" value="1"/>)"
                                   R"(<PARAM id="trim" value="2"/><PARAM id="pair" value="3"/></OLVO>)";
        ASSERT_EQ (first.restoreProperty (kStateKey, inside + '\0', LV2_ATOM__String), LV2_STATE_SUCCESS);
        first.run (noise);

        text = first.sessionText();
        ASSERT_FALSE (text.empty()) << "lilv saves the instance";
    }

    for (const bool portsAfterRestore : { true, false })
    {
        SCOPED_TRACE (portsAfterRestore ? "lilv's order: restore, then the saved port values"
                                        : "Ardour's order: the saved port values, then restore");
        Instance second;
        std::mt19937 noise (12);
        second.port ("freeze") = 1;
        second.port ("trim") = -6.0f;
        second.port ("pair") = 5;
        second.run (noise);

        auto* state = lilv_state_new_from_string (h.world, &h.urids.map, text.c_str());
        ASSERT_NE (state, nullptr);
        if (portsAfterRestore)
        {
            lilv_state_restore (state, second.instance, setPort, &second, 0, h.features());
        }
        else
        {
            lilv_state_emit_port_values (state, setPort, &second);
            lilv_state_restore (state, second.instance, nullptr, nullptr, 0, h.features());
        }
        lilv_state_free (state);
        EXPECT_EQ (second.port ("freeze"), 0.0f) << "the host's port holds the saved value";

        second.run (noise);
        expectState (second.savedText(), { { "freeze", 1 }, { "trim", 2 }, { "pair", 3 } });

        second.port ("trim") = -1.5f;
        second.run (noise);
        expectState (second.savedText(), { { "freeze", 1 }, { "trim", -1.5 }, { "pair", 3 } });
    }

    // A host that restores and then sets a port of its own before the first
    // block (JUCE's LV2 hosting restores while it prepares): that value counts,
    // the saved ones written back by the restore still do not.
    Instance third;
    std::mt19937 noise (13);
    third.run (noise);
    auto* state = lilv_state_new_from_string (h.world, &h.urids.map, text.c_str());
    ASSERT_NE (state, nullptr);
    lilv_state_restore (state, third.instance, setPort, &third, 0, h.features());
    lilv_state_free (state);
    third.port ("trim") = 6.0f;
    third.run (noise);
    expectState (third.savedText(), { { "freeze", 1 }, { "trim", 6 }, { "pair", 3 } });
}

// A session saved with the JUCE-wrapped bundle of earlier versions (its own
// state file, written by that bundle) loads with its values.
TEST (Lv2Bundle, StateOfTheJuceWrappedBundleLoads)
{
    auto& h = host();
    auto* state = lilv_state_new_from_file (h.world, &h.urids.map, nullptr, OLVO_LEGACY_STATE);
    ASSERT_NE (state, nullptr);

    Instance olvo;
    lilv_state_restore (state, olvo.instance, nullptr, nullptr, 0, h.features());
    lilv_state_free (state);

    std::mt19937 noise (4);
    olvo.run (noise); // the host's ports, untouched since, do not override what was restored

    expectState (olvo.savedText(), { { "role", 0 }, { "pair", 5 }, { "listen", 2 }, { "mode", 1 }, { "window", 2 },
                                     { "freeze", 1 }, { "trim", -3.5 }, { "delayAuto", 0 }, { "delayMs", 12.34 },
                                     { "uiScale", 1.5 }, { "fixedDb", 2.5 }, { "renderComp", 1 } });
}

// A state that is truncated, of the wrong type, another plug-in's or made up
// loads nothing and changes nothing.
TEST (Lv2Bundle, BadStatesChangeNothing)
{
    struct Case
    {
        const char* what;
        const char* key;
        std::string bytes;
        const char* type;
    };

    const std::string good = R"(<?xml version="1.0" encoding="UTF-8"?><OLVO><PARAM id="pair" value="4"/></OLVO>)";
    const std::vector<Case> cases {
        { "truncated", kStateKey, good.substr (0, good.size() / 2), LV2_ATOM__String },
        { "wrong type", kStateKey, good, LV2_ATOM__Chunk },
        { "another plug-in's", kStateKey, R"(<?xml version="1.0"?><OTHER><PARAM id="pair" value="4"/></OTHER>)", LV2_ATOM__String },
        { "empty", kStateKey, std::string (1, '\0'), LV2_ATOM__String },
        { "not XML", kStateKey, "pair=4", LV2_ATOM__String },
        { "legacy, negative size", kLegacyStateKey, "-1.VMjLgDX....O+fWarA", LV2_ATOM__String },
        { "legacy, huge size", kLegacyStateKey, "99999999999.VMjLgDX", LV2_ATOM__String },
        { "legacy, too many characters", kLegacyStateKey, "12.VMjLgDX....O+fWarAhckI2bo8la8HRLt.iH", LV2_ATOM__String },
        { "legacy, no size", kLegacyStateKey, "VMjLgDX....O+fWarA", LV2_ATOM__String },
        { "legacy, wrong type", kLegacyStateKey, "20.VMjLgDX....O+fWarA", LV2_ATOM__Int },
    };

    Instance olvo;
    std::mt19937 noise (5);
    olvo.port ("pair") = 6;
    olvo.run (noise);
    const auto before = olvo.savedText();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_NE (olvo.restoreProperty (c.key, c.bytes, c.type), LV2_STATE_SUCCESS);
        olvo.run (noise);
        EXPECT_EQ (olvo.savedText(), before);
    }
}

// The mixer-strip picture at the sizes strips give, with pictures for a person
// to look at, and one checked by its pixels: the palette's background around
// the content and the accent in the badge of an AFTER that plays PROCESSED.
TEST (Lv2Bundle, InlineDisplayDrawsAtTheHostsSizes)
{
    Instance after, before;
    before.port ("role") = 0;
    before.port ("pair") = 2;
    std::mt19937 noise (6);
    before.run (noise);
    after.run (noise);

    struct Size
    {
        uint32_t width, height;
    };

    for (const auto size : { Size { 60, 20 }, Size { 120, 40 }, Size { 200, 80 } })
    {
        for (auto* olvo : { &after, &before })
        {
            const auto* surface = olvo->render (size.width, size.height);
            ASSERT_NE (surface, nullptr);
            EXPECT_EQ (surface->width, (int) size.width);
            EXPECT_EQ (surface->height, (int) size.height);
            EXPECT_GE (surface->stride, surface->width * 4);
            writePng (*surface, std::string ("lv2-inline-") + (olvo == &after ? "after-" : "before-")
                                    + std::to_string (size.width) + "x" + std::to_string (size.height) + ".png");
        }
    }

    const auto* picture = after.render (200, 80);
    ASSERT_NE (picture, nullptr);
    EXPECT_EQ (pixel (*picture, 3, 40), kFondo);
    EXPECT_EQ (pixel (*picture, 196, 40), kFondo);

    // The badge sits in the left half; its dot and edge are in the accent.
    int accent = 0;
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width / 2; ++x)
            accent += pixel (*picture, x, y) == kAcento ? 1 : 0;
    EXPECT_GE (accent, 20);

    // Nothing for no room; a clamped picture for an absurd offer.
    EXPECT_EQ (after.render (0, 0), nullptr);
    EXPECT_EQ (after.render (0, 80), nullptr);
    EXPECT_EQ (after.render (200, 0), nullptr);
    const auto* huge = after.render (0xffffffffu, 0xffffffffu);
    ASSERT_NE (huge, nullptr);
    EXPECT_LE (huge->width, 1024);
    EXPECT_LE (huge->height, 256);
}

// The plug-in asks for a new picture only when what it shows changed, and
// once until the host has drawn it.
TEST (Lv2Bundle, InlineDisplayAsksForRedrawOnlyOnChange)
{
    auto& h = host();
    Instance after;
    std::mt19937 noise (7);
    after.run (noise);
    ASSERT_NE (after.render (120, 40), nullptr);

    const auto waitTicks = [] { std::this_thread::sleep_for (std::chrono::milliseconds (200)); };
    const auto start = h.drawRequests.load();

    after.run (noise);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start); // nothing changed

    after.port ("listen") = 1;
    after.run (noise);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start + 1);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start + 1); // once until drawn

    after.render (120, 40);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start + 1);
}

// BEFORE and AFTER in one host link through the plug-in's registry: the
// read-outs say linked, nothing between them means no difference, and DELTA
// is silence.
TEST (Lv2Bundle, TwoInstancesLinkAndReportIt)
{
    Instance before, after;
    before.port ("role") = 0;
    before.port ("pair") = 4;
    after.port ("pair") = 4;
    after.port ("listen") = 2;
    std::mt19937 noise (8);

    after.run (noise);
    EXPECT_EQ (after.port ("link"), 1.0f); // no BEFORE has played yet

    // The BEFORE claims its pair on the message thread once its role port is taken.
    before.run (noise);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    for (int block = 0; block < 4 * (int) kRate / kBlock; ++block)
    {
        before.run (noise);
        after.run (before.output (0), before.output (1)); // nothing in between
    }

    EXPECT_EQ (after.port ("link"), 0.0f);
    EXPECT_NEAR (after.port ("difference"), 0.0f, 0.05f);
    EXPECT_NEAR (after.port ("gain"), 0.0f, 0.05f);
    EXPECT_EQ (after.port ("latency"), 0.0f);

    float loudest = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (auto v : after.output (channel))
            loudest = std::max (loudest, std::abs (v));
    EXPECT_LT (loudest, 1.0e-6f);
}

// A BEFORE's link read-out follows its window's send pill: another BEFORE on
// the pair counts while its claim is at work (another process's only while
// its heartbeat moves), not merely while the claim is held. The other BEFORE
// here is a second process whose host stopped running it.
TEST (Lv2Bundle, BeforeLinkCountsOnlyClaimsAtWork)
{
    OtherProcess other;
    ASSERT_TRUE (other.waitUntilReady()) << "the other process claimed the pair";

    std::mt19937 noise (14);
    Instance before;
    before.port ("role") = 0;
    before.port ("pair") = kHeldPair;

    // Plays at least `minimum` ms, then until the read-out shows `link`.
    const auto playUntil = [&] (std::vector<Instance*> instances, float link, int minimum)
    {
        for (int t = 0; t < minimum + 5000; t += 10)
        {
            for (auto* i : instances)
                i->run (noise);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (t >= minimum && before.port ("link") == link)
                return true;
        }
        return false;
    };

    // A second past its own claim, the other's still stands, silent.
    EXPECT_TRUE (playUntil ({ &before }, 0.0f, 1000)) << "a held claim that does not beat is no second BEFORE";
    EXPECT_TRUE (playUntil ({ &before }, 0.0f, 300)) << "and stays none";

    Instance second;
    second.port ("role") = 0;
    second.port ("pair") = kHeldPair;
    EXPECT_TRUE (playUntil ({ &before, &second }, 3.0f, 0)) << "a second BEFORE at work is";
}

// The plug-in window as an X11 host embeds it (the way suil does for GTK and
// Qt hosts): with instance access the editor, sized and resized through the
// host, writing back what did not come from the host's ports; without it a
// window that says what is missing.
TEST (Lv2Bundle, WindowEmbedsInTheHostsWindow)
{
    const x11::Connection display;
    if (! display)
        GTEST_SKIP() << "no display";
    const x11::ParentWindow parent (display, 900, 700);

    auto& h = host();
    const PluginUi ui;
    ASSERT_TRUE (ui.error.empty()) << ui.error;
    ASSERT_NE (ui.descriptor, nullptr);
    ASSERT_NE (ui.idle, nullptr);

    struct HostWindow
    {
        int width = 0, height = 0;
        std::map<uint32_t, float> written;
    } window;

    LV2UI_Resize resize { &window, [] (LV2UI_Feature_Handle w, int width, int height)
                          {
                              static_cast<HostWindow*> (w)->width = width;
                              static_cast<HostWindow*> (w)->height = height;
                              return 0;
                          } };
    const auto write = [] (LV2UI_Controller w, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol == 0 && size == sizeof (float))
            static_cast<HostWindow*> (w)->written[port] = *static_cast<const float*> (buffer);
    };

    const auto open = [&] (Instance* plugin)
    {
        lv2::FeatureList features { { LV2_UI__parent, (void*) parent.window }, { LV2_UI__resize, &resize },
                                    h.urids.mapFeature() };
        if (plugin != nullptr)
            features.add ({ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (plugin->instance) });

        LV2UI_Widget widget = nullptr;
        auto handle = ui.open (write, &window, &widget, features);
        EXPECT_NE (widget, nullptr);
        return handle;
    };

    const auto idleFor = [&] (LV2UI_Handle handle, int milliseconds)
    {
        for (int t = 0; t < milliseconds; t += 10)
        {
            EXPECT_EQ (ui.idle->idle (handle), 0);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };

    {
        Instance olvo;
        std::mt19937 noise (9);
        olvo.run (noise);

        auto handle = open (&olvo);
        ASSERT_NE (handle, nullptr);
        for (uint32_t p = 4; p < olvo.values.size(); ++p) // the host's port values, as hosts send them
            ui.descriptor->port_event (handle, p, sizeof (float), 0, &olvo.values[p]);
        idleFor (handle, 500);

        EXPECT_GT (window.width, 400); // the AFTER window at its scale
        EXPECT_GT (window.height, 300);
        EXPECT_TRUE (window.written.empty()); // every value came from the host's ports

        // A value set inside the plug-in (here a loaded state) goes to the host, once.
        const std::string state = R"(<?xml version="1.0" encoding="UTF-8"?><OLVO><PARAM id="listen" value="2"/></OLVO>)";
        ASSERT_EQ (olvo.restoreProperty (kStateKey, state, LV2_ATOM__String), LV2_STATE_SUCCESS);
        idleFor (handle, 100);
        EXPECT_EQ (window.written.size(), 1u);
        EXPECT_EQ (window.written[6], 2.0f); // the listen port

        ui.descriptor->cleanup (handle);
    }

    {
        window = {};
        auto handle = open (nullptr);
        ASSERT_NE (handle, nullptr);
        idleFor (handle, 200);
        EXPECT_GT (window.width, 0); // a notice, no editor
        EXPECT_TRUE (window.written.empty());
        ui.descriptor->cleanup (handle);
    }
}

// Switching the role to BEFORE inside an open window. A host that grants
// ui:resize is asked for the editor's new size and resizes the plug-in's
// window, as suil's wrappers do; a host that does not (no ui:resize, or one
// that keeps its window and forces its size on the plug-in's, as Ardour's
// does) keeps its window. Either way the editor keeps its own scale (no view
// blown up to the host's window) and the window shows its background beside
// it (no hole).
TEST (Lv2Bundle, WindowFollowsTheEditorAfterARoleChange)
{
    const x11::Connection display;
    if (! display)
        GTEST_SKIP() << "no display";

    struct HostKind
    {
        const char* name;
        bool grants;  // offers ui:resize and resizes the plug-in's window as asked
        bool forces;  // keeps its window and sets its size on the plug-in's afterwards
        bool offers;  // offers ui:resize at all
    };

    auto& h = host();
    const PluginUi ui;
    ASSERT_TRUE (ui.error.empty()) << ui.error;
    ASSERT_NE (ui.descriptor, nullptr);
    ASSERT_NE (ui.idle, nullptr);
    const auto geometry = [&display] (Window w) { return x11::windowSize (display, w); };

    // The editor at 1.25: AFTER 700 × 475, BEFORE 500 × 212 (212.5 rounds to even).
    const std::pair afterSize { 700, 475 }, beforeSize { 500, 212 };
    const std::string scaled = R"(<?xml version="1.0" encoding="UTF-8"?><OLVO uiScale="1.25"/>)";

    for (const auto& kind : { HostKind { "grants resize", true, false, true },
                              HostKind { "offers resize but keeps its window", false, true, true },
                              HostKind { "no resize", false, false, false } })
    {
        SCOPED_TRACE (kind.name);

        struct HostWindow
        {
            Display* display;
            Window widget = 0;
            bool grants;
            std::vector<std::pair<int, int>> requests;
        } window { display, 0, kind.grants, {} };

        LV2UI_Resize resize { &window, [] (LV2UI_Feature_Handle handle, int width, int height)
                              {
                                  auto& w = *static_cast<HostWindow*> (handle);
                                  w.requests.emplace_back (width, height);
                                  if (w.grants && w.widget != 0)
                                      XResizeWindow (w.display, w.widget, (unsigned) width, (unsigned) height);
                                  XFlush (w.display);
                                  return 0;
                              } };

        const x11::ParentWindow parent (display, 900, 700);

        Instance olvo;
        std::mt19937 noise (15);
        ASSERT_EQ (olvo.restoreProperty (kStateKey, scaled + '\0', LV2_ATOM__String), LV2_STATE_SUCCESS);
        olvo.run (noise);

        lv2::FeatureList features { { LV2_UI__parent, (void*) parent.window }, h.urids.mapFeature(),
                                    { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (olvo.instance) } };
        if (kind.offers)
            features.add ({ LV2_UI__resize, &resize });

        LV2UI_Widget widget = nullptr;
        auto handle = ui.open ([] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}, &window, &widget, features);
        ASSERT_NE (handle, nullptr);
        window.widget = (Window) (uintptr_t) widget;

        const auto idleFor = [&] (int milliseconds)
        {
            for (int t = 0; t < milliseconds; t += 10)
            {
                olvo.run (noise);
                ui.idle->idle (handle);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        };

        // Waits for what the plug-in does on its own time, however busy the machine.
        const auto idleUntil = [&] (auto&& done)
        {
            for (int t = 0; t < 5000 && ! done(); t += 10)
                idleFor (10);
            return done();
        };
        const auto scale = [&] { return number (stateValues (olvo.savedText()), "uiScale"); };
        const auto isBackground = [&] (int x, int y)
        { return x11::shownPixel (display, window.widget, x, y) == (kFondo & 0xFFFFFFu); };
        // Beside and below the BEFORE view, inside the AFTER view's area.
        const auto besideAndBelow = [&]
        { return isBackground (beforeSize.first + 20, 100) && isBackground (100, beforeSize.second + 20); };

        EXPECT_TRUE (idleUntil ([&] { return geometry (window.widget) == afterSize; }));

        olvo.port ("role") = 0; // the role switch, as the editor's role button sets it

        if (kind.offers)
        {
            EXPECT_TRUE (idleUntil ([&] { return ! window.requests.empty() && window.requests.back() == beforeSize; }))
                << "the host is asked for the BEFORE view's size";
        }

        if (kind.grants)
        {
            EXPECT_TRUE (idleUntil ([&] { return geometry (window.widget) == beforeSize; }));
            EXPECT_EQ (scale(), 1.25);
            idleFor (300);

            // Later the host's window is dragged larger: that sets the scale, as in every host.
            XResizeWindow (display, window.widget, 600, 255);
            XFlush (display);
            EXPECT_TRUE (idleUntil ([&] { return scale() == 1.5; }));
        }
        else
        {
            // The host keeps its window: the BEFORE view at its scale, the background beside it.
            EXPECT_TRUE (idleUntil (besideAndBelow)) << "no hole beside the view";
            EXPECT_EQ (geometry (window.widget), afterSize) << "the window stays as the host keeps it";

            if (kind.forces)
            {
                XResizeWindow (display, window.widget, 560, 414);
                XFlush (display);
                idleFor (300);
                EXPECT_EQ (geometry (window.widget), std::make_pair (560, 414));
                EXPECT_TRUE (besideAndBelow());
            }
            EXPECT_EQ (scale(), 1.25) << "nothing the host did in answer rescaled the view";
        }

        expectState (olvo.savedText(), { { "role", 0 } });

        ui.descriptor->cleanup (handle);
    }
}

int main (int argc, char** argv)
{
    // The plug-in reads the user's settings and theme: a fresh home keeps the built-in palette.
    olvo::test::TempHome::installForProcess();
    const std::filesystem::path home = olvo::test::TempHome::path();

    if (argc > 1 && std::strcmp (argv[1], "--hold-before-claim") == 0)
    {
        holdBeforeClaim();
        std::filesystem::remove_all (home);
        return 0;
    }

    olvo::test::createWindowManagerAtoms();

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    std::filesystem::remove_all (home);
    return result;
}
