// The plug-in's window as an X11 host embeds it: with and without instance
// access, and following the editor after a role change in hosts that grant,
// ignore or do not offer ui:resize.

#include <gtest/gtest.h>

#include "Lv2BundleHost.h"
#include "host/support/X11Windows.h"

#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace lv2bundletest;
namespace x11 = olvo::test::x11;

namespace
{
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
