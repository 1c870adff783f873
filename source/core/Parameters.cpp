#include "core/Parameters.h"

#include "core/ParameterRules.h"
#include "settings/UserSettings.h"

namespace ov::params
{
namespace
{
juce::ParameterID id (const char* name) { return { name, versionHint }; }

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

std::unique_ptr<juce::AudioParameterFloat> decimalParameter (const char* paramId, const char* name,
                                                             float min, float max, float step, int decimals)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction ([decimals] (float v, int) { return valueToText (v, decimals); })
                          .withValueFromStringFunction ([] (const juce::String& t) { return textToValue (t); });

    return std::make_unique<juce::AudioParameterFloat> (id (paramId), utf8 (name),
                                                        juce::NormalisableRange<float> (min, max, step),
                                                        0.0f, attributes);
}
} // namespace

juce::String valueToText (float value, int decimals)
{
    return formatNumber (static_cast<double> (value), decimals);
}

float textToValue (const juce::String& text)
{
    return text.replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-")
        .replaceCharacter (',', '.')
        .getFloatValue();
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (id (role), "Papel",
                                                              juce::StringArray { "ANTES", utf8 ("DESPU\xc3\x89S") }, 1));
    layout.add (std::make_unique<juce::AudioParameterInt> (id (pair), "Pareja", 1, 8, 1));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id (listen), "Escuchar",
                                                              juce::StringArray { "PROCESADO", "ORIGINAL", "DELTA" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id (mode), "Modo",
                                                              juce::StringArray { "CONTINUO", "MEDIR" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id (window), "Ventana",
                                                              juce::StringArray { "3 s", "10 s", "30 s" }, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (id (freeze), "Congelar", false));
    layout.add (decimalParameter (trim, "Ajuste", -12.0f, 12.0f, 0.1f, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (id (delayAuto), "Retardo auto", true));
    layout.add (decimalParameter (delayMs, "Retardo manual", 0.0f, 1000.0f, 0.01f, 2));

    return layout;
}
} // namespace ov::params
