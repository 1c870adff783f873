#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "host/lv2/InlineView.h"
#include "host/lv2/Lv2Plugin.h"
#include "host/lv2/Lv2State.h"
#include "host/lv2/ParameterPorts.h"
#include "look/CurrentTheme.h"
#include "support/LanguageScope.h"
#include "support/LockCounter.h"
#include "support/TestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using namespace ov::lv2;
using olvo::test::save;
using olvo::test::setPlain;

namespace
{
constexpr auto noNumber = std::numeric_limits<float>::quiet_NaN();

size_t indexOf (const char* id)
{
    for (size_t i = 0; i < kNumParameters; ++i)
        if (juce::String (kParameterIds[i]) == id)
            return i;
    return kNumParameters;
}

/** A processor with its nine ports, as a host connects them. */
struct PortedProcessor
{
    OlvoAudioProcessor processor;
    ParameterPorts ports { processor.apvts };
    std::array<float, kNumParameters> values {};

    PortedProcessor()
    {
        for (size_t i = 0; i < kNumParameters; ++i)
        {
            const auto& p = ports.parameter (i);
            values[i] = p.convertFrom0to1 (p.getDefaultValue());
            ports.connect (i, &values[i]);
        }
    }

    float& port (const char* id) { return values[indexOf (id)]; }
    float parameter (const char* id) const { return processor.apvts.getParameter (id)->convertFrom0to1 (processor.apvts.getParameter (id)->getValue()); }
    float listenedValue (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
};

/** A plug-in instance of a layout with every port connected (each channel's
    input, then its output, in `audio`). */
struct Instance
{
    Plugin plugin;
    std::array<float, numControls> controls {}; // by control port
    std::vector<std::vector<float>> audio;

    explicit Instance (float role, int block = 512, const ov::ChannelLayout& layout = ov::ChannelLayout::stereo())
        : plugin (std::make_unique<OlvoAudioProcessor>(), 48000.0, nullptr, layout),
          audio ((size_t) (2 * layout.channelCount), std::vector<float> ((size_t) block, 0.0f))
    {
        for (uint32_t p = 0; p < audio.size(); ++p)
            plugin.connect (p, audio[p].data());

        for (uint32_t c = firstParameter; c < numControls; ++c)
            plugin.connect (plugin.getPortMap().index ((Port) c), &controls[c]);

        for (size_t i = 0; i < kNumParameters; ++i)
        {
            const auto& parameter = plugin.getParameterPorts().parameter (i);
            controls[firstParameter + i] = parameter.convertFrom0to1 (parameter.getDefaultValue());
        }

        control (ov::params::role) = role;
        control (ov::params::pair) = 7;
        plugin.activate();
    }

    float& control (const char* id) { return controls[firstParameter + indexOf (id)]; }

    /** One block of noise on every input channel. */
    void run (juce::Random& random)
    {
        for (size_t c = 0; c < audio.size() / 2; ++c)
            for (auto& v : audio[c])
                v = 0.2f * (random.nextFloat() - 0.5f);
        plugin.run ((uint32_t) audio[0].size());
    }
};
} // namespace

// A changed port is heard at once; listeners (value tree, editor, the role
// and pair handling) hear of it on the message thread. NaN keeps the last
// good value, anything else is clamped into the range and snapped to the step.
TEST (Lv2ParameterPorts, PortValuesReachParametersAtOnceAndListenersLater)
{
    struct Case
    {
        const char* id;
        float port;
        float expected;
    };

    const Case cases[] {
        { ov::params::role, 0.0f, 0.0f },
        { ov::params::pair, 12.0f, 8.0f },           // above the range
        { ov::params::pair, -3.0f, 1.0f },           // below it
        { ov::params::listen, 2.0f, 2.0f },
        { ov::params::window, 1.7f, 2.0f },          // snapped to a choice
        { ov::params::freeze, 1.0f, 1.0f },
        { ov::params::trim, 0.26f, 0.3f },           // snapped to the 0.1 dB step
        { ov::params::trim, noNumber, 0.3f },             // NaN keeps the last good value
        { ov::params::trim, -std::numeric_limits<float>::infinity(), -12.0f },
        { ov::params::delayMs, 2000.0f, 1000.0f },
        { ov::params::delayAuto, 0.0f, 0.0f },
    };

    PortedProcessor p;
    p.ports.applyChangedPorts(); // the defaults, as a host connects them
    p.ports.notifyListeners();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.port));
        const auto before = p.listenedValue (c.id);

        p.port (c.id) = c.port;
        p.ports.applyChangedPorts();
        EXPECT_NEAR (p.parameter (c.id), c.expected, 1.0e-5f);
        EXPECT_EQ (p.listenedValue (c.id), before); // nobody told yet

        p.ports.notifyListeners();
        EXPECT_NEAR (p.listenedValue (c.id), c.expected, 1.0e-5f);
        EXPECT_NEAR (p.ports.valueTakenFromPort (indexOf (c.id)), c.expected, 1.0e-5f);
    }

    // The role is read per block: the processor plays BEFORE from the port's block on.
    EXPECT_TRUE (p.processor.isBeforeRole());
}

// A port that keeps its value is never applied again: a value set since by
// the editor or a restored state stands until the host moves the port.
TEST (Lv2ParameterPorts, OnlyChangedPortsCount)
{
    PortedProcessor p;
    p.port (ov::params::trim) = -2.0f;
    p.ports.applyChangedPorts();

    setPlain (p.processor, ov::params::trim, 5.0f); // the editor
    p.ports.applyChangedPorts();
    EXPECT_FLOAT_EQ (p.parameter (ov::params::trim), 5.0f);

    // A restored state without a record of the ports at save (earlier
    // versions): the ports as they stand are not news, nor are the values a
    // host gives them after the restore and before the next block.
    p.port (ov::params::listen) = 1.0f;
    p.ports.keepRestoredValues (std::nullopt);
    p.port (ov::params::pair) = 4.0f;
    p.ports.applyChangedPorts();
    EXPECT_FLOAT_EQ (p.parameter (ov::params::listen), 0.0f);
    EXPECT_FLOAT_EQ (p.parameter (ov::params::pair), 1.0f);
    EXPECT_FLOAT_EQ (p.ports.valueTakenFromPort (indexOf (ov::params::listen)), 1.0f);
    EXPECT_FLOAT_EQ (p.ports.valueTakenFromPort (indexOf (ov::params::pair)), 4.0f);

    p.port (ov::params::listen) = 2.0f;
    p.ports.applyChangedPorts();
    EXPECT_FLOAT_EQ (p.parameter (ov::params::listen), 2.0f);
}

// With the ports' values at save beside the state, a restore keeps its values
// against the ports as they stood and against those saved values written
// back, but a value the host sets anew before the next block (JUCE's LV2
// hosting restores while preparing, then applies the host's settings) counts.
TEST (Lv2ParameterPorts, AfterARestoreOnlyTheSavedPortValuesAreStale)
{
    PortedProcessor p;
    p.ports.applyChangedPorts();

    ov::lv2::PortValues atSave {};
    for (size_t i = 0; i < atSave.size(); ++i)
        atSave[i] = p.port (ov::lv2::kParameterIds[i]);
    atSave[indexOf (ov::params::freeze)] = 0.0f;
    atSave[indexOf (ov::params::pair)] = 6.0f;

    auto* freeze = p.processor.apvts.getParameter (ov::params::freeze);
    freeze->setValueNotifyingHost (1.0f); // as the restored state has it
    p.port (ov::params::listen) = 1.0f;   // before the restore (Ardour's order)
    p.ports.keepRestoredValues (atSave);
    p.port (ov::params::freeze) = 0.0f; // written back after it (lilv's order)
    p.port (ov::params::pair) = 6.0f;
    p.port (ov::params::trim) = 6.0f;   // the host's own setting
    p.ports.applyChangedPorts();

    EXPECT_FLOAT_EQ (p.parameter (ov::params::freeze), 1.0f);
    EXPECT_FLOAT_EQ (p.parameter (ov::params::pair), 1.0f);
    EXPECT_FLOAT_EQ (p.parameter (ov::params::listen), 0.0f);
    EXPECT_FLOAT_EQ (p.parameter (ov::params::trim), 6.0f);
    EXPECT_FLOAT_EQ (p.ports.portValuesSeen()[indexOf (ov::params::trim)], 6.0f);
}

// The record of the ports beside the state reads back as the same floats and
// is taken only when it is exactly nine numbers.
TEST (Lv2State, PortValuesTextRoundTripsAndRefusesAnythingElse)
{
    const ov::lv2::PortValues values { 0.0f, 8.0f, 2.0f, 1.0f, 0.1f, -0.0f, -12.0f, 1.0e-40f,
                                       std::numeric_limits<float>::quiet_NaN() };
    const auto text = ov::lv2::portValuesText (values);
    const auto back = ov::lv2::readPortValuesText (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    ASSERT_TRUE (back.has_value()) << text;
    EXPECT_EQ (std::memcmp (back->data(), values.data(), sizeof values), 0) << text;

    for (const char* bad : { "", "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8 9 10", "1 2 3 4 5 6 7 8 x", "1,5 2 3 4 5 6 7 8 9",
                             "1  2 3 4 5 6 7 8 9", " 1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 1e99" })
        EXPECT_FALSE (ov::lv2::readPortValuesText (bad, std::strlen (bad)).has_value()) << bad;

    const std::string tooLong = "0 0 0 0 0 0 0 0 " + std::string (1100, '0');
    EXPECT_FALSE (ov::lv2::readPortValuesText (tooLong.c_str(), tooLong.size()).has_value());
}

// The window writes back only what did not come from the host: the editor's
// changes and restored values, once each; never the host's own automation.
// Port indices are those of the plug-in's layout (its audio ports come first).
TEST (Lv2ParameterPorts, WindowTellsTheHostOnlyWhatItDoesNotKnow)
{
    for (const auto channels : { 2, 6 })
    {
        SCOPED_TRACE (channels);
        const PortMap map (channels);
        const auto parameterPort = [&] (const char* id) { return map.index ((Port) (firstParameter + indexOf (id))); };

        PortedProcessor p;
        HostPortSync sync (map);
        std::vector<std::pair<uint32_t, float>> written;
        const auto forward = [&] { sync.forward (p.ports, [&] (uint32_t port, float v) { written.emplace_back (port, v); }); };

        // The host reports its port values when the window opens; they came from the ports.
        p.ports.applyChangedPorts();
        for (size_t i = 0; i < kNumParameters; ++i)
            sync.portEvent (parameterPort (kParameterIds[i]), p.values[i]);
        forward();
        EXPECT_TRUE (written.empty());

        // Host automation moves a port: nothing goes back.
        p.port (ov::params::trim) = 3.0f;
        p.ports.applyChangedPorts();
        forward();
        EXPECT_TRUE (written.empty());

        // The editor sets the window: the host hears of it once.
        setPlain (p.processor, ov::params::window, 2.0f);
        forward();
        forward();
        ASSERT_EQ (written.size(), 1u);
        EXPECT_EQ (written[0].first, parameterPort (ov::params::window));
        EXPECT_EQ (written[0].second, 2.0f);

        // A port value the parameter snapped (0.26 → 0.3 dB) is still the host's own.
        p.port (ov::params::trim) = 0.26f;
        p.ports.applyChangedPorts();
        forward();
        EXPECT_EQ (written.size(), 1u);
    }
}

// The audio thread applies changed ports, processes and writes the read-outs
// without allocating or locking, in both roles, whatever the ports do, in
// stereo and in the layout of most channels.
TEST (Lv2Plugin, RunNeverAllocatesOrLocks)
{
    for (const auto* layout : { &ov::ChannelLayout::stereo(), &ov::ChannelLayout::of (ov::LayoutId::surround714) })
    {
        SCOPED_TRACE (layout->name.data());
        Instance before (0.0f, 512, *layout), after (1.0f, 512, *layout);
        juce::Random random (3);
        int64_t allocations = 0, locks = 0;

        for (int block = 0; block < 400; ++block)
        {
            after.control (ov::params::trim) = (float) (block % 25) - 12.0f;
            after.control (ov::params::listen) = (float) (block / 7 % 3);
            after.control (ov::params::window) = (float) (block / 11 % 3);
            after.control (ov::params::delayAuto) = block % 50 < 25 ? 1.0f : 0.0f;
            after.control (ov::params::delayMs) = (float) (block % 13);
            after.control (ov::params::freeze) = block % 60 < 30 ? 0.0f : 1.0f;
            before.control (ov::params::pair) = block % 100 < 90 ? 7.0f : 6.0f; // loses and finds its AFTER
            after.control (ov::params::mode) = block % 80 < 40 ? 0.0f : 1.0f;
            after.controls[freeWheeling] = block % 40 < 20 ? 0.0f : 1.0f;
            const auto dropped = after.plugin.getPortMap().output (1); // a host that leaves an output out now and then
            after.plugin.connect (dropped, block % 30 < 15 ? after.audio[dropped].data() : nullptr);

            testing_support::AllocationScope allocationScope;
            testing_support::LockScope lockScope;
            before.run (random);
            after.run (random);
            allocations += allocationScope.allocations();
            locks += lockScope.locks();

            before.plugin.tick(); // the message thread in between
            after.plugin.tick();
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);

        // Linked: the read-outs are the engine's.
        after.control (ov::params::listen) = 0.0f;
        before.control (ov::params::pair) = 7.0f;
        for (int block = 0; block < 20; ++block)
        {
            before.run (random);
            after.run (random);
            before.plugin.tick();
            after.plugin.tick();
        }

        EXPECT_EQ (after.controls[linkOut], 0.0f);
        EXPECT_EQ (after.controls[latencyOut], 0.0f);
        EXPECT_FLOAT_EQ (after.controls[gainOut], (float) after.plugin.getProcessor().engine.appliedGainDb());
        for (auto port : { differenceOut, gainOut, delayOut, linkOut })
            EXPECT_TRUE (std::isfinite (after.controls[port]));
    }
}

// A host that leaves ports unconnected: a channel without its input is
// silence, one without its output is still processed (the others go on as
// they would), also in blocks longer than the plug-in prepared for; a
// plug-in with no audio port connected at all runs too.
TEST (Lv2Plugin, UnconnectedAudioPortsAreSilenceNeverACrash)
{
    constexpr int block = 3 * kDefaultMaxBlock + 100;
    const auto& layout = ov::ChannelLayout::of (ov::LayoutId::surround51);
    Instance whole (1.0f, block, layout), partial (1.0f, block, layout);
    ASSERT_EQ (partial.plugin.getProcessor().channelLayout(), layout) << "the processor runs on the plug-in's buses";
    const PortMap map (layout.channelCount);
    constexpr int noInput = 2, noOutput = 4;
    partial.plugin.connect (map.input (noInput), nullptr);
    partial.plugin.connect (map.output (noOutput), nullptr);

    juce::Random random (5);
    for (int run = 0; run < 3; ++run)
    {
        whole.run (random);
        for (int c = 0; c < layout.channelCount; ++c)
        {
            const auto& in = whole.audio[(size_t) map.input (c)];
            std::copy (in.begin(), in.end(), partial.audio[(size_t) map.input (c)].begin()); // the same input
            auto& out = partial.audio[(size_t) map.output (c)];
            std::fill (out.begin(), out.end(), 7.0f);
        }
        partial.plugin.run ((uint32_t) block);
    }

    for (int c = 0; c < layout.channelCount; ++c)
    {
        SCOPED_TRACE (c);
        const auto& out = partial.audio[(size_t) map.output (c)];
        if (c == noInput)
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));
        else if (c == noOutput)
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 7.0f; })) << "left alone";
        else
            EXPECT_EQ (out, whole.audio[(size_t) map.output (c)]);
    }

    Instance bare (0.0f, 64, layout);
    for (uint32_t p = 0; p < map.output (layout.channelCount); ++p)
        bare.plugin.connect (p, nullptr);
    bare.run (random);
    EXPECT_EQ (bare.controls[linkOut], 0.0f);
}

// The strip picture: the host's width up to a limit, the height the content
// needs at that width up to what the host offers; nothing for a host that
// offers too little.
TEST (Lv2InlineView, SizeFollowsTheHostsOffer)
{
    struct Case
    {
        uint32_t width, height;
        int expectedWidth, expectedHeight;
    };

    const Case cases[] {
        { 0, 0, 0, 0 },
        { 0, 80, 0, 0 },
        { 200, 0, 0, 0 },
        { 60, 20, 60, 20 },      // narrow and low: the low layout
        { 60, 200, 60, 64 },     // narrow: stacked
        { 120, 40, 120, 40 },
        { 120, 200, 120, 48 },
        { 200, 80, 200, 80 },
        { 200, 300, 200, 80 },
        { 100000, 100000, InlineView::kMaxWidth, 80 },
        { 0xffffffffu, 0xffffffffu, InlineView::kMaxWidth, 80 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto size = InlineView::sizeFor (c.width, c.height);
        EXPECT_EQ (size.getWidth(), c.expectedWidth);
        EXPECT_EQ (size.getHeight(), c.expectedHeight);
    }
}

// Drawn again only when what it shows changes; asking for the same picture
// again costs no allocation.
TEST (Lv2InlineView, RedrawsOnlyWhenTheContentChanges)
{
    OlvoAudioProcessor processor;
    InlineView view (processor);

    const auto* first = view.render (200, 80);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->width, 200);
    EXPECT_EQ (first->height, 80);
    EXPECT_GE (first->stride, 200 * 4);
    EXPECT_FALSE (view.isOutdated());

    {
        testing_support::AllocationScope allocations;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (view.render (200, 80), first);
        EXPECT_EQ (allocations.allocations(), 0);
    }

    setPlain (processor, ov::params::listen, 2.0f);
    EXPECT_TRUE (view.isOutdated());
    view.render (200, 80);
    EXPECT_FALSE (view.isOutdated());

    {
        const olvo::test::LanguageScope otherLanguage (! UserSettings::isEnglish());
        EXPECT_TRUE (view.isOutdated());
    }

    EXPECT_EQ (view.render (0, 80), nullptr);
}

// The audio thread applies ports while the message thread tells listeners,
// the editor sets values, a window writes back and the host saves the state.
TEST (ThreadedLv2, PortsAgainstTheMessageThread)
{
    Instance before (0.0f), after (1.0f);
    std::atomic<bool> running { true };

    std::thread audio ([&]
    {
        juce::Random random (9);
        for (int block = 0; running.load(); ++block)
        {
            after.control (ov::params::trim) = (float) (block % 25) - 12.0f;
            after.control (ov::params::listen) = (float) (block / 5 % 3);
            before.control (ov::params::pair) = block % 200 < 190 ? 7.0f : 6.0f;
            before.run (random);
            after.run (random);
        }
    });

    HostPortSync sync (after.plugin.getPortMap());
    auto& processor = after.plugin.getProcessor();
    int written = 0;

    for (int i = 0; i < 200; ++i)
    {
        after.plugin.tick();
        before.plugin.tick();
        setPlain (processor, ov::params::window, (float) (i % 3));
        sync.forward (after.plugin.getParameterPorts(), [&] (uint32_t, float) { ++written; });
        save (processor);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    running = false;
    audio.join();
    EXPECT_GT (written, 0);
}
