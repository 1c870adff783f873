#include "core/Parameters.h"

#include "core/ParameterRules.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

namespace ov::params
{
namespace
{
std::atomic<NumberFormat> numberFormat { nullptr }; // set once as the program loads, read anywhere

juce::ParameterID id (const char* name) { return { name, versionHint }; }

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** The framework's number reading accumulates an exponent in an int, which
    overflows from ten digits on. Five significant digits already take any
    double out of range, to infinity or to zero, so longer exponents are cut
    to 99999: the text reads as the same number. */
juce::String withBoundedExponents (const juce::String& text)
{
    auto bytes = text.toStdString();
    const auto isDigit = [&] (size_t i) { return i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; };

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] != 'e' && bytes[i] != 'E')
            continue;

        auto first = i + 1;
        if (first < bytes.size() && (bytes[first] == '+' || bytes[first] == '-'))
            ++first;
        while (first < bytes.size() && bytes[first] == '0')
            ++first;

        auto end = first;
        while (isDigit (end))
            ++end;

        if (end - first > 5)
            bytes.replace (first, end - first, "99999");
    }

    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

/** The framework's reading of a switch's text, except its integer reading,
    which negates the most negative int (undefined behaviour). Read unsigned,
    any integer other than 0 is still on. */
bool switchFromText (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    for (const auto* on : { "on", "yes", "true" })
        if (lower == TRANS (on))
            return true;
    for (const auto* off : { "off", "no", "false" })
        if (lower == TRANS (off))
            return false;

    return juce::CharacterFunctions::getIntValue<juce::uint32> (text.getCharPointer()) != 0;
}

std::unique_ptr<juce::AudioParameterBool> switchParameter (const char* paramId, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (id (paramId), name, defaultValue,
                                                       juce::AudioParameterBoolAttributes().withValueFromStringFunction (switchFromText));
}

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

void useNumberFormat (NumberFormat format) noexcept
{
    numberFormat.store (format);
}

juce::String valueToText (float value, int decimals)
{
    if (const auto format = numberFormat.load (std::memory_order_relaxed))
        return format (static_cast<double> (value), decimals);
    return juce::String (static_cast<double> (value), decimals);
}

double readNumber (const juce::String& text)
{
    return withBoundedExponents (text).getDoubleValue();
}

float textToValue (const juce::String& text)
{
    const auto value = static_cast<float> (readNumber (text.replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-")
                                                           .replaceCharacter (',', '.')));

    // The framework reads "nan" and "inf" as numbers. NaN is no number (0);
    // an infinity is a number beyond any limit, so the range still clamps it.
    if (std::isnan (value))
        return 0.0f;

    return std::clamp (value, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (id (role), "Papel",
                                                              juce::StringArray { "ANTES", utf8 ("DESPU\xc3\x89S") }, 1));
    // The framework's own integer reading negates the most negative int
    // (undefined behaviour): a typed pair is read as the decimal values are,
    // then truncated like the host's integer values.
    layout.add (std::make_unique<juce::AudioParameterInt> (
        id (pair), "Pareja", 1, 8, 1,
        juce::AudioParameterIntAttributes().withValueFromStringFunction (
            [] (const juce::String& t) { return static_cast<int> (std::clamp (textToValue (t), -1.0e6f, 1.0e6f)); })));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id (listen), "Escuchar",
                                                              juce::StringArray { "PROCESADO", "ORIGINAL", "DELTA" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id (mode), "Modo",
                                                              juce::StringArray { "CONTINUO", "MEDIR" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id (window), "Ventana",
                                                              juce::StringArray { "3 s", "10 s", "30 s" }, 1));
    layout.add (switchParameter (freeze, "Congelar", false));
    layout.add (decimalParameter (trim, "Ajuste", -12.0f, 12.0f, 0.1f, 1));
    layout.add (switchParameter (delayAuto, "Retardo auto", true));
    layout.add (decimalParameter (delayMs, "Retardo manual", 0.0f, 1000.0f, 0.01f, 2));

    return layout;
}
} // namespace ov::params
