/*
 * Holds the wording of the editor's tips in Spanish and English and builds the strings that
 * components carry. A target is turned into a position that is good for both language tables, and
 * the two texts found there are joined by tipText into one string. The link status tip takes a
 * longer path: each language is put together on its own from a base text, a status addition and a
 * reach addition, and only then are the two joined. The tables are constants and nothing else is
 * kept, so calls may come in any order.
 */
#include "editor/TipTexts.h"

#include <algorithm>
#include <array>
#include <string>

namespace ui
{
namespace
{
// The enumerator count comes after the last target, so its value, 24, is the number of targets and
// the size of both tables. A new target needs a text at the same position in each. Too many texts
// fail to compile, but too few compile and leave null pointers at the end.
constexpr auto kTargets = (size_t) TipTarget::count;

// The two tables are indexed alike, by TipTarget. UTF-8 source text: the
// minus signs are U+2212.
constexpr std::array<const char*, kTargets> english {
    "About OLVO, the COMPENSATE IN RENDER option and the themes",
    "ROLE: BEFORE goes at the start of the chain and only sends its audio to its pair; AFTER goes at the end, measures, compensates and lets you listen.",
    "PAIR: links a BEFORE with its AFTER. Use a different number for each chain you compare.",
    "Turns the tips on or off",
    "Interface language",
    "The processed audio, with the compensation",
    "What goes into BEFORE, aligned with the chain delay",
    "What the chain changed, level-matched (PROCESSED − ORIGINAL)",
    "Compensates continuously using the chosen window",
    "Measures the integrated loudness from now on. STOP fixes the compensation and turns FREEZE on; another MEASURE starts a new measurement.",
    "Measurement window in CONTINUOUS",
    "Holds the current compensation",
    "The chain delay is measured automatically, every 2 s",
    "The chain delay is set by hand",
    "Clears the readings, the integrated values and the history; does not touch a fixed compensation",
    "TRIM: added to the compensation, from −12 to +12 dB. Double-click: 0. Shift: fine adjustment.",
    "Chain delay, in ms and samples. In MANUAL, drag it; Shift for fine adjustment; double-click: 0.",
    "Click: changes what comes out of an offline render. RENDER: UNCOMPENSATED outputs the processed audio as is; RENDER: COMPENSATED, with the compensation. ORIGINAL and DELTA never come out in a render. A real-time (online) render is no different from listening: what you hear is what comes out. Saved with the project.",
    "Link status with BEFORE. Without a link, the readings go dark and the compensation returns to 0 dB with a ramp.",
    "BS.1770 loudness of BEFORE (sand) and of AFTER without compensation (turquoise): MOMENTARY, SHORT-TERM, INTEGRATED (LUFS), maximum TRUE PEAK (dBTP; red above 0) and PLR = TRUE PEAK − INTEGRATED (LU). In MEASURE, INTEGRATED becomes MEASURED: the integrated loudness since you pressed MEASURE, the one that rules the centre.",
    "AFTER − BEFORE in LU, and the compensation you hear (MONITOR). In MEASURE the measurement rules (MEASURED row); with FREEZE, the frozen one. In silence the last one stays.",
    "Last 60 s: short-term of BEFORE (sand) and of AFTER without compensation (turquoise), in LUFS on the left; the compensation (thin line), in dB on the right.",
    "Delay warnings. INVERTED POLARITY: the chain inverts the phase. UNSTABLE DELAY: there is no fixed delay yet. ORDER: PUT BEFORE FIRST: AFTER is processed before BEFORE; BEFORE goes at the start of the chain and AFTER at the end, on the same track or on one that is processed later.",
    "SHORT-TERM (LUFS) and maximum TRUE PEAK (dBTP) of what enters this BEFORE. Click: resets the maximum TRUE PEAK.",
};

// Texts are matched to targets by position alone. Swapping two lines here would give a control the
// Spanish tip of another while its English stayed right, and nothing would report it.
constexpr std::array<const char*, kTargets> spanish {
    "Acerca de OLVO, la opción COMPENSAR EN EL RENDER y los temas",
    "PAPEL: ANTES va al principio de la cadena y solo envía su audio a su pareja; DESPUÉS va al final, mide, compensa y deja escuchar.",
    "PAREJA: une una ANTES con su DESPUÉS. Usa un número distinto para cada cadena que compares.",
    "Enciende o apaga las ayudas",
    "Idioma de la interfaz",
    "Lo procesado, con la compensación",
    "Lo que entra en ANTES, alineado con el retardo de la cadena",
    "Lo que la cadena cambió, ya igualado (PROCESADO − ORIGINAL)",
    "Compensa sin parar con la ventana elegida",
    "Mide la integrada desde ahora. PARAR fija la compensación y enciende CONGELAR; otro MEDIR empieza una medida nueva.",
    "Ventana de la medida en CONTINUO",
    "Deja fija la compensación de ahora",
    "El retardo de la cadena se mide solo, cada 2 s",
    "El retardo de la cadena se pone a mano",
    "Vacía las lecturas, las integradas y la historia; no toca la compensación fijada",
    "AJUSTE: se suma a la compensación, de −12 a +12 dB. Doble clic: 0. Shift: ajuste fino.",
    "Retardo de la cadena, en ms y en muestras. En MANUAL se arrastra; Shift para afinar; doble clic: 0.",
    "Clic: cambia lo que sale en un render offline. RENDER: SIN COMPENSAR saca lo procesado tal cual; RENDER: COMPENSADO, con la compensación. ORIGINAL y DELTA nunca salen en un render. Un render en tiempo real (online) no se distingue de la escucha: sale lo que se oye. Se guarda con el proyecto.",
    "Estado del enlace con ANTES. Sin enlace, las lecturas se apagan y la compensación vuelve a 0 dB con una rampa.",
    "Sonoridad BS.1770 de ANTES (arena) y de DESPUÉS sin compensar (turquesa): MOMENTARY, SHORT-TERM, INTEGRATED (LUFS), TRUE PEAK máximo (dBTP; en rojo sobre 0) y PLR = TRUE PEAK − INTEGRATED (LU). En MEDIR, INTEGRATED pasa a MEDIDA: la integrada desde que pulsaste MEDIR, la que manda en el centro.",
    "DESPUÉS − ANTES en LU, y la compensación que se oye (MONITOR). En MEDIR manda la medida (fila MEDIDA); con CONGELAR, la congelada. En silencio se queda la última.",
    "Últimos 60 s: short-term de ANTES (arena) y de DESPUÉS sin compensar (turquesa), en LUFS a la izquierda; la compensación (línea fina), en dB a la derecha.",
    "Avisos del retardo. POLARIDAD INVERTIDA: la cadena invierte la fase. RETARDO INESTABLE: aún no hay un retardo fijo. ORDEN: PON ANTES PRIMERO: DESPUÉS se procesa antes que ANTES; ANTES va al principio de la cadena y DESPUÉS al final, en la misma pista o en una que se procese después.",
    "SHORT-TERM (LUFS) y TRUE PEAK máximo (dBTP) de lo que entra en esta ANTES. Clic: reinicia el TRUE PEAK máximo.",
};

// What the link status tip adds when the pairs of this process cannot meet
// those of other processes, indexed by ov::Registry::Reach.
constexpr auto kReaches = (size_t) ov::Registry::Reach::otherLayoutVersion + 1;

// The leading space is part of the text, since linkZoneTip appends it straight after a full
// sentence. A reach with nothing to add needs an empty string, not a null pointer, because the
// entry is added to a std::string.
constexpr std::array<const char*, kReaches> englishReach {
    "",
    "",
    " Shared memory cannot be used here, so pairs link only inside this host process: put BEFORE and AFTER in the same plug-in process.",
    " Another version of Olvo holds this user's shared pairs, so pairs link only inside this host process: use one Olvo version, or put BEFORE and AFTER in the same plug-in process.",
};

// Read with the same index as englishReach, so an entry added or moved in one table must be added
// or moved in the other.
constexpr std::array<const char*, kReaches> spanishReach {
    "",
    "",
    " Aquí no se puede usar la memoria compartida, así que las parejas solo se enlazan dentro de este proceso del host: pon ANTES y DESPUÉS en el mismo proceso de plug-ins.",
    " Otra versión de Olvo tiene las parejas compartidas de este usuario, así que las parejas solo se enlazan dentro de este proceso del host: usa una sola versión de Olvo, o pon ANTES y DESPUÉS en el mismo proceso de plug-ins.",
};

// What the link status tip adds for an AFTER's link status, indexed by it.
constexpr std::array<const char*, ov::kLinkStatusCount> englishStatus {
    "", "", "", "", "",
    " The BEFORE instance on this pair has another channel layout: use the same bus layout on both.",
};

// Statuses 0 to 4 add nothing; status 5 adds the advice about the channel layout. As above, the
// text brings its own leading space.
constexpr std::array<const char*, ov::kLinkStatusCount> spanishStatus {
    "", "", "", "", "",
    " La instancia ANTES de esta pareja tiene otro formato de canales: usa el mismo formato de bus en las dos.",
};

// Keeps table reads in range: a value that is no real target falls back to entry 0, the about tip.
// For example, count gives 24, which is not below 24, so 0 is returned. A negative value becomes a
// huge one in the cast, so the single comparison catches it too.
size_t indexOf (TipTarget target) noexcept
{
    const auto i = (size_t) target;
    return i < kTargets ? i : 0;
}
} // namespace

// Both parameters have the same type, so the compiler cannot notice swapped arguments: Spanish
// comes first, as in the stored string.
juce::String tipText (const char* spanishText, const char* englishText)
{
    // The bytes must be announced as UTF-8. JUCE's constructor from a plain char pointer expects
    // ASCII and would spoil the accented letters and the U+2212 minus signs.
    const auto part = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text != nullptr ? text : "")); };
    // The separator is added even when a half is empty, so the place where English begins can
    // still be found: a null Spanish text gives U+001F followed by the English.
    return part (spanishText) + juce::String::charToString ((juce::juce_wchar) 0x1f) + part (englishText);
}

juce::String tipFor (TipTarget target)
{
    // For linkZone this is the base wording alone; the status and reach additions come only from
    // linkZoneTip.
    return tipText (spanishTip (target), englishTip (target));
}

// The pointer leads into a constant table that lasts as long as the program, so the caller never
// frees it. The bytes are UTF-8.
const char* englishTip (TipTarget target) { return english[indexOf (target)]; }
const char* spanishTip (TipTarget target) { return spanish[indexOf (target)]; }

// Each language is base text, then status, then reach. With status 5 and reach index 2, the
// English half is the link status tip, the channel layout advice and the shared memory sentence,
// in that order.
juce::String linkZoneTip (ov::Registry::Reach reach, int linkStatus)
{
    // An index past the end takes the last entry, unlike indexOf, which falls back to the first.
    const auto i = std::min ((size_t) reach, kReaches - 1);
    // The sign is tested before the cast. A status of -1, or one equal to kLinkStatusCount, is
    // read as linked.
    const auto s = linkStatus >= 0 && linkStatus < ov::kLinkStatusCount ? (size_t) linkStatus : (size_t) ov::kLinked;
    // The first piece is made a std::string because two char pointers cannot be added. The pieces
    // are joined as raw UTF-8 bytes and decoded only in tipText.
    const auto spanishText = std::string (spanishTip (TipTarget::linkZone)) + spanishStatus[s] + spanishReach[i];
    const auto englishText = std::string (englishTip (TipTarget::linkZone)) + englishStatus[s] + englishReach[i];
    // The two strings live until the function returns, and the result holds its own copy of the
    // text, so the pointers passed here never outlive their bytes.
    return tipText (spanishText.c_str(), englishText.c_str());
}
} // namespace ui
