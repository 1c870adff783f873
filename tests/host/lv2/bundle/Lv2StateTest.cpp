// State as hosts keep it: saved by lilv with the port values and restored
// into a new instance, in the orders hosts restore it in, a session of the
// JUCE-wrapped bundle of earlier versions, and states that must load nothing.

#include <gtest/gtest.h>

#include "Lv2BundleHost.h"

#include <lv2/atom/atom.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace lv2bundletest;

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
