/*
 * Pins what hosts and users see of the processor: parameter order, names, ranges and texts, how
 * raw parameter values are read, which bus layouts are accepted, and the fixed facts it reports.
 * Tests that need a processor build their own, so no parameter state passes between them. Typed
 * text is followed through the normalised 0 to 1 value and back to the plain one, the path a host
 * uses. Where a decimal separator matters, a LanguageScope is held for as long as the texts are
 * compared.
 */
#include <gtest/gtest.h>

#include "core/BusLayouts.h"
#include "core/ParameterRules.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "support/LanguageScope.h"

#include <cmath>

namespace
{
// U+2212, the typographic minus, not the ASCII hyphen. Value texts print it, and typed texts may
// use either sign, so the cases below cover both.
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

// The texts are raw UTF-8 bytes, so they need CharPointer_UTF8 before they are compared with a
// juce::String.
struct ParameterCase
{
    const char* id;
    const char* hostName;
    const char* defaultText;
};
} // namespace

// The index in the table is the index the host sees, so a parameter inserted in the middle fails
// here even if its own data is right.
TEST (Parameters, HostSeesNineParametersInOrderWithSpanishNamesAndDefaults)
{
    // With English set, the Spanish names and choice texts show that they don't follow the
    // language. The decimals do: in Spanish, "0.0" would read "0,0".
    const olvo::test::LanguageScope english (true);
    OlvoAudioProcessor processor;
    const auto& params = processor.getParameters();

    // A \x escape takes in every hex digit after it. "\x89S" ends correctly because S is not one;
    // before a letter from A to F the literal would have to be split.
    const ParameterCase expected[] = {
        { "role", "Papel", "DESPU\xc3\x89S" },   { "pair", "Pareja", "1" },
        { "listen", "Escuchar", "PROCESADO" },  { "mode", "Modo", "CONTINUO" },
        { "window", "Ventana", "10 s" },         { "freeze", "Congelar", "Off" },
        { "trim", "Ajuste", "0.0" },             { "delayAuto", "Retardo auto", "On" },
        { "delayMs", "Retardo manual", "0.00" },
    };

    // Fatal, because the loop runs to params.size() and would read past the end of the table if
    // the processor had more parameters.
    ASSERT_EQ (params.size(), (int) std::size (expected));
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (expected[i].id);
        EXPECT_EQ (p->getParameterID(), expected[i].id);
        EXPECT_EQ (p->getVersionHint(), ov::params::versionHint);
        EXPECT_EQ (p->getName (100), juce::String (juce::CharPointer_UTF8 (expected[i].hostName)));
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (juce::CharPointer_UTF8 (expected[i].defaultText)));
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_TRUE (p->getLabel().isEmpty());
    }
}

TEST (Parameters, RangesAndSteps)
{
    OlvoAudioProcessor processor;
    auto range = [&] (const char* id) { return processor.apvts.getParameter (id)->getNormalisableRange(); };

    EXPECT_EQ (range ("trim").start, -12.0f);
    EXPECT_EQ (range ("trim").end, 12.0f);
    // The limits are whole numbers that a float holds exactly, so they are compared with
    // EXPECT_EQ. Steps such as 0.1 are not exact and get a few units of rounding.
    EXPECT_FLOAT_EQ (range ("trim").interval, 0.1f);
    EXPECT_EQ (range ("trim").skew, 1.0f);
    EXPECT_EQ (range ("delayMs").start, 0.0f);
    EXPECT_EQ (range ("delayMs").end, 1000.0f);
    EXPECT_FLOAT_EQ (range ("delayMs").interval, 0.01f);
    EXPECT_EQ (range ("pair").start, 1.0f);
    EXPECT_EQ (range ("pair").end, 8.0f);
}

TEST (Parameters, TypedTextsRoundTrip)
{
    OlvoAudioProcessor processor;
    auto* trim = processor.apvts.getParameter ("trim");
    auto* delay = processor.apvts.getParameter ("delayMs");
    auto* pair = processor.apvts.getParameter ("pair");
    auto* freeze = processor.apvts.getParameter ("freeze");

    struct Case { juce::RangedAudioParameter* p; juce::String text; float value; };
    // Values are what the parameter ends up with after snapping and clamping. "2,25" lies halfway
    // between 2.2 and 2.3 and goes up; "-1e00000000000000001" is -1 times 10 to the 1, so -10;
    // "3,9" loses its fraction for the pair instead of rounding to 4.
    const Case cases[] = {
        { trim, minus + "3,5", -3.5f },
        { trim, "-3.5 dB", -3.5f },
        { trim, "2,25", 2.3f },      // snapped to the 0.1 dB step
        { trim, "40", 12.0f },       // out of range ends at the limit
        { trim, "banana", 0.0f },    // not a number gives 0
        { trim, "", 0.0f },
        { delay, "12,5", 12.5f },
        { delay, minus + "5", 0.0f },
        { delay, "1e9", 1000.0f },
        { trim, "nan", 0.0f },       // the framework reads NaN, which is no number
        { delay, "NaN ms", 0.0f },
        { trim, "inf", 12.0f },
        { trim, minus + "inf", -12.0f },
        { delay, "1e39", 1000.0f },  // beyond float: infinity, clamped
        { delay, "5e-2271205025", 0.0f },       // exponents too long for the framework's int
        { trim, "-1e00000000000000001", -10.0f },
        { pair, "-2147483648", 1.0f },          // the framework's own int reading negates INT_MIN
        { pair, "3,9", 3.0f },
        { freeze, "-2147483648", 1.0f },        // likewise for switches: any integer but 0 is on
        { freeze, "4294967296", 0.0f },
        { freeze, "Off", 0.0f },
        { freeze, "yes", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto normalised = c.p->getValueForText (c.text);
        // The tolerance absorbs the float rounding of the trip through 0 to 1, which the 1000 ms
        // range of delayMs magnifies most.
        EXPECT_NEAR (c.p->convertFrom0to1 (normalised), c.value, 1e-4f);
        // Checked apart from the parameter, since the line above sees only the value after the
        // range has been applied. "inf" and "1e39" must already come out finite here.
        EXPECT_TRUE (std::isfinite (ov::params::textToValue (c.text)));
    }
}

// One processor serves both scopes, so the texts must be formed when asked for, not kept from
// construction.
TEST (Parameters, ValueTextsFollowTheLanguage)
{
    OlvoAudioProcessor processor;
    auto* trim = processor.apvts.getParameter ("trim");
    auto* delay = processor.apvts.getParameter ("delayMs");

    {
        const olvo::test::LanguageScope spanish (false);
        EXPECT_EQ (trim->getText (trim->convertTo0to1 (-3.5f), 100), minus + "3,5");
        EXPECT_EQ (delay->getText (delay->convertTo0to1 (12.5f), 100), "12,50");
        // Rounded to one decimal, -0.04 is zero, and zero must not carry a minus sign.
        EXPECT_EQ (ov::params::valueToText (-0.04f, 1), "0,0");
    }
    {
        const olvo::test::LanguageScope english (true);
        EXPECT_EQ (trim->getText (trim->convertTo0to1 (-3.5f), 100), minus + "3.5");
        EXPECT_EQ (ov::params::valueToText (-0.04f, 1), "0.0");
    }
}

TEST (ParameterRules, ReadingRules)
{
    using namespace ov::params;
    EXPECT_TRUE (isBefore (0.0f));
    EXPECT_TRUE (isBefore (0.49f));
    EXPECT_FALSE (isBefore (0.5f));

    // Pairs count from 1 and slots from 0. Values outside 1 to 8 end at the nearest slot, so 0
    // gives slot 0 and 42 gives slot 7, and no input yields an index out of bounds.
    EXPECT_EQ (slotIndex (1.0f), 0);
    EXPECT_EQ (slotIndex (8.0f), 7);
    EXPECT_EQ (slotIndex (8.9f), 7);
    EXPECT_EQ (slotIndex (0.0f), 0);
    EXPECT_EQ (slotIndex (42.0f), 7);

    // Choices drop the fraction, so 2.7 is 2 and not 3, then stay within the list: -1 gives the
    // first and 5 the last mode.
    EXPECT_EQ (listenIndex (2.7f), 2);
    EXPECT_EQ (listenIndex (-1.0f), 0);
    EXPECT_EQ (modeIndex (5.0f), 1);

    EXPECT_EQ (windowSeconds (0.0f), 3);
    EXPECT_EQ (windowSeconds (1.0f), 10);
    EXPECT_EQ (windowSeconds (2.0f), 30);
    EXPECT_EQ (windowSeconds (9.0f), 30);

    // Exactly 0.5 counts as not frozen, whereas for the role above 0.5 has already left BEFORE.
    EXPECT_TRUE (isFrozen (1.0f));
    EXPECT_FALSE (isFrozen (0.5f));
    EXPECT_TRUE (isManualDelay (0.0f));
    EXPECT_FALSE (isManualDelay (1.0f));
}

// Walks the layout table itself, so a layout added there is tested here without a new case.
TEST (Processor, AcceptsTheSameKnownLayoutInAndOut)
{
    OlvoAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    auto supports = [&] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return processor.checkBusesLayoutSupported (l);
    };

    for (const auto& layout : ov::ChannelLayout::all())
    {
        SCOPED_TRACE (std::string (layout.name));
        const auto set = ov::buses::channelSetOf (layout.id);
        EXPECT_TRUE (supports (set, set));
        ASSERT_EQ (set.size(), layout.channelCount);
        // Compares addresses: layoutOf has to return the table's own entry, not an equal copy.
        EXPECT_EQ (ov::buses::layoutOf (set), &layout);
    }

    EXPECT_FALSE (supports (Set::mono(), Set::stereo()));
    EXPECT_FALSE (supports (Set::stereo(), Set::mono()));
    EXPECT_FALSE (supports (Set::stereo(), Set::create5point1()));
    EXPECT_FALSE (supports (Set::create5point1(), Set::create7point1()));
    // From here to the discrete set, input and output agree and the layout is still refused,
    // because it isn't in the table. Six discrete channels show that matching the channel count of
    // 5.1 is not enough.
    EXPECT_FALSE (supports (Set::create7point1point2(), Set::create7point1point2()));
    EXPECT_FALSE (supports (Set::quadraphonic(), Set::quadraphonic()));
    EXPECT_FALSE (supports (Set::discreteChannels (6), Set::discreteChannels (6)));
    EXPECT_FALSE (supports (Set::disabled(), Set::stereo()));
}

// Asked of a newly built processor, before any prepareToPlay, as a host scanning plug-ins may do.
TEST (Processor, IdentityAndShell)
{
    OlvoAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Olvo");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    // The type of the state tree becomes the root tag when the tree is written as XML, so renaming
    // it affects stored states.
    EXPECT_EQ (processor.apvts.state.getType().toString(), "OLVO");
}
