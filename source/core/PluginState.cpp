/*
 * Vets and repairs a saved state at three depths: the raw bytes, the parsed XML and the value
 * tree. textIsSafe has to run before any parsing and repeatsAnAttribute on the parsed element, and
 * both only report. The other two edit the tree in place without undo, readNumbersOnce first, so
 * that completeWithCurrentValues tests numbers instead of having the framework convert raw text.
 */
#include "core/PluginState.h"

#include "core/Parameters.h"
#include "core/SafeXmlText.h"

#include <cmath>
#include <limits>
#include <set>

namespace ov::state
{
// Each call has its own set of names, so a parent and its child may share an attribute name; only
// a repeat within one element counts.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    std::set<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.insert (element.getAttributeName (i)).second)
            return true;

    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;

    return false;
}

void readNumbersOnce (juce::ValueTree& tree)
{
    // The framework cannot write a NaN back out (it converts it to int).
    const auto asNumber = [] (juce::ValueTree node, const juce::Identifier& key)
    {
        // An absent property is not a string, so it stays absent; the node copy shares its data
        // with the tree, so writes reach it.
        if (const auto value = node.getProperty (key); value.isString())
        {
            const auto number = ov::params::readNumber (value.toString());
            node.setProperty (key, std::isfinite (number) ? juce::var (number)
                                   : juce::var (std::isnan (number) ? "nan" : number > 0.0 ? "inf" : "-inf"),
                              nullptr);
        }
    };

    asNumber (tree, kUiScale);
    asNumber (tree, kFixedDb);
    for (const auto& child : tree)
        asNumber (child, "value");

    // As the framework reads a flag from text: a number other than 0, "true" or "yes".
    if (const auto value = tree.getProperty (kRenderComp); value.isString())
    {
        const auto text = value.toString().trim();
        // Unsigned parsing makes an overlong digit run wrap instead of overflowing. "2" gives
        // true; "0.5" stops at the point, reads 0 and gives false.
        tree.setProperty (kRenderComp,
                          juce::CharacterFunctions::getIntValue<juce::uint32> (text.getCharPointer()) != 0
                              || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"),
                          nullptr);
    }
}

bool textIsSafe (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true; // the wrapper refuses it before reading any text

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    // The stored length may exceed the data: 100 bytes claiming 500 of text are checked for 92. A
    // length that turns negative leaves nothing to check.
    const auto textBytes = std::min (sizeInBytes - 8, length);
    return textBytes <= 0 || ov::isSafeXmlText (static_cast<const char*> (data) + 8, static_cast<size_t> (textBytes));
}

void completeWithCurrentValues (juce::ValueTree& tree, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    for (auto* parameter : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto current = ranged->convertFrom0to1 (ranged->getValue());
        const auto keepFiniteValue = [current] (juce::ValueTree child)
        {
            // The NaN default sends a missing value down the same path as a non-finite one. A
            // finite value stays as it is, even outside the parameter's range.
            if (! std::isfinite (static_cast<double> (child.getProperty ("value", std::numeric_limits<double>::quiet_NaN()))))
                child.setProperty ("value", current, nullptr);
        };

        // The framework takes every child with the parameter's id, in order,
        // so a state that repeats one is checked throughout.
        bool mentioned = false;
        for (const auto& child : tree)
        {
            if (child.getProperty ("id").toString() == ranged->paramID)
            {
                mentioned = true;
                keepFiniteValue (child);
            }
        }

        if (! mentioned)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", ranged->paramID, nullptr);
            // The new child has no value yet, so this call gives it the current one.
            keepFiniteValue (child);
            tree.appendChild (child, nullptr);
        }
    }
}
} // namespace ov::state
