/*
 * Builds the bundle's Turtle descriptions as text: a manifest naming each plug-in with its binary
 * and data file, and one full description per bus layout. The port helpers each return a bracketed
 * block with no separator after it, and pluginTurtle joins these blocks with commas into a single
 * lv2:port list. Port numbers come from PortMap and the tables in Lv2Ports.h, the same source the
 * running plug-in uses. Names, ranges, defaults and value labels of the parameter ports are read
 * from a live processor. Nothing is kept between calls.
 */
#include "host/lv2/Lv2Turtle.h"

#include "core/LinkWords.h"
#include "core/PluginProcessor.h"
#include "host/lv2/InlineDisplay.h"
#include "host/lv2/Lv2Ports.h"

#include <cmath>

namespace ov::lv2
{
namespace
{
// Both kinds of document start with this block, because a Turtle file has to declare each prefix
// it uses. A term from a new vocabulary needs its line here first. The inline display address is
// joined in as a string literal, so that macro must expand to one.
const char* const kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix idisp: <" OLVO_LV2_INLINEDISPLAY_PREFIX "> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

juce::String quoted (const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped. In the other order the backslash just put
    // before a quote would itself be doubled, and the quote would end the literal early. Line
    // breaks pass through unescaped, so the text has to be a single line.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

/** Plain numbers, whole ones without decimals, never in the user's locale. */
juce::String number (float value)
{
    // The size limit keeps the cast within what an int can hold. So -36.0f is written as -36,
    // while 0.5f fails the floor test and goes to the decimal form below.
    if (value == std::floor (value) && std::abs (value) < 1.0e7f)
        return juce::String ((int) value);

    return juce::String (value);
}

juce::String scalePoints (const juce::StringArray& labels, const juce::Array<float>& values)
{
    juce::StringArray points;
    // Labels and values are paired by position, so both lists must have the same length.
    for (int i = 0; i < labels.size(); ++i)
        points.add ("[ rdfs:label " + quoted (labels[i]) + " ; rdf:value " + number (values[i]) + " ]");

    // The text ends with its own semicolon and newline. Callers that write the last property of a
    // port have to strip them again.
    return "        lv2:scalePoint " + points.joinIntoString (" ,\n                       ") + " ;\n";
}

juce::String audioPort (uint32_t index, bool input, Speaker speaker, const juce::String& groupUri)
{
    const auto port = speakerPort (speaker);
    juce::String ttl;
    ttl << "    [\n        a lv2:AudioPort, lv2:" << (input ? "InputPort" : "OutputPort") << " ;\n"
        << "        lv2:index " << (int) index << " ;\n"
        << "        lv2:symbol \"" << (input ? "in_" : "out_") << port.symbol << "\" ;\n"
        << "        lv2:name \"" << (input ? "Input " : "Output ") << port.label << "\" ;\n"
        << "        pg:group <" << groupUri << ">";
    // The last property carries no semicolon, so the optional designation brings the separator in
    // front of it. Upper-layer speakers have a null designation, and their block simply closes
    // after the group.
    if (port.designation != nullptr)
        ttl << " ;\n        lv2:designation pg:" << port.designation;
    return ttl + "\n    ]";
}

/** The port-groups class of a layout's channels, where port-groups has one:
    else a group of discrete channels. */
const char* groupClass (LayoutId layout)
{
    switch (layout)
    {
        case LayoutId::mono: return "pg:MonoGroup";
        case LayoutId::stereo: return "pg:StereoGroup";
        case LayoutId::surround50: return "pg:FivePointZeroGroup";
        case LayoutId::surround51: return "pg:FivePointOneGroup";
        case LayoutId::surround71: return "pg:SevenPointOneGroup";
        case LayoutId::surround70:
        case LayoutId::surround514:
        case LayoutId::surround714: return "pg:DiscreteGroup";
    }
    // Reached only for a value that none of the cases names. With no default label in the switch,
    // compilers can warn when a new layout is left out of it.
    return "pg:DiscreteGroup";
}

/** One parameter's port: its kind decides integer, enumeration and toggled. */
juce::String parameterPort (uint32_t index, juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    // JUCE gives the default normalised to 0 … 1, whereas the port carries real units like
    // range.start and range.end, so it is converted first.
    const auto defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());

    juce::String port;
    port << "    [\n        a lv2:InputPort, lv2:ControlPort ;\n"
         << "        lv2:index " << (int) index << " ;\n"
         << "        lv2:symbol \"" << parameter.paramID << "\" ;\n"
         << "        lv2:name " << quoted (parameter.getName (256)) << " ;\n"
         << "        lv2:default " << number (defaultValue) << " ;\n"
         << "        lv2:minimum " << number (range.start) << " ;\n"
         << "        lv2:maximum " << number (range.end) << " ;\n";

    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        port << "        lv2:portProperty lv2:toggled ;\n";
    }
    else if (dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr
             || dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr)
    {
        // Every value of a choice or an integer, labelled as the plug-in shows it.
        juce::StringArray labels;
        juce::Array<float> values;
        // Steps through the range in whole numbers with both ends included: a choice of three
        // entries has the range 0 … 2 and gets the points 0, 1 and 2. The label lookup wants a
        // normalised value, while the point itself stores the plain one.
        for (auto v = range.start; v <= range.end; v += 1.0f)
        {
            labels.add (parameter.getText (parameter.convertTo0to1 (v), 256));
            values.add (v);
        }

        port << "        lv2:portProperty lv2:integer, lv2:enumeration ;\n" << scalePoints (labels, values);
    }
    else
    {
        // Units are picked by parameter id, so another continuous parameter gets none until it is
        // named here. The step count includes both ends: a range of 0 … 10 in steps of 0.5 gives
        // 20 + 1 = 21. Rounding absorbs a float quotient that lands just under the whole number,
        // and an interval of zero, meaning no fixed step, is never divided by.
        if (parameter.paramID == params::trim)
            port << "        units:unit units:db ;\n";
        else if (parameter.paramID == params::delayMs)
            port << "        units:unit units:ms ;\n";

        // The parameter's own step, so that hosts show and automate only values the plug-in uses.
        if (range.interval > 0.0f)
            port << "        pprop:rangeSteps "
                 << (int) std::lround ((range.end - range.start) / range.interval) + 1 << " ;\n";
    }

    // Every branch above ends with a semicolon, and this cuts the last one before the bracket
    // closes. A branch ending without it would lose its final property here instead.
    return port.trimEnd().upToLastOccurrenceOf (";", false, false).trimEnd() + "\n    ]";
}

juce::String readoutPort (const PortMap& map, const OutputPort& readout)
{
    juce::String port;
    // The default of 0 is fixed, so each entry of kReadouts needs a range that contains 0. The
    // maximum is left without a semicolon, and whichever branch follows writes the separator
    // first.
    port << "    [\n        a lv2:OutputPort, lv2:ControlPort ;\n"
         << "        lv2:index " << (int) map.index (readout.index) << " ;\n"
         << "        lv2:symbol \"" << readout.symbol << "\" ;\n"
         << "        lv2:name " << quoted (juce::CharPointer_UTF8 (readout.name)) << " ;\n"
         << "        lv2:default 0 ;\n"
         << "        lv2:minimum " << number (readout.minimum) << " ;\n"
         << "        lv2:maximum " << number (readout.maximum);

    if (readout.index == linkOut)
    {
        // The link pill's words, in the plug-in's host language.
        juce::StringArray labels;
        juce::Array<float> codes;
        for (const auto& words : kLinkWords)
        {
            // The code is the number of labels so far, so it has to be added before the label: the
            // first entry gets 0, the second 1. The order of kLinkWords therefore defines what
            // each port value is called.
            codes.add ((float) labels.size());
            labels.add (juce::CharPointer_UTF8 (words.full.spanish));
        }

        // Removes the newline, then the semicolon, then the space that scalePoints leaves at the
        // end, since this is the port's last property.
        port << " ;\n        lv2:portProperty lv2:integer, lv2:enumeration ;\n"
             << scalePoints (labels, codes).trimEnd().dropLastCharacters (1).trimEnd();
    }
    else if (juce::String (readout.unit) == "lu")
    {
        // This unit is spelled out in place as a node with its own label, symbol and format,
        // whereas the other units are written as plain units: terms.
        port << " ;\n        units:unit [ a units:Unit ; rdfs:label \"loudness unit\" ; units:symbol \"LU\" ;"
                " units:render \"%.1f LU\" ]";
    }
    else if (readout.unit != nullptr)
    {
        port << " ;\n        units:unit units:" << readout.unit;
    }

    return port + "\n    ]";
}
} // namespace

juce::String manifestTurtle (const juce::String& binaryName)
{
    juce::String ttl (kPrefixes);
    for (const auto& plugin : kBundlePlugins)
        ttl << "<" << plugin.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binaryName << "> ;\n"
            << "    rdfs:seeAlso <" << plugin.dataFile << "> .\n\n";

    // The window is described beside the stereo plug-in, which earlier versions had alone.
    ttl << "<" << kUiUri << ">\n    a ui:X11UI ;\n    lv2:binary <" << binaryName << "> ;\n"
        << "    rdfs:seeAlso <" << kBundlePlugins.front().dataFile << "> .\n";
    return ttl;
}

juce::String pluginTurtle (OlvoAudioProcessor& processor, const juce::String& binaryName, const BundlePlugin& plugin)
{
    const auto& layout = ChannelLayout::of (plugin.layout);
    const PortMap map (layout.channelCount);
    const juce::String uri (plugin.uri), inGroup (uri + "#in"), outGroup (uri + "#out");

    juce::StringArray ports;
    // All inputs come before all outputs, each in speaker order, matching PortMap: in 5.1 the
    // inputs are 0 … 5, the outputs 6 … 11, and the control ports start at 12.
    for (const auto input : { true, false })
        for (int c = 0; c < layout.channelCount; ++c)
            ports.add (audioPort (input ? map.input (c) : map.output (c), input, layout.speaker (c), input ? inGroup : outGroup));

    // The pointer from getParameter is dereferenced directly, so each id in kParameterIds must
    // exist in the processor.
    for (size_t i = 0; i < kNumParameters; ++i)
        ports.add (parameterPort (map.index ((Port) (firstParameter + i)), *processor.apvts.getParameter (kParameterIds[i])));

    for (const auto& readout : kReadouts)
        ports.add (readoutPort (map, readout));

    // Latency and free-wheeling are in neither table, so they are written by hand. Following the
    // read-outs keeps the list in index order: 17 and 18 in the stereo plug-in.
    ports.add (juce::String ("    [\n        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index ")
               + juce::String ((int) map.index (latencyOut)) + " ;\n"
               "        lv2:symbol \"latency\" ;\n        lv2:name \"Latencia\" ;\n"
               "        lv2:designation lv2:latency ;\n"
               "        lv2:portProperty lv2:reportsLatency, lv2:integer, pprop:notOnGUI ;\n"
               "        lv2:default 0 ;\n        lv2:minimum 0 ;\n        lv2:maximum 0 ;\n"
               "        units:unit units:frame\n    ]");
    ports.add (juce::String ("    [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index ")
               + juce::String ((int) map.index (freeWheeling)) + " ;\n"
               "        lv2:symbol \"freeWheeling\" ;\n        lv2:name \"Render\" ;\n"
               "        lv2:designation lv2:freeWheeling ;\n"
               "        lv2:portProperty lv2:toggled, pprop:notOnGUI ;\n"
               "        lv2:default 0 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1\n    ]");

    // The second and third parts become the LV2 minor and micro versions, so the version string
    // needs at least three dotted parts. JUCE returns an empty string for a missing one, which
    // would leave its property without a number.
    const auto version = juce::StringArray::fromTokens (OLVO_VERSION_STRING, ".", "");
    const auto* group = groupClass (plugin.layout);

    juce::String ttl (kPrefixes);
    ttl << "<" << inGroup << ">\n    a pg:InputGroup, " << group << " ;\n    lv2:symbol \"in\" ;\n"
        << "    rdfs:label \"Input\" .\n\n"
        << "<" << outGroup << ">\n    a pg:OutputGroup, " << group << " ;\n    lv2:symbol \"out\" ;\n"
        << "    rdfs:label \"Output\" .\n\n"
        << "<" << uri << ">\n"
        << "    a lv2:Plugin, lv2:AnalyserPlugin ;\n"
        << "    doap:name " << quoted (plugin.name) << " ;\n"
        << "    doap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        << "    doap:maintainer [ foaf:name \"Calderovento\" ] ;\n"
        << "    rdfs:comment " << quoted (juce::CharPointer_UTF8 (
               "Loudness-matched before/after comparison of an effect chain: one instance with the role ANTES "
               "(BEFORE) at the start of the chain, one with the role DESPU\xc3\x89S (AFTER) at its end, "
               "same pair number.")) << " ;\n"
        << "    doap:release [ a doap:Version ; doap:revision \"" << OLVO_VERSION_STRING << "\" ] ;\n"
        << "    lv2:minorVersion " << version[1] << " ;\n"
        << "    lv2:microVersion " << version[2] << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options, idisp:queue_draw ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength ;\n"
        << "    lv2:extensionData state:interface, idisp:interface ;\n"
        << "    pg:mainInput <" << inGroup << "> ;\n"
        << "    pg:mainOutput <" << outGroup << "> ;\n"
        << "    ui:ui <" << kUiUri << "> ;\n"
        << "    lv2:port\n" << ports.joinIntoString (" ,\n") << " .\n";

    // Compares addresses, not contents: the caller must pass the table's own first entry, as a
    // copy of it would not match. Every description refers to the window through ui:ui, but its
    // details are written once, in the file the manifest names for it.
    if (&plugin == &kBundlePlugins.front())
        ttl << "\n<" << kUiUri << ">\n"
            << "    a ui:X11UI ;\n"
            << "    lv2:binary <" << binaryName << "> ;\n"
            << "    lv2:requiredFeature ui:idleInterface, ui:parent ;\n"
            << "    lv2:optionalFeature ui:resize, <http://lv2plug.in/ns/ext/instance-access> ;\n"
            << "    lv2:extensionData ui:idleInterface, ui:resize .\n";

    return ttl;
}
} // namespace ov::lv2
