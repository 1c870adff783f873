/*
 * Saves and loads plug-in states, both well-formed and damaged, and checks what the processor
 * holds afterwards. A state is a binary block: a four-byte magic number, a four-byte text length,
 * the XML text and a closing NUL. Most tests build one from XML through the parser; those whose
 * text has to arrive exactly as written lay out the block by hand. Tests of refusal or fallback
 * first move the processor to known values that differ from the incoming ones, so that a partial
 * load would show.
 */
#include <gtest/gtest.h>

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <random>

namespace
{
using olvo::test::load;
using olvo::test::plain;
using olvo::test::save;
using olvo::test::setPlain;

// One id for each of the nine parameter children a saved state is expected to have; an id missing
// here would go unnoticed in every snapshot comparison.
const char* const allIds[] { "role", "pair", "listen", "mode", "window", "freeze", "trim", "delayAuto", "delayMs" };

// Plain values in the order of allIds, so two snapshots compare with ==. The UI scale is no
// parameter and has to be checked separately.
std::vector<float> snapshot (OlvoAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : allIds)
        values.push_back (plain (p, id));
    return values;
}

// Text that does not parse gives an empty block, not a failure, so a typo in a test's XML would
// quietly turn it into a test of loading nothing.
juce::MemoryBlock stateOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    if (auto element = juce::parseXML (xml))
        juce::AudioProcessor::copyXmlToBinary (*element, block);
    return block;
}
} // namespace

TEST (PluginState, ByteFormatIsJuceBinaryXmlWithTheOlvoRoot)
{
    OlvoAudioProcessor p;
    const auto block = save (p);
    // Magic, length and closing NUL take 4 + 4 + 1 = 9 bytes, so anything larger contains text.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("OLVO"));
    EXPECT_EQ (xml->getNumChildElements(), 9);
    EXPECT_TRUE (xml->hasAttribute ("fixedDb"));
    EXPECT_TRUE (xml->hasAttribute ("uiScale"));
    EXPECT_FALSE (xml->hasAttribute ("renderComp")) << "only written once the user chose";
}

TEST (PluginState, RoundTripRestoresParametersScaleRenderChoiceAndFrozenCompensation)
{
    OlvoAudioProcessor source;
    const std::pair<const char*, float> values[] = {
        { "role", 1.0f }, { "pair", 5.0f }, { "listen", 2.0f }, { "mode", 1.0f }, { "window", 2.0f },
        { "freeze", 1.0f }, { "trim", -3.5f }, { "delayAuto", 0.0f }, { "delayMs", 12.5f },
    };
    for (auto& [id, v] : values)
        setPlain (source, id, v);
    // This partial state is the way to plant a frozen compensation without playing audio. It names
    // only freeze, yet all the values set above are expected in the target, so ids missing from a
    // state must keep their current values.
    load (source, stateOf (R"(<OLVO fixedDb="-4.25"><PARAM id="freeze" value="1"/></OLVO>)"));
    source.uiScale = 1.5f;
    // Has to come after the load above, since a state without a render choice switches
    // compensation off.
    source.setRenderCompensated (true);

    const auto block = save (source);

    OlvoAudioProcessor target;
    load (target, block);
    // A tolerance, because values pass through the parameter's normalised range and back.
    for (auto& [id, v] : values)
        EXPECT_NEAR (plain (target, id), v, 1e-4f) << id;
    EXPECT_EQ (target.uiScale.load(), 1.5f);
    EXPECT_TRUE (target.getRenderCompensated());
    EXPECT_TRUE (target.engine.rendersCompensated());
    EXPECT_DOUBLE_EQ (target.engine.compensationDb(), -4.25);
}

TEST (PluginState, FrozenCompensationPlaysFromTheFirstSample)
{
    OlvoAudioProcessor p;
    const auto block = stateOf (R"(<OLVO fixedDb="30.0"><PARAM id="freeze" value="1"/><PARAM id="trim" value="0"/></OLVO>)");
    load (p, block);
    // Read straight after loading, with no prepareToPlay and no block processed: the engine must
    // already hold the gain. The stored 30 dB comes out as 24, the upper limit.
    EXPECT_DOUBLE_EQ (p.engine.compensationDb(), 24.0) << "clamped, not refused";
}

TEST (PluginState, NoCompensationRestoredWithoutFreeze)
{
    OlvoAudioProcessor p;
    load (p, stateOf (R"(<OLVO fixedDb="-6.0"><PARAM id="freeze" value="0"/></OLVO>)"));
    EXPECT_DOUBLE_EQ (p.engine.compensationDb(), 0.0);
}

TEST (PluginState, ScaleOutsideItsRangeIsIgnoredButParametersLoad)
{
    // One value below the range, one above it, two that are not finite and one that is no number.
    for (const auto* scale : { "0.75", "2.5", "nan", "inf", "abc" })
    {
        OlvoAudioProcessor p;
        p.uiScale = 1.25f;
        load (p, stateOf (juce::String (R"(<OLVO uiScale=")") + scale + R"("><PARAM id="pair" value="3"/></OLVO>)"));
        EXPECT_EQ (p.uiScale.load(), 1.25f) << scale;
        // Shows that the state as a whole was accepted and only its scale was dropped.
        EXPECT_EQ (plain (p, "pair"), 3.0f) << scale;
    }
}

TEST (PluginState, MissingRenderChoiceMeansUncompensated)
{
    OlvoAudioProcessor p;
    // Switched on first, so that the false below can only come from the load.
    p.setRenderCompensated (true);
    load (p, stateOf (R"(<OLVO><PARAM id="pair" value="2"/></OLVO>)"));
    EXPECT_FALSE (p.getRenderCompensated());
    EXPECT_FALSE (p.engine.rendersCompensated());
}

TEST (PluginState, OutOfRangeValuesAreClampedAndNonNumbersKeepTheCurrentValue)
{
    OlvoAudioProcessor p;
    setPlain (p, "trim", 2.0f);
    load (p, stateOf (R"(<OLVO><PARAM id="pair" value="42"/><PARAM id="delayMs" value="-7"/><PARAM id="trim" value="nan"/><PARAM id="listen" value="inf"/></OLVO>)"));
    EXPECT_EQ (plain (p, "pair"), 8.0f);
    EXPECT_EQ (plain (p, "delayMs"), 0.0f);
    EXPECT_EQ (plain (p, "trim"), 2.0f);
    // Clamped as 42 was for pair, an infinite value would land on the top of the range; 0 shows
    // that it was skipped instead.
    EXPECT_EQ (plain (p, "listen"), 0.0f);
}

TEST (PluginState, EveryRepetitionOfAParameterIsCheckedAndRepeatedAttributesAreRefused)
{
    OlvoAudioProcessor p;
    setPlain (p, "trim", 2.0f);
    // A loader that checked only the first of the two children would let the NaN through. Which
    // finite value wins is left open.
    load (p, stateOf (R"(<OLVO><PARAM id="trim" value="1"/><PARAM id="trim" value="nan"/></OLVO>)"));
    EXPECT_TRUE (std::isfinite (plain (p, "trim")));

    // Not XML: the second id would be lost on the next save.
    setPlain (p, "window", 0.0f);
    const auto before = save (p);
    const juce::String repeated (R"(<OLVO><PARAM id="window" id="delayMs" value="2"/></OLVO>)");
    juce::MemoryBlock block;
    {
        // The inner scope matters: the stream may grow the block beyond what was written, and
        // trims it to the true size when it is destroyed.
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (repeated.getNumBytesAsUTF8());
        out << repeated;
        out.writeByte (0);
    }
    load (p, block);
    // Compares whole saved blocks, which covers the scale and the render choice as well as the
    // parameters.
    EXPECT_EQ (save (p), before);
}

TEST (PluginState, NumbersAreReadWithoutTheFrameworksIntOverflows)
{
    // The framework's own readers overflow an int on exponents of ten digits
    // and negate the most negative int; these must read as plain numbers.
    OlvoAudioProcessor p;
    setPlain (p, "trim", 2.0f);
    setPlain (p, "delayMs", 5.0f);
    // Expected readings: 15e-1 is 1.5 despite the long run of zeros in its exponent, the most
    // negative int counts as true because it is not zero, and the hugely negative exponents
    // underflow to zero.
    load (p, stateOf (R"(<OLVO uiScale="15e-0000000000000000001" renderComp="-2147483648" fixedDb="-3e-2271205025">)"
                      R"(<PARAM id="trim" value="1e-2271205025"/><PARAM id="delayMs" value="1e2271205025"/>)"
                      R"(<PARAM id="freeze" value="1"/></OLVO>)"));
    // Trim started at 2, so 0 means that the tiny number was read and not skipped.
    EXPECT_EQ (plain (p, "trim"), 0.0f);
    EXPECT_EQ (plain (p, "delayMs"), 5.0f); // infinite: not a finite number, so it keeps its value
    EXPECT_EQ (p.uiScale.load(), 1.5f);
    EXPECT_TRUE (p.getRenderCompensated());
    EXPECT_EQ (p.engine.compensationDb(), 0.0);

    // A value that is no number, on a child the loader does not know, still saves.
    load (p, stateOf (R"(<OLVO><PARAM id="other" value="-nan"/><X value="1e2271205025"/></OLVO>)"));
    const auto block = save (p);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);
    // The unknown child survives the round trip, but its text is rewritten: "-nan" goes in and
    // "nan" comes out.
    EXPECT_EQ (saved->getChildByAttribute ("id", "other")->getStringAttribute ("value"), "nan");
}

TEST (PluginState, RefusedStatesChangeNothing)
{
    OlvoAudioProcessor p;
    setPlain (p, "pair", 4.0f);
    p.uiScale = 1.25f;
    const auto before = snapshot (p);

    // Differs from the current pair and scale, so damage that still let part of it load would be
    // noticed.
    auto valid = stateOf (R"(<OLVO uiScale="2.0"><PARAM id="pair" value="7"/></OLVO>)");
    std::vector<juce::MemoryBlock> refused;

    refused.push_back (stateOf (R"(<OTHER uiScale="2.0"><PARAM id="pair" value="7"/></OTHER>)"));
    refused.emplace_back (valid.getData(), 8); // header only
    refused.emplace_back (valid.getData(), valid.getSize() / 2); // truncated XML
    {
        auto wrongMagic = valid;
        // Flipping all bits of the first byte turns 0x56 into 0xA9; everything after it stays
        // valid.
        static_cast<uint8_t*> (wrongMagic.getData())[0] ^= 0xff;
        refused.push_back (wrongMagic);
    }
    {
        auto zeroLength = valid;
        juce::ByteOrder::littleEndianInt (zeroLength.getData()); // layout: magic, length
        std::memset (static_cast<uint8_t*> (zeroLength.getData()) + 4, 0, 4);
        refused.push_back (zeroLength);
    }
    {
        auto negativeLength = valid;
        // Four FF bytes read as a signed length of −1.
        std::memset (static_cast<uint8_t*> (negativeLength.getData()) + 4, 0xff, 4);
        refused.push_back (negativeLength);
    }
    {
        // The fixed seed makes every run try the same 50 blocks, each of 0 to 299 bytes.
        std::mt19937 random (3);
        for (int i = 0; i < 50; ++i)
        {
            juce::MemoryBlock noise ((size_t) (random() % 300));
            for (size_t b = 0; b < noise.getSize(); ++b)
                noise[b] = (char) random();
            refused.push_back (noise);
        }
    }

    for (const auto& block : refused)
    {
        load (p, block);
        EXPECT_EQ (snapshot (p), before);
        EXPECT_EQ (p.uiScale.load(), 1.25f);
    }
    // The empty call a host may make: no pointer and no bytes.
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (snapshot (p), before);

    // A length that lies beyond the data is read only as far as the data goes.
    auto lying = valid;
    juce::ByteOrder::littleEndianInt (lying.getData());
    // The largest positive int, so adding the header size to it in int arithmetic would overflow;
    // the length has to be limited by the bytes present.
    const uint32_t huge = 0x7fffffff;
    std::memcpy (static_cast<uint8_t*> (lying.getData()) + 4, &huge, 4);
    load (p, lying);
    EXPECT_EQ (plain (p, "pair"), 7.0f);
}

TEST (PluginState, TextTheXmlParserCannotTakeIsRefused)
{
    // Each of these once made the framework's parser read past the text,
    // expand an entity without end, or loop forever.
    const auto wrap = [] (const std::string& text)
    {
        // Laid out by hand because stateOf would run the text through the very parser it must not
        // reach. The length counts bytes, so malformed UTF-8 is measured correctly.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    const std::string valid = R"(<OLVO uiScale="2.0"><PARAM id="pair" value="7"/></OLVO>)";
    // Every text sets the scale to 2, so if one were accepted the saved state would differ from
    // the one taken beforehand.
    const std::pair<const char*, std::string> refused[] = {
        { "broken UTF-8 near the end", R"(<OLVO uiScale="2.0"><PARAM id="pair" value="7.)" "\xff\xff\xff\xff\xff\xff\xff" R"("/></OLVO>)" },
        { "overlong NUL", "<OLVO uiScale=\"2.0\" x=\"\xc0\x80\"><PARAM id=\"pair\" value=\"7\"/></OLVO>" },
        { "self-referencing entity", R"(<!DOCTYPE OLVO [<!ENTITY a "<b>&a;</b>">]><OLVO uiScale="2.0"><PARAM id="pair" value="7"/>&a;</OLVO>)" },
        { "processing instruction before text", R"(<OLVO uiScale="2.0"><?x?>text<PARAM id="pair" value="7"/></OLVO>)" },
        { "unterminated character reference at the end", R"(<OLVO uiScale="2.0"><PARAM id="pair" value="7"/>&#x)" },
        { "character reference beyond Unicode", R"(<OLVO uiScale="2.0" x="&#xFFFFFFFF;"><PARAM id="pair" value="7"/></OLVO>)" },
    };

    OlvoAudioProcessor p;
    setPlain (p, "pair", 4.0f);
    p.uiScale = 1.25f;
    const auto before = save (p);

    for (const auto& [what, text] : refused)
    {
        SCOPED_TRACE (what);
        load (p, wrap (text));
        EXPECT_EQ (save (p), before);
    }

    // The control: a good text in the same wrapping loads, so the refusals above are due to the
    // texts and not to the framing.
    load (p, wrap (valid));
    EXPECT_EQ (plain (p, "pair"), 7.0f);
    EXPECT_EQ (p.uiScale.load(), 2.0f);
}

TEST (PluginState, SavingDoesNotChangeTheLiveTree)
{
    OlvoAudioProcessor p;
    // Saving has to add the scale and the compensation to a copy; left on the live tree, they
    // would be a second, ageing record of values kept elsewhere.
    save (p);
    EXPECT_FALSE (p.apvts.state.hasProperty ("fixedDb"));
    EXPECT_FALSE (p.apvts.state.hasProperty ("uiScale"));
}
