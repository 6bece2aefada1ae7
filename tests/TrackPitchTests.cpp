// "Track pitch (in tune)" through the real processor: steady notes on the
// exact interval with no second line, vibrato kept, the wheel swept without
// a click, noise and chords at the classic level, and aligned with other
// tracks, a constant latency the dry path keeps to.

#include "support/Measures.h"
#include "support/Processing.h"
#include "support/Signals.h"
#include "support/Spectrum.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <string>

using namespace testsupport;
using testsupport::tones::Signal;
namespace tones = testsupport::tones;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** The processor as a user sets it: the mode, and a held shift as Bend at
    ±1 with Range set to the interval (Bend 0 for none). */
void setUp (ZelbrinAudioProcessor& processor, bool tracking, int semitones)
{
    processor.setTrackPitch (tracking);
    setParameter (processor.apvts, "bend", semitones > 0 ? 1.0f : (semitones < 0 ? -1.0f : 0.0f));
    setParameter (processor.apvts, "range", semitones == 0 ? 2.0f : static_cast<float> (std::abs (semitones)));
}

/** A mono signal through a processor (on both channels), channel 0 back;
    Bend set before each block by `bendAt` (seconds → Bend) when given. */
Signal play (const Signal& input, bool tracking, int semitones, const std::function<float (double)>& bendAt = {})
{
    ZelbrinAudioProcessor processor;
    setUp (processor, tracking, semitones);
    prepare (processor, rate, blockSize);

    if (! bendAt)
        return render (processor, input, blockSize);

    Signal output (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (size_t first = 0; first < input.size(); first += blockSize)
    {
        const auto length = static_cast<int> (std::min<size_t> (blockSize, input.size() - first));
        buffer.setSize (2, length, false, false, true);
        setParameter (processor.apvts, "bend", bendAt (static_cast<double> (first) / rate));

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + first, length);

        processor.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), length, output.begin() + static_cast<long> (first));
    }

    return output;
}

double noteFrequency (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

/** The lines of a rendering from 1 s to 4 s (past the first grains and the delay). */
LinesNear linesOf (const Signal& output, double target) { return linesNear (output.data() + 48000, 144000, rate, target); }

} // namespace

// Steady notes, a sine or a sawtooth's fundamental, shifted by the intervals a
// harmony uses: the strongest line on the exact interval, no other line near
// it (the classic grain misses A2 an octave down by a third of a semitone and
// gives it a second line as strong as the first).
TEST (TrackPitch, SteadyNotesLandOnTheExactIntervalWithNoSecondLine)
{
    struct Row
    {
        int note, semitones;
        bool sawtooth;
    };

    const Row rows[] = {
        { 40, -12, false }, { 45, -12, false }, { 45, 12, false }, { 48, 7, false }, { 55, 12, false }, { 59, 2, false }, { 64, -5, false },
        { 69, 1, false }, { 76, -7, false }, { 88, 12, false }, { 48, 7, true }, { 52, -12, true }, { 55, 5, true }, { 60, -2, true },
    };

    for (const auto& row : rows)
    {
        const auto f = noteFrequency (row.note);
        SCOPED_TRACE (std::string (row.sawtooth ? "sawtooth " : "sine ") + std::to_string (f) + " Hz, " + std::to_string (row.semitones) + " semitones");
        const auto input = row.sawtooth ? tones::sawtooth (f, rate, 192000) : tones::sine (f, rate, 192000);
        const auto target = f * std::pow (2.0, row.semitones / 12.0);
        const auto lines = linesOf (play (input, true, row.semitones), target);

        EXPECT_LT (std::abs (lines.cents), 0.5);
        EXPECT_LT (lines.otherDb, -40.0) << "at " << lines.otherFrequency << " Hz";
    }

    const auto classic = linesOf (play (tones::sine (110.0, rate, 192000), false, -12), 55.0);
    EXPECT_GT (std::abs (classic.cents), 100.0);
    EXPECT_GT (classic.otherDb, -3.0);
}

// A note with vibrato comes out with the same vibrato around the shifted
// pitch: the output's pitch contour follows the input's moved by the interval.
TEST (TrackPitch, VibratoIsKeptAroundTheShiftedPitch)
{
    constexpr int hop = 48, lagHops = 100;

    for (const auto& [note, semitones] : { std::pair { 45, -12 }, std::pair { 57, 7 }, std::pair { 76, 12 } })
    {
        SCOPED_TRACE (std::to_string (note) + ", " + std::to_string (semitones));
        const auto f = noteFrequency (note);
        const auto input = tones::vibrato (f, rate, 192000);
        const auto lower = std::min (f, f * std::pow (2.0, semitones / 12.0));
        const auto smoothing = std::max (960, static_cast<int> (2.0 * rate / lower));

        // The input's contour from lagHops hops earlier, so that any delay up to 100 ms is matched.
        const auto in = pitchContour (input.data() + 48000 - lagHops * hop, 144000 + lagHops * hop, rate, hop, smoothing);
        const auto error = [&] (bool tracking)
        {
            const auto output = play (input, tracking, semitones);
            return contourError (pitchContour (output.data() + 48000, 144000, rate, hop, smoothing), in, 100.0 * semitones, lagHops);
        };

        const auto tracking = error (true);
        std::cout << "vibrato, note " << note << " " << semitones << " semitones: contour error " << tracking << " cents RMS (classic " << error (false) << ")\n";
        EXPECT_LT (tracking, 5.0);
    }
}

// The wheel swept from one end to the other over half a second and back on
// a held sine: no step larger than the classic grain's over the same sweep,
// or than a clean sine makes at the output's own pitch and level (the
// classic grain's two taps beat and sum quieter at the sweep's top, so its
// steepest step can fall below a clean tone's there).
TEST (TrackPitch, SweepingTheWheelMakesNoClick)
{
    const auto sweep = [] (double t)
    {
        const auto bend = t < 1.0 ? -1.0 : t < 1.5 ? -1.0 + 4.0 * (t - 1.0) : t < 2.0 ? 1.0 - 4.0 * (t - 1.5) : -1.0;
        return static_cast<float> (std::round (bend * 10000.0) / 10000.0);
    };

    for (const auto note : { 40, 57, 88 })
    {
        for (const auto range : { 2, 12 })
        {
            SCOPED_TRACE (std::to_string (note) + ", Range " + std::to_string (range));
            const auto input = tones::sine (noteFrequency (note), rate, 144000);
            const auto classic = play (input, false, range, sweep);
            const auto tracking = play (input, true, range, sweep);
            const auto classicStep = largestStep (classic, 48000, 120000);
            const auto at = whereLargestStep (tracking, 48000, 120000);
            const auto trackingStep = largestStep (tracking, 48000, 120000);
            const auto clean = cleanSineStepAround (tracking, at, rate);
            std::cout << "wheel sweep, note " << note << ", Range " << range << ": largest step " << trackingStep << ", classic " << classicStep << " (" << trackingStep / classicStep
                      << "x), a clean tone's there " << clean << " (" << trackingStep / clean << "x)\n";
            EXPECT_LE (trackingStep, std::max (classicStep, 1.01 * clean));
        }
    }
}

// Noise and chords have no one period: the mode falls back to the classic
// grain's length and level, and makes no step the classic grain would not.
TEST (TrackPitch, NoiseAndChordsComeOutAtTheClassicLevel)
{
    constexpr int length = 192000;
    const std::pair<const char*, Signal> inputs[] = {
        { "white noise", tones::whiteNoise (length) },
        { "chord C4 E4 G4", tones::mixed ({ tones::sine (261.63, rate, length, 0.2), tones::sine (329.63, rate, length, 0.2), tones::sine (392.0, rate, length, 0.2) }) },
        { "sawtooth chord A3 C4 E4", tones::mixed ({ tones::sawtooth (220.0, rate, length, 0.15), tones::sawtooth (261.63, rate, length, 0.15), tones::sawtooth (329.63, rate, length, 0.15) }) },
    };

    for (const auto& [name, input] : inputs)
    {
        for (const auto semitones : { -12, -5, 7 })
        {
            SCOPED_TRACE (std::string (name) + ", " + std::to_string (semitones));
            const auto classic = play (input, false, semitones), tracking = play (input, true, semitones);
            EXPECT_NEAR (rmsDb (tracking, 48000, length), rmsDb (classic, 48000, length), 1.0);
            EXPECT_LE (largestStep (tracking, 48000, length), 1.25 * largestStep (classic, 48000, length));
        }
    }
}

// Aligned with other tracks, the mode reports its own constant latency, and
// switching either mode tells the host the new one.
TEST (TrackPitch, AlignedItReportsItsLatencyAndSwitchingTellsTheHost)
{
    EXPECT_EQ (ZelbrinAudioProcessor::alignedLatencyFor (48000.0, true), 1354);
    EXPECT_EQ (ZelbrinAudioProcessor::alignedLatencyFor (44100.0, true), 1244);
    EXPECT_EQ (ZelbrinAudioProcessor::alignedLatencyFor (96000.0, true), 2564);

    ZelbrinAudioProcessor processor;
    LatencyWatcher watcher;
    processor.addListener (&watcher);
    processor.setTrackPitch (true);
    prepare (processor, 48000.0, 512);
    processor.setAlignWithTracks (true);
    processor.setTrackPitch (false);
    processor.setTrackPitch (true);
    processor.setAlignWithTracks (false);
    processor.setTrackPitch (false);
    processor.setTrackPitch (true);
    prepare (processor, 96000.0, 512);
    processor.setAlignWithTracks (true);

    EXPECT_EQ (watcher.reported, (std::vector<int> { 1354, 3244, 1354, 0, 2564 }));
    processor.removeListener (&watcher);
}

// Aligned and tracking, dry and wet line up. All dry is the input delayed by
// the latency exactly. Without a shift the wet signal is a plain delay too:
// a click comes out of both paths at the same sample (the latency itself in
// silence or on a note the grain has been following from the start). While
// shifting, the wet signal's delay stays within half a period of the note of
// the latency (a splice in phase lands a whole number of periods from the
// tap heard), its two moving taps' crossfades swinging around it: a swell of
// a held note comes out of both paths at once, within half a period and a
// tenth of a half-grain's sweep.
TEST (TrackPitch, AlignedTheDryAndTheWetPathLineUp)
{
    const auto latency = ZelbrinAudioProcessor::alignedLatencyFor (rate, true);
    const auto programmeInput = programme (rate, 0.5, 2);
    const auto dryOnly = renderWithProcessor (programmeInput, rate, 300, [] (auto& p) {
        p.setAlignWithTracks (true);
        p.setTrackPitch (true);
        setParameter (p.apvts, "mix", 0.0f);
        setParameter (p.apvts, "bend", 0.7f);
    });

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < programmeInput.getNumSamples(); ++i)
            ASSERT_EQ (dryOnly.getSample (c, i), i < latency ? 0.0f : programmeInput.getSample (c, i - latency)) << c << " " << i;

    const auto aligned = [&] (const Signal& input, int semitones, float mix)
    {
        ZelbrinAudioProcessor processor;
        setUp (processor, true, semitones);
        processor.setAlignWithTracks (true);
        setParameter (processor.apvts, "mix", mix);
        prepare (processor, rate, blockSize);
        return render (processor, input, blockSize);
    };

    constexpr size_t at = 72000;

    for (const auto note : { 0, 45, 76 })
    {
        SCOPED_TRACE (note == 0 ? "a click in silence" : "a click on note " + std::to_string (note));
        const auto held = note == 0 ? Signal (96000, 0.0f) : tones::sine (noteFrequency (note), rate, 96000, 0.25);
        auto clicked = held;
        clicked[at] += 0.1f;

        for (const auto mix : { 0.0f, 100.0f })
        {
            const auto with = aligned (clicked, 0, mix), without = aligned (held, 0, mix);

            for (size_t i = 0; i < with.size(); ++i)
                ASSERT_NEAR (with[i] - without[i], i == at + static_cast<size_t> (latency) ? clicked[at] - held[at] : 0.0f, 1.0e-6f) << "mix " << mix << ", sample " << i;
        }
    }

    for (const auto& [note, semitones] : { std::pair { 40, -12 }, std::pair { 45, 7 }, std::pair { 57, 12 }, std::pair { 64, -5 }, std::pair { 76, 5 } })
    {
        SCOPED_TRACE (std::to_string (note) + ", " + std::to_string (semitones));
        const auto f = noteFrequency (note), shifted = f * std::pow (2.0, semitones / 12.0);
        const auto input = tones::withSwell (tones::sine (f, rate, 120000, 0.25), at);
        const auto accent = [&] (const Signal& x, double frequency)
        {
            const auto around = at + static_cast<size_t> (latency);
            return swellCentre (x, frequency, rate, around - 3000, around + 3000) - static_cast<double> (at);
        };

        const auto dry = accent (aligned (input, semitones, 0.0f), f), wet = accent (aligned (input, semitones, 100.0f), shifted);
        const auto period = rate / f, sweep = std::ceil (240.0 / period) * period;
        std::cout << "aligned, note " << note << " " << semitones << " semitones: the swell in the dry path after " << dry << " samples, in the wet path after " << wet << "\n";
        EXPECT_NEAR (dry, latency, 1.0);
        EXPECT_NEAR (wet, dry, 0.5 * period + 0.1 * sweep);
    }
}
