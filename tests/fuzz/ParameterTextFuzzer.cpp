// What a host or the editor's text boxes send when the user types a value:
// any text, well-formed UTF-8 or not, in either interface language.

#include "FuzzSupport.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "settings/UserSettings.h"

#include <cmath>
#include <cstdlib>

namespace
{
OlvoAudioProcessor& processor()
{
    static auto* p = new OlvoAudioProcessor();
    return *p;
}

/** Switches the interface language without writing the settings file: the
    default language follows the locale while no file says otherwise. */
void useLanguage (bool english)
{
    ::setenv ("LANG", english ? "en_US.UTF-8" : "es_ES.UTF-8", 1);
    UserSettings::forgetCachedValuesForTesting();
    OLVO_FUZZ_CHECK (UserSettings::isEnglish() == english);
}

void checkParameter (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto& range = parameter.getNormalisableRange();
    const auto detail = parameter.paramID + " <- \"" + text + "\"";

    const auto normalised = parameter.getValueForText (text);
    OLVO_FUZZ_CHECK (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f,
                     detail + " normalised " + juce::String (normalised));

    const auto plain = parameter.convertFrom0to1 (normalised);
    OLVO_FUZZ_CHECK (std::isfinite (plain) && plain >= range.start && plain <= range.end,
                     detail + " plain " + juce::String (plain));

    // The value's own text, as the host shows it, reads back as the same value.
    const auto shown = parameter.getText (normalised, 100);
    const auto again = parameter.convertFrom0to1 (parameter.getValueForText (shown));
    OLVO_FUZZ_CHECK (std::abs (again - plain) <= 0.5f * std::max (range.interval, 1e-3f),
                     detail + " shown \"" + shown + "\" reads " + juce::String (again) + " not " + juce::String (plain));
}

void checkAll (const juce::String& text)
{
    const auto typed = ov::params::textToValue (text);
    OLVO_FUZZ_CHECK (std::isfinite (typed), "\"" + text + "\" reads as " + juce::String (typed));

    for (auto* parameter : processor().getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            checkParameter (*ranged, text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    olvo::fuzz::initialiseOnce();

    const auto text = olvo::fuzz::textOf (data, size);

    useLanguage (true);
    checkAll (text);
    useLanguage (false);
    checkAll (text);
    return 0;
}
