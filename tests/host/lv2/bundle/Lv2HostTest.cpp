// The built Olvo.lv2 in a small host of our own, written on lilv as most
// Linux hosts are: what the turtle declares and ports driving the plug-in
// (here), state saved and restored, also the JUCE-wrapped bundle's
// (Lv2StateTest.cpp), the mixer-strip picture (Lv2InlineDisplayTest.cpp),
// the plug-in's window (Lv2WindowTest.cpp), two instances linking
// (Lv2TwoInstancesTest.cpp) and the plug-ins of the other bus layouts
// (Lv2LayoutsTest.cpp), on the host in Lv2BundleHost.h. Nothing of the
// plug-in is linked in: every check goes through the bundle as a host sees it.

#include <gtest/gtest.h>

#include "Lv2BundleHost.h"
#include "support/BareXServer.h"
#include "support/TempHome.h"

#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace lv2bundletest;

//==============================================================================
// What lilv reads from the turtle: every port with its properties, features
// and extensions, the window. Hosts build their controls from exactly this.
TEST (Lv2Bundle, TurtleDescribesThePortsAsHostsRead)
{
    // The world is built on the first call to host() and reused by later tests in the same
    // process. The plug-in pointer is asserted first because every lilv query below takes it.
    auto& h = host();
    ASSERT_NE (h.plugin, nullptr) << "LV2_PATH does not reach the bundle";

    // One row of the expected table. The row's position is the port's index, and the three range
    // numbers are compared for control ports alone, so the zeros in the audio rows are fillers.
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

    // Row order is part of the contract: Instance connects its buffers by index, inputs at 0 and 1
    // and outputs at 2 and 3, so the audio rows must stay first. A row added further up also
    // shifts the designated indices 17 and 18 checked below.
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
        { "link", "Enlace", false, true, 0, 5, 0, { integer, enumeration },
          { { 0, "ENLAZADO" }, { 1, "SIN PAREJA" }, { 2, "SIN SEÑAL DE ANTES" }, { 3, "PAREJA DUPLICADA" },
            { 4, "FRECUENCIA DISTINTA" }, { 5, "FORMATO DISTINTO" } }, nullptr },
        { "latency", "Latencia", false, true, 0, 0, 0, { LV2_CORE__reportsLatency, integer }, {}, nullptr },
        { "freeWheeling", "Render", true, true, 0, 1, 0, { toggled }, {}, nullptr },
    };

    // Asserted rather than expected, since the loop uses each row's position as a port index and a
    // different count would compare the wrong pairs or ask for a port that does not exist.
    ASSERT_EQ (lilv_plugin_get_num_ports (h.plugin), expected.size());

    // These nodes serve as search keys for the whole loop and some checks after it, so they are
    // freed at the end of the test.
    auto* inputClass = h.node (LV2_CORE__InputPort);
    auto* controlClass = h.node (LV2_CORE__ControlPort);
    auto* audioClass = h.node (LV2_CORE__AudioPort);
    auto* unitPredicate = h.node (LV2_UNITS__unit);

    for (uint32_t p = 0; p < expected.size(); ++p)
    {
        const auto& e = expected[p];
        SCOPED_TRACE (e.symbol);
        const auto* port = lilv_plugin_get_port_by_index (h.plugin, p);

        // The symbol node belongs to the port and must not be freed, whereas the name below is a
        // new node that the caller has to free.
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (h.plugin, port)), e.symbol);
        auto* name = lilv_port_get_name (h.plugin, port);
        EXPECT_STREQ (lilv_node_as_string (name), e.name);
        lilv_node_free (name);
        // The flags are compared both ways: an output row, with input false, fails if the port is
        // also declared an input.
        EXPECT_EQ (lilv_port_is_a (h.plugin, port, inputClass), e.input);
        EXPECT_EQ (lilv_port_is_a (h.plugin, port, controlClass), e.control);
        EXPECT_EQ (lilv_port_is_a (h.plugin, port, audioClass), ! e.control);

        if (e.control)
        {
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            // lilv hands out new nodes here and leaves a pointer null when the turtle lacks that
            // value, hence the assertion before the conversions and the three frees after them.
            lilv_port_get_range (h.plugin, port, &def, &min, &max);
            ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
            EXPECT_FLOAT_EQ (lilv_node_as_float (min), e.minimum);
            EXPECT_FLOAT_EQ (lilv_node_as_float (max), e.maximum);
            EXPECT_FLOAT_EQ (lilv_node_as_float (def), e.defaultValue);
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);
        }

        // This check runs one way: each listed property must be declared, while an extra one in
        // the turtle goes unnoticed.
        for (const auto* property : e.properties)
        {
            auto* n = h.node (property);
            EXPECT_TRUE (lilv_port_has_property (h.plugin, port, n)) << property;
            lilv_node_free (n);
        }

        // Keyed by value, so the order of the points in the turtle does not matter. Two points
        // with the same value would merge into one entry and show up as a wrong count. A port
        // without points gives a null list and leaves the map empty, matching an empty row.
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
        // Looking up a missing value inserts an empty label, which fails the comparison instead of
        // crashing. The count is compared beforehand so that such insertions cannot distort it.
        for (const auto& [value, label] : e.scalePoints)
            EXPECT_EQ (points[value], label) << value;

        auto* units = lilv_port_get_value (h.plugin, port, unitPredicate);
        // The text is borrowed from the node list, so the list is freed after the comparison. With
        // no unit declared the pointer is null, which EXPECT_STREQ reports as a mismatch.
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
    // Indices count from zero over all ports, so with the four audio ports first, latency is row
    // 17 and freeWheeling row 18. A null class accepts a port of any class; the second lookup
    // accepts input ports alone.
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
    // This lookup covers required and optional features alike. As the required list was just found
    // empty, a match means the feature is declared optional.
    EXPECT_TRUE (lilv_plugin_has_feature (h.plugin, queueDraw));

    // No presets: the JUCE wrapper's empty "preset1" is gone.
    auto* presetClass = h.node (LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (h.plugin, presetClass);
    EXPECT_EQ (lilv_nodes_size (presets), 0u);
    lilv_nodes_free (presets);

    // One X11 window, needing only what every X11 host gives.
    auto* uis = lilv_plugin_get_uis (h.plugin);
    // Asserted because the next step takes the first window of the collection without checking
    // that there is one.
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    auto* x11 = h.node ("http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE (lilv_ui_is_a (ui, x11));
    auto* requiredFeature = h.node (LV2_CORE__requiredFeature);
    // The null object is a wildcard, so this collects each feature the window's description
    // requires.
    auto* uiRequired = lilv_world_find_nodes (h.world, lilv_ui_get_uri (ui), requiredFeature, nullptr);
    std::vector<std::string> uiNeeds;
    LILV_FOREACH (nodes, i, uiRequired)
        uiNeeds.emplace_back (lilv_node_as_uri (lilv_nodes_get (uiRequired, i)));
    // The store promises no order for the results, so they are sorted to match the alphabetical
    // expectation.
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

    // Created before the loop, which writes the off-grid values straight into this instance's
    // ports while it reads the turtle.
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
            // The count includes both ends of the range, so there is one interval fewer than
            // points: trim has 24 / 240 = 0.1 per step and delayMs 1000 / 100000 = 0.01.
            const auto step = (upper - lower) / (float) (count - 1);
            // For trim this writes -12 + 0.74 = -11.26 and expects -11.3; for delayMs it writes
            // 0.074 and expects 0.07. Both gaps are far wider than the 1e-4 tolerance of
            // expectState, so a value stored without rounding fails.
            olvo.port (symbol) = lower + 7.4f * step; // nearer to the seventh step than to the eighth
            expected[symbol] = lower + 7.0f * step;
            for (auto* n : { def, min, max })
                lilv_node_free (n);
        }
        if (steps != nullptr)
            lilv_nodes_free (steps);
    }
    lilv_node_free (rangeSteps);

    // Comparing the whole map also catches a port that gains or loses its declared steps, not just
    // a changed count.
    EXPECT_EQ (declared, (std::map<std::string, int> { { "trim", 241 }, { "delayMs", 100001 } }));

    std::mt19937 noise (10);
    // A control port is plain memory that the plug-in reads while it runs, so a block has to pass
    // between writing the ports and saving the state.
    olvo.run (noise);
    expectState (olvo.savedText(), expected);
}

// Port values drive the parameters, clamped into their ranges; NaN keeps the
// last good value; the state the plug-in saves says so.
TEST (Lv2Bundle, PortsDriveTheParameters)
{
    // Each value set below differs from that port's declared default, so a port that had no effect
    // would show in the saved state.
    Instance olvo;
    std::mt19937 noise (1);

    olvo.port ("role") = 0;
    // Above the declared maximum of 8, so the saved state must hold 8.
    olvo.port ("pair") = 12;
    olvo.port ("listen") = 2;
    olvo.port ("window") = 0;
    // This value and the delay below lie on their grids (85 steps of 0.1 above -12, and 1234 steps
    // of 0.01), so rounding to a step leaves them as written.
    olvo.port ("trim") = -3.5f;
    olvo.port ("delayMs") = 12.34f;
    olvo.port ("delayAuto") = 0;
    // This first block lets the plug-in take -3.5 before the NaN arrives; without it there would
    // be no earlier value of this test to keep.
    olvo.run (noise);
    olvo.port ("trim") = std::nanf ("");
    olvo.run (noise);

    // A parameter missing from the text reads as NaN in number(), and NaN is never near anything,
    // so an absent or NaN trim fails here too.
    expectState (olvo.savedText(), { { "role", 0 }, { "pair", 8 }, { "listen", 2 }, { "window", 0 }, { "trim", -3.5 },
                                     { "delayMs", 12.34 }, { "delayAuto", 0 } });
}

// The program has its own main because the home must be replaced before the bundle is loaded, and
// because the same executable also serves as the second process of a test.
int main (int argc, char** argv)
{
    // The plug-in reads the user's settings and theme: a fresh home keeps the built-in palette.
    olvo::test::TempHome::installForProcess();
    const std::filesystem::path home = olvo::test::TempHome::path();

    // Handled after the home is installed and before GoogleTest sees the arguments: the helper
    // process has its home replaced as well, runs no tests, and removes the directory itself
    // before leaving.
    if (argc > 1 && std::strcmp (argv[1], "--hold-before-claim") == 0)
    {
        holdBeforeClaim();
        std::filesystem::remove_all (home);
        return 0;
    }

    olvo::test::createWindowManagerAtoms();

    ::testing::InitGoogleTest (&argc, argv);
    // The result is kept so the home can be removed after the last test while the exit status
    // still reports failures. The shared Host is a function static, destroyed after main returns,
    // so it outlives that directory.
    const auto result = RUN_ALL_TESTS();
    std::filesystem::remove_all (home);
    return result;
}
