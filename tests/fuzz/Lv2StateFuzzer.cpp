// The LV2 binding's state loaders, fed what a host hands back from a session
// file: the state's XML text, or the JUCE-wrapped bundle's base-64 text of
// earlier versions. The first byte picks which; the rest is the text. The
// same text is also read as the record of the port values saved beside the
// state, which must come back as nine numbers or not at all.

#include "FuzzSupport.h"

#include "core/PluginProcessor.h"
#include "host/lv2/Lv2State.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <cstring>

namespace
{
using olvo::test::save;

OlvoAudioProcessor& processor()
{
    static auto* instance = []
    {
        auto* p = new OlvoAudioProcessor();
        p->runDelayEstimationManually();
        p->prepareToPlay (48000.0, 64);
        return p;
    }();
    return *instance;
}

const juce::String& baseline()
{
    static const juce::String text (
        R"(<OLVO fixedDb="-2.5" uiScale="1.25" renderComp="1">)"
        R"(<PARAM id="role" value="1"/><PARAM id="pair" value="2"/><PARAM id="listen" value="1"/>)"
        R"(<PARAM id="mode" value="0"/><PARAM id="window" value="0"/><PARAM id="freeze" value="1"/>)"
        R"(<PARAM id="trim" value="-1.5"/><PARAM id="delayAuto" value="0"/><PARAM id="delayMs" value="2.5"/></OLVO>)");
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    olvo::fuzz::initialiseOnce();
    if (size < 1)
        return 0;

    auto& p = processor();
    OLVO_FUZZ_CHECK (ov::lv2::loadStateText (p, baseline().toRawUTF8(), baseline().getNumBytesAsUTF8()));
    olvo::fuzz::dispatchPendingMessages();
    const auto before = save (p);

    const auto* text = reinterpret_cast<const char*> (data + 1);

    if (const auto ports = ov::lv2::readPortValuesText (text, size - 1))
    {
        const auto again = ov::lv2::portValuesText (*ports);
        const auto back = ov::lv2::readPortValuesText (again.toRawUTF8(), again.getNumBytesAsUTF8());
        OLVO_FUZZ_CHECK (back.has_value() && std::memcmp (back->data(), ports->data(), sizeof *ports) == 0,
                         "port values do not read back as themselves: " + again);
    }
    const auto loaded = (data[0] & 1) != 0 ? ov::lv2::loadLegacyStateText (p, text, size - 1)
                                           : ov::lv2::loadStateText (p, text, size - 1);
    olvo::fuzz::dispatchPendingMessages();
    const auto after = save (p);

    if (! loaded)
    {
        OLVO_FUZZ_CHECK (after == before, "a refused state changed the processor");
        return 0;
    }

    // What was taken saves as text that loads back to the same state.
    const auto saved = ov::lv2::stateText (p);
    OLVO_FUZZ_CHECK (ov::lv2::loadStateText (p, saved.toRawUTF8(), saved.getNumBytesAsUTF8()), saved);
    olvo::fuzz::dispatchPendingMessages();
    OLVO_FUZZ_CHECK (save (p) == after, "a loaded state does not load back as itself:\n" + saved);

    for (auto* parameter : p.getParameters())
    {
        const auto value = parameter->getValue();
        OLVO_FUZZ_CHECK (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    }
    return 0;
}
