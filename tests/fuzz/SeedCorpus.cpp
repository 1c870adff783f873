// Writes the fuzzers' seed corpora from what the product itself writes:
// saved plug-in states of both roles (also as the LV2 binding stores them,
// and as the JUCE-wrapped LV2 bundle of earlier versions stored them), theme
// files, settings files, and the value texts the parameters show in both
// languages.
//
//   olvo_fuzz_seeds <corpus folder>     (tests/fuzz/corpus in the source tree)

#include "FuzzSupport.h"

#include "core/PluginProcessor.h"
#include "host/lv2/Lv2State.h"
#include "look/ThemeFile.h"
#include "settings/UserSettings.h"
#include "support/TestHelpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
using olvo::test::save;
using olvo::test::setPlain;

void write (const juce::File& folder, const juce::String& name, const void* data, size_t size)
{
    const auto file = folder.getChildFile (name);
    if (! folder.createDirectory().wasOk() || ! file.replaceWithData (data, size))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
}

void writeText (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    write (folder, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void writeStates (const juce::File& folder)
{
    const auto store = [&] (const char* name, const juce::MemoryBlock& block) { write (folder, name, block.getData(), block.getSize()); };

    {
        OlvoAudioProcessor p;
        store ("after-default", save (p));
    }
    {
        OlvoAudioProcessor p;
        for (auto [id, value] : { std::pair { "pair", 5.0f }, { "listen", 2.0f }, { "mode", 1.0f }, { "window", 2.0f },
                                  { "trim", -3.5f }, { "delayAuto", 0.0f }, { "delayMs", 12.5f } })
            setPlain (p, id, value);
        p.uiScale = 1.5f;
        p.setRenderCompensated (true);
        const auto block = save (p);
        store ("after-changed", block);

        // The same with a length field larger than the data: the reader takes what is there,
        // which leaves the fuzzer free to grow the text.
        auto open = block;
        const juce::uint32 huge = 0x7fffffff;
        std::memcpy (static_cast<char*> (open.getData()) + 4, &huge, 4);
        store ("after-changed-open-length", open);
    }
    {
        // A frozen AFTER keeps its compensation: load it as a project would, then save.
        OlvoAudioProcessor p;
        juce::MemoryBlock frozen;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<OLVO fixedDb="-4.25"><PARAM id="freeze" value="1"/></OLVO>)"), frozen);
        p.setStateInformation (frozen.getData(), (int) frozen.getSize());
        setPlain (p, "trim", 1.2f);
        store ("after-frozen", save (p));
    }
    {
        OlvoAudioProcessor p;
        setPlain (p, "role", 0.0f);
        store ("before-default", save (p));

        setPlain (p, "pair", 8.0f);
        p.uiScale = 0.8f;
        store ("before-changed", save (p));
    }
}

void writeThemes (const juce::File& themes, const juce::File& colours)
{
    const ui::tema::Paleta noche { 0xFF101820, 0xFF18222C, 0xFF243240, 0xFFE0A040,
                                   0xFFB8D0E0, 0xFFF0F0F0, 0xFF90A0B0, 0xFF607080 };
    const ui::tema::Tema written[] = {
        { "Turquesa", ui::tema::builtInPalette },
        { "Noche", noche },
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc3\xb1" "and\xc3\xba")), noche },
    };

    const char* names[] = { "turquesa.cvtema", "noche.cvtema", "utf8-name.cvtema" };
    for (size_t i = 0; i < std::size (written); ++i)
    {
        const auto file = themes.getChildFile (names[i]);
        if (! ui::tema::writeTheme (written[i], file))
            std::exit (1);
    }

    for (auto role = 0; role < ui::tema::Paleta::kRoles; role += 3)
        writeText (colours, juce::String ("written-") + ui::tema::roleKeys[(size_t) role], ui::tema::colourText (noche[role]));
    writeText (colours, "upper-case", "#3CC8B4");
    writeText (colours, "spaces-no-hash", "  3cc8b4  ");
}

void writeSettings (const juce::File& folder)
{
    const auto file = UserSettings::settingsFile();
    const auto keep = [&] (const char* name)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
            std::exit (1);
        write (folder, name, data.getData(), data.getSize());
    };

    UserSettings::setEnglish (true);
    keep ("lang-only");
    UserSettings::setTipsOn (true);
    UserSettings::setCustomThemeFile ("Noche.cvtema");
    keep ("english-tips-theme");
    UserSettings::setEnglish (false);
    UserSettings::setTipsOn (false);
    UserSettings::setCustomThemeFile ({});
    keep ("spanish-no-tips-no-theme");
    file.deleteFile();
}

void writeParameterTexts (const juce::File& folder)
{
    std::set<juce::String> texts;
    for (const auto english : { true, false })
    {
        UserSettings::setEnglish (english);
        OlvoAudioProcessor p;
        for (auto* parameter : p.getParameters())
            for (const auto normalised : { 0.0f, 0.2f, 0.5f, 0.77f, 1.0f })
                texts.insert (parameter->getText (normalised, 100));
    }
    UserSettings::settingsFile().deleteFile();

    // What users type: hyphen or U+2212, point or comma, with units.
    for (const auto* typed : { "\xe2\x88\x92" "3,5", "-3.5 dB", "+2,25", "12.5 ms", "1e3", "  7 " })
        texts.insert (juce::String (juce::CharPointer_UTF8 (typed)));

    int n = 0;
    for (const auto& text : texts)
        writeText (folder, "text-" + juce::String (n++).paddedLeft ('0', 2), text);
}
/** The LV2 state fuzzer's input: a byte that picks the loader, then the text. */
void writeLv2States (const juce::File& folder)
{
    OlvoAudioProcessor p;
    for (auto [id, value] : { std::pair { "role", 0.0f }, { "pair", 5.0f }, { "listen", 2.0f }, { "freeze", 1.0f },
                              { "trim", -3.5f }, { "delayAuto", 0.0f }, { "delayMs", 12.34f } })
        setPlain (p, id, value);
    p.setRenderCompensated (true);

    const auto writeFor = [&] (const char* name, std::uint8_t loader, const juce::String& text)
    {
        juce::MemoryOutputStream bytes;
        bytes.writeByte ((char) loader);
        bytes.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        write (folder, name, bytes.getData(), bytes.getDataSize());
    };

    writeFor ("xml", 0, ov::lv2::stateText (p));

    // The JUCE-wrapped bundle stored the binary state in the framework's own base-64 text.
    writeFor ("juce-wrapped", 1, save (p).toBase64Encoding());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    olvo::fuzz::initialiseOnce();
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    writeStates (root.getChildFile ("state"));
    writeLv2States (root.getChildFile ("lv2_state"));
    writeThemes (root.getChildFile ("theme_file"), root.getChildFile ("colour_text"));
    writeSettings (root.getChildFile ("settings"));
    writeParameterTexts (root.getChildFile ("parameter_text"));
    return 0;
}
