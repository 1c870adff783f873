/*
 * Synthesises a fixed stereo arrangement and passes audio through a chain whose delay, polarity
 * and gain are known in advance. Programme renders the whole piece in its constructor, and read
 * only copies from it, so reads may come in any order. DemoChain instead carries its delay lines
 * and envelope from one process call to the next and ignores the position, so its blocks must
 * arrive in stream order, and a fresh run needs a new object.
 */
#include "Demo.h"

#include <cmath>
#include <cstdint>

namespace olvo::compare::demo
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBeat = 0.5; // 120 bpm
constexpr double kBar = 4 * kBeat;

/** A small fixed generator, so the demo is the same on every machine. */
class Noise
{
public:
    // An xorshift generator: the state must never be 0, or it would stay 0. The shift by 11 keeps
    // 53 bits, which a double holds exactly, and the scaling maps them from -1 to just under 1
    // before the rounding to float.
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float> (static_cast<double> (state >> 11) * (2.0 / 9007199254740992.0) - 1.0);
    }

private:
    uint64_t state = 0x9e3779b97f4a7c15ull;
};

// The four floats scale their parts, and 0 leaves a part out. Entries must stay in order of time,
// because sectionAt takes the first whose end lies after t.
struct Section
{
    double start, end;
    float drums, bass, pad, hats;
    bool sixteenthHats;
};

// Intro, verse, break, chorus: the history shows the loudness move with them.
constexpr Section kSections[] {
    { 0.0, 6.0, 0.0f, 0.0f, 0.7f, 0.5f, false },
    { 6.0, 16.0, 1.0f, 1.0f, 0.8f, 1.0f, false },
    { 16.0, 20.0, 0.0f, 0.4f, 1.0f, 0.0f, false },
    { 20.0, kSeconds, 1.4f, 1.3f, 1.1f, 1.2f, true },
};

// Am, F, C, G: bass root and three pad notes per bar, in Hz.
constexpr double kBassRoots[] { 55.0, 43.65, 65.41, 49.0 };
constexpr double kPadChords[][3] { { 220.0, 261.63, 329.63 }, { 174.61, 220.0, 261.63 },
                                   { 261.63, 329.63, 392.0 }, { 196.0, 246.94, 293.66 } };

// Ends are exclusive, so 6.0 s already belongs to the second section. A time past the last end
// gets the last section.
const Section& sectionAt (double t)
{
    for (const auto& s : kSections)
        if (t < s.end)
            return s;
    return kSections[std::size (kSections) - 1];
}

// The phase is the integral of 45 + 80 * exp (-t / 0.03) Hz, which lets the pitch fall smoothly:
// 125 Hz at the hit, about 74 Hz after 0.03 s.
double kick (double t) // t: seconds since the hit
{
    if (t > 0.45)
        return 0.0;
    // Phase of a sine gliding from 125 Hz down to 45 Hz.
    const auto phase = kTwoPi * (45.0 * t + 80.0 * 0.03 * (1.0 - std::exp (-t / 0.03)));
    return 0.9 * std::exp (-t / 0.22) * std::sin (phase);
}

// Five harmonics, each weaker by its number, under a decay; the 4 ms rise softens the start of the
// note.
double bassNote (double t, double frequency)
{
    double v = 0.0;
    for (int k = 1; k <= 5; ++k)
        v += std::sin (kTwoPi * k * frequency * t) / k;
    return 0.35 * std::exp (-t / 0.35) * (1.0 - std::exp (-t / 0.004)) * v;
}

// `t` is the time in the piece, not in the note. `detune` is in Hz: -0.6 and 0.6 turn 220 Hz into
// 219.4 on the left and 220.6 on the right, which widens the pad.
double padVoice (double t, double frequency, double detune)
{
    const auto f = frequency + detune;
    return std::sin (kTwoPi * f * t) + 0.3 * std::sin (kTwoPi * 2.0 * f * t) + 0.12 * std::sin (kTwoPi * 3.0 * f * t);
}
} // namespace

Programme::Programme()
{
    const auto total = static_cast<int> (kSeconds * kSampleRate);
    audio.setSize (2, total);
    auto* left = audio.getWritePointer (0);
    auto* right = audio.getWritePointer (1);

    Noise noise;
    // Filter memory for the snare and the hats, kept from sample to sample.
    float snareState = 0.0f, previousHat = 0.0f;

    for (int i = 0; i < total; ++i)
    {
        const auto t = i / kSampleRate;
        const auto& section = sectionAt (t);
        // Bars and beats count from 0 and wrap after four. At 9.5 s the bar is 4, so 0 again, and
        // the beat is 19, so 3, where the snare sounds.
        const auto bar = static_cast<int> (t / kBar) % 4;
        const auto inBeat = std::fmod (t, kBeat);
        const auto beat = static_cast<int> (t / kBeat) % 4;

        // Drawn for every sample, even where neither drums nor hats play, so changing a section
        // does not shift the noise in later ones.
        const auto white = noise.next();
        snareState = 0.6f * snareState + 0.4f * white;      // a little darker for the snare
        const auto bright = white - previousHat;             // first difference: hiss for the hats
        previousHat = white;

        double centre = 0.0, l = 0.0, r = 0.0;

        if (section.drums > 0.0f)
        {
            centre += section.drums * kick (inBeat);
            if (beat == 1 || beat == 3)
                centre += section.drums * std::exp (-inBeat / 0.07) * (0.45 * snareState + 0.25 * std::sin (kTwoPi * 185.0 * inBeat));
        }

        if (section.hats > 0.0f)
        {
            const auto step = section.sixteenthHats ? kBeat / 4 : kBeat / 2;
            const auto hat = section.hats * 0.09 * std::exp (-std::fmod (t, step) / 0.018) * bright;
            l += 0.6 * hat;
            r += hat;
        }

        if (section.bass > 0.0f)
            centre += section.bass * bassNote (std::fmod (t, kBeat / 2), kBassRoots[bar]);

        if (section.pad > 0.0f)
        {
            const auto inBar = std::fmod (t, kBar);
            // Starts from 0 in each bar, so the chord change is not heard as a click; the slow
            // sine moves the level between 0.5 and 1 over 4 s.
            const auto swell = (1.0 - std::exp (-inBar / 0.25)) * (0.75 + 0.25 * std::sin (kTwoPi * 0.25 * t));
            for (const auto f : kPadChords[bar])
            {
                l += section.pad * 0.045 * swell * padVoice (t, f, -0.6);
                r += section.pad * 0.045 * swell * padVoice (t, f, 0.6);
            }
        }

        left[i] = static_cast<float> (centre + l);
        right[i] = static_cast<float> (centre + r);
    }

    // Peaks at -1 dBFS, as a finished mix would be.
    const auto peak = audio.getMagnitude (0, total);
    // The peak is taken over both channels and one gain applied to both, which keeps the stereo
    // balance. The test avoids dividing by 0 for silence.
    if (peak > 0.0f)
        audio.applyGain (std::pow (10.0f, -1.0f / 20.0f) / peak);
}

void Programme::read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples)
{
    // Frames left from `start`, held between 0 and `numSamples`; the rest of the block is cleared.
    // With 1440000 frames, a read of 512 at 1439900 copies 100 and clears 412. `start` must not be
    // negative, and `dest` needs two channels.
    const auto available = static_cast<int> (juce::jlimit<juce::int64> (0, numSamples, audio.getNumSamples() - start));
    for (int c = 0; c < 2; ++c)
    {
        if (available > 0)
            dest.copyFrom (c, 0, audio, c, static_cast<int> (start), available);
        if (available < numSamples)
            dest.clear (c, std::max (available, 0), numSamples - std::max (available, 0));
    }
}

// One-pole smoothing factors, exp (-1 / (time * rate)): 5 ms is 240 samples and gives about
// 0.9958. The lines start at zero, so the first kDelaySamples frames out are silent.
DemoChain::DemoChain()
    : lineLeft (kDelaySamples, 0.0f),
      lineRight (kDelaySamples, 0.0f),
      attack (std::exp (-1.0 / (0.005 * kSampleRate))),
      release (std::exp (-1.0 / (0.120 * kSampleRate)))
{
}

void DemoChain::process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64, int numSamples)
{
    constexpr double threshold = -20.0, ratio = 3.0;
    const auto sign = kInverts ? -1.0 : 1.0;
    const auto* inLeft = in.getReadPointer (0);
    // The last channel, so a mono input feeds both sides.
    const auto* inRight = in.getReadPointer (in.getNumChannels() - 1);
    auto* outLeft = out.getWritePointer (0);
    auto* outRight = out.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        // Reading a slot before overwriting it makes the delay exactly the length of the line: a
        // sample stored now comes out 240 frames later.
        const auto l = lineLeft[(size_t) lineIndex];
        const auto r = lineRight[(size_t) lineIndex];
        lineLeft[(size_t) lineIndex] = inLeft[i];
        lineRight[(size_t) lineIndex] = inRight[i];
        lineIndex = (lineIndex + 1) % kDelaySamples;

        // The louder side sets one gain for both, so compression does not move the stereo image.
        const auto peak = std::max (std::abs (l), std::abs (r));
        // The floor keeps log10 away from 0, and meets the curve without a step, since 1.0e-6 is
        // -120 dB.
        const auto levelDb = peak > 1.0e-6f ? 20.0 * std::log10 (peak) : -120.0;
        const auto coefficient = levelDb > envelopeDb ? attack : release;
        envelopeDb = levelDb + coefficient * (envelopeDb - levelDb);

        const auto over = envelopeDb - threshold;
        // With the envelope at -8 dB, `over` is 12, the reduction 8 dB, and the make-up of 8 dB
        // brings the gain to 0 dB. At -20 dB or below only the make-up applies.
        const auto gainDb = (over > 0.0 ? -over * (1.0 - 1.0 / ratio) : 0.0) + kMakeUpDb;
        const auto gain = sign * std::pow (10.0, gainDb / 20.0);

        outLeft[i] = static_cast<float> (gain * l);
        outRight[i] = static_cast<float> (gain * r);
    }
}
} // namespace olvo::compare::demo
