// ZelbrinTuning: how well Zelbrin hits the pitch it is asked for, with the
// classic grain and with pitch tracking, measured on what zelbrin-render
// writes (48 kHz, 512-sample blocks, Smoothing 8 ms; steady tones analysed
// from their second second on).
//
//   ZelbrinTuning readme RENDER                 the README's tuning table's figures, as JSON
//   ZelbrinTuning measure RENDER [SECTION ...]  every figure, as text tables; sections:
//                                               sines, sawtooth, delay, vibrato, wheel, noise
//                                               (all when none is named)
//
// Notes are rendered one after another in one file for each shift and grain
// (3.5 s each: a second to settle, two seconds analysed, a swell of the level
// that marks the wet delay); each render's time is printed to standard error.

#include "support/Files.h"
#include "support/Measures.h"
#include "support/MidiFiles.h"
#include "support/Programs.h"
#include "support/Spectrum.h"
#include "support/Tones.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace testsupport;
using tones::Signal;

namespace
{
// Other figures are written for this rate and must change with it: `second`, the steady note's
// length and swell position, the 48 samples per millisecond used for delays, and the 48-sample hop
// of the pitch contours.
constexpr double rate = 48000.0;
constexpr size_t second = 48000;
// Zero is left out on purpose: each entry's size becomes Range and its sign becomes Bend. The
// printed headings speak of ten shifts, so they depend on this list's length.
const std::vector<int> tuningShifts { -12, -7, -5, -2, -1, 1, 2, 5, 7, 12 };

/** The notes of the README's table: an octave from A2 with the notes either side of it. */
const std::vector<int> readmeNotes { 40, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 64, 69, 76, 81 };

// Equal temperament around note 69 at 440 Hz, so note 45 gives 440 · 2^-2 = 110 Hz. The 12.0 keeps
// the division from truncating to whole octaves.
double frequencyOf (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// Note 60 is C4 here: 60 / 12 - 1 = 4. Note 40 gives index 4 and octave 2, so E2. The note must
// not be negative, since the remainder indexes the array directly.
std::string nameOf (int note)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[note % 12] + std::to_string (note / 12 - 1);
}

/** zelbrin-render, fed and read through files in a folder of its own. */
class Renderer
{
public:
    explicit Renderer (std::string program) : renderer (std::move (program)) {}

    /** The output (channel 0) of a mono input, with options as on the command line. */
    Signal render (const Signal& input, std::vector<std::string> options)
    {
        // Every call uses the same two names, so renders have to run one at a time, with each
        // result read into memory before the next begins.
        const auto in = folder.file ("in.wav"), out = folder.file ("out.wav");
        writeAudio (in, rate, 1, 32, static_cast<juce::int64> (input.size()), [&] (int, juce::int64 i) { return input[static_cast<size_t> (i)]; });
        // `options` is a copy, so putting the program and its file arguments in front leaves the
        // caller's list as it was.
        options.insert (options.begin(), { renderer, in.getFullPathName().toStdString(), out.getFullPathName().toStdString(), "--no-tail" });

        const auto started = std::chrono::steady_clock::now();
        const auto result = runProgram (options);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        // Progress goes to standard error because standard output carries the tables or the JSON.
        std::fprintf (stderr, "rendered %.0f s of audio in %.2f s:", static_cast<double> (input.size()) / rate, seconds);

        // Indices 0 to 2 are the program and the two file paths, which are the same for each
        // render, so the log starts at --no-tail.
        for (size_t i = 3; i < options.size(); ++i)
            std::fprintf (stderr, " %s", options[i].c_str());

        std::fprintf (stderr, "\n");

        // Ending the program here means callers can index into the returned signal without first
        // checking that the render worked.
        if (result.exitCode != 0)
        {
            std::fprintf (stderr, "zelbrin-render failed: %s\n", result.output.toRawUTF8());
            std::exit (1);
        }

        const auto audio = readAudio (out).samples;
        return Signal (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    }

    juce::File midiFile() const { return folder.file ("wheel.mid"); }

private:
    std::string renderer;
    ScratchFolder folder;
};

/** A held shift as a user sets it: Bend at ±1, Range the interval (Bend 0 for none). */
std::vector<std::string> shiftOptions (int semitones, bool tracking)
{
    // The sign goes into Bend and the size into Range: -7 gives --bend -1 --range 7. With no shift
    // Range is 2 rather than 0, and Bend 0 keeps the pitch where it is.
    std::vector<std::string> options { "--bend", semitones > 0 ? "1" : (semitones < 0 ? "-1" : "0"), "--range", std::to_string (semitones == 0 ? 2 : std::abs (semitones)) };

    if (tracking)
        options.push_back ("--track-pitch");

    return options;
}

/** Notes one after another, each `length` samples of what `tone` makes of its frequency. */
Signal oneAfterAnother (const std::vector<int>& notes, size_t length, const std::function<Signal (double)>& tone)
{
    Signal all;

    for (const auto note : notes)
    {
        // `tone` must return at least `length` samples, and anything beyond that is cut off. Note
        // k therefore starts at exactly k * length, which the analysis relies on to find it again
        // in the output.
        const auto part = tone (frequencyOf (note));
        all.insert (all.end(), part.begin(), part.begin() + static_cast<long> (length));
    }

    return all;
}

// ---- steady notes ------------------------------------------------------------

constexpr size_t steadyLength = 168000, swellAt = 153600;

/** What one steady note came out as. */
struct Steady
{
    LinesNear lines;
    double delayMs = 0.0; ///< of the swell, tracking only
};

using Grid = std::map<std::pair<int, int>, Steady>; // (note, shift) → figures

/** Steady notes at every shift through one grain: the lines of each (from
    1 s to 3 s of it) and, tracking, when its swell came out. */
Grid steadyNotes (Renderer& renderer, const std::vector<int>& notes, const std::vector<int>& shifts, bool tracking, bool sawtooth)
{
    // One input serves every shift. The swell sits at 153600 / 48000 = 3.2 s of each 3.5 s note,
    // after the analysed stretch ends at 3 s, so the change of level doesn't disturb the measured
    // lines.
    const auto input = oneAfterAnother (notes, steadyLength, [&] (double f) {
        const auto tone = sawtooth ? tones::sawtooth (f, rate, steadyLength) : tones::sine (f, rate, steadyLength);
        return tones::withSwell (tone, swellAt);
    });

    Grid grid;

    for (const auto shift : shifts)
    {
        const auto output = renderer.render (input, shiftOptions (shift, tracking));

        for (size_t k = 0; k < notes.size(); ++k)
        {
            // The same offset is used in the output as in the input. Skipping the first second
            // from here lets the previous note's delayed end and the settling pass before anything
            // is measured.
            const auto start = k * steadyLength;
            // Where the shifted note should land: 220 Hz moved by +12 is looked for at 440 Hz, and
            // by -12 at 110 Hz.
            const auto target = frequencyOf (notes[k]) * std::pow (2.0, shift / 12.0);
            Steady steady;
            // A raw pointer is handed over, so the output has to reach at least 3 s into this
            // note.
            steady.lines = linesNear (output.data() + start + second, 2 * second, rate, target);

            // The search runs from 2200 samples before the input's swell to 3800 after it, about
            // -46 to +79 ms, which stays inside this note. Dividing by 48 turns samples into
            // milliseconds: a centre 480 samples late is a delay of 10 ms. For sawtooth or classic
            // renders delayMs stays 0, so those grids are no use to printDelays.
            if (tracking && ! sawtooth)
                steady.delayMs = (swellCentre (output, target, rate, start + swellAt - 2200, start + swellAt + 3800) - static_cast<double> (start + swellAt)) / 48.0;

            grid[{ notes[k], shift }] = steady;
        }
    }

    return grid;
}

// Both limits are inclusive and both must hold: 2.5 cents off with the other line at -25 dB
// passes, while the same pitch with another line at -15 dB doesn't. The summary line of
// printTuning spells out these limits and has to agree with them.
bool onTarget (const LinesNear& lines) { return std::abs (lines.cents) <= 3.0 && lines.otherDb <= -20.0; }

// Both grids need an entry for each listed note at every one of tuningShifts, because `at` throws
// on a missing key.
void printTuning (const char* title, const std::vector<int>& notes, const Grid& classic, const Grid& tracking)
{
    std::printf ("\n== %s: the strongest line (cents off the interval) and the strongest other line within ±30 %% (dB below it), worst over the ten shifts ==\n", title);
    std::printf ("%-5s %8s | %-34s | %-34s\n", "note", "Hz", "classic: cents (shift), other (shift)", "tracking: cents (shift), other (shift)");
    int passed[2] {}, total = 0;
    // -300 dB serves as a floor, low enough for a real level to replace it in the maximum.
    double worstCents[2] {}, worstOther[2] { -300.0, -300.0 };

    for (const auto note : notes)
    {
        std::printf ("%-5s %8.1f", nameOf (note).c_str(), frequencyOf (note));

        for (int m = 0; m < 2; ++m)
        {
            const auto& grid = m == 0 ? classic : tracking;
            double cents = 0.0, other = -300.0;
            int centsShift = 0, otherShift = 0;

            for (const auto shift : tuningShifts)
            {
                const auto& lines = grid.at ({ note, shift }).lines;
                passed[m] += onTarget (lines) ? 1 : 0;
                // Counted in the classic pass only, so the total is the number of note and shift
                // pairs and can stand as the denominator for both grains.
                total += m == 0 ? 1 : 0;

                // With >= a shift is recorded even if every note is exactly 0 cents off; with >
                // the column could show shift 0, which isn't measured here. Signs are kept, and of
                // equal errors the later shift is shown.
                if (std::abs (lines.cents) >= std::abs (cents))
                    cents = lines.cents, centsShift = shift;

                if (lines.otherDb > other)
                    other = lines.otherDb, otherShift = shift;
            }

            // The table cell keeps the sign to show sharp or flat, while the summary compares
            // sizes only.
            worstCents[m] = std::max (worstCents[m], std::abs (cents));
            worstOther[m] = std::max (worstOther[m], other);
            std::printf (" | %+8.2f c (%+3d) %+7.1f dB (%+3d)", cents, centsShift, other, otherShift);
        }

        std::printf ("\n");
    }

    std::printf ("within ±3 cents with no other line above −20 dB: classic %d of %d, tracking %d of %d\n", passed[0], total, passed[1], total);
    std::printf ("worst: classic %.2f cents, other line %+.1f dB; tracking %.2f cents, other line %+.1f dB\n", worstCents[0], worstOther[0], worstCents[1], worstOther[1]);
}

// The unshifted figures come in a grid of their own, keyed with shift 0, because tuningShifts has
// no zero and `tracking` is filled from that list.
void printDelays (const std::vector<int>& notes, const Grid& tracking, const Grid& unshifted)
{
    std::printf ("\n== the wet delay, tracking (ms; when a swell of the input's level comes out; Range the interval, so the wheel's room is its) ==\n");
    // This figure is fixed text and isn't measured in this run, so a change to the classic grain's
    // delay has to be carried over by hand.
    std::printf ("classic: 67.6 ms at every note and shift\n");
    std::printf ("%-5s %8s | %9s | %-24s\n", "note", "Hz", "no shift", "the ten shifts: least, mean, most");
    auto highest = 0.0;

    for (const auto note : notes)
    {
        double least = 1.0e9, most = 0.0, sum = 0.0;

        for (const auto shift : tuningShifts)
        {
            const auto delay = tracking.at ({ note, shift }).delayMs;
            least = std::min (least, delay);
            most = std::max (most, delay);
            sum += delay;
        }

        // Covers the ten shifts only; the "no shift" column doesn't enter the highest figure.
        highest = std::max (highest, most);
        std::printf ("%-5s %8.1f | %9.1f | %5.1f %5.1f %5.1f\n", nameOf (note).c_str(), frequencyOf (note), unshifted.at ({ note, 0 }).delayMs, least, sum / static_cast<double> (tuningShifts.size()), most);
    }

    std::printf ("highest: %.1f ms\n", highest);
}

// ---- vibrato, the wheel, noise ------------------------------------------------

void printVibrato (Renderer& renderer)
{
    std::printf ("\n== vibrato ±30 cents at 5.5 Hz: RMS (cents) of the output's pitch contour less the input's moved by the interval ==\n");
    std::printf ("(periods between rising zero crossings, 20 ms averages, the output aligned by the lag of least error)\n");
    std::printf ("%-5s %6s | %8s %8s\n", "note", "shift", "classic", "tracking");
    const std::vector<int> notes { 40, 45, 52, 57, 64, 69, 76, 81, 88 };
    constexpr size_t length = 4 * second;
    // A hop of 48 samples is 1 ms, so 100 hops let the comparison try lags of up to 100 ms.
    constexpr int hop = 48, lagHops = 100;
    const auto input = oneAfterAnother (notes, length, [&] (double f) { return tones::vibrato (f, rate, static_cast<int> (length)); });
    double worst[2] {};
    // Results are kept until all renders are done because each render holds every note at one
    // shift, whereas the table is ordered by note first.
    std::map<std::pair<int, int>, double> errors[2];

    for (const auto shift : { -12, -5, 7, 12 })
    {
        for (int m = 0; m < 2; ++m)
        {
            const auto output = renderer.render (input, shiftOptions (shift, m == 1));

            for (size_t k = 0; k < notes.size(); ++k)
            {
                const auto f = frequencyOf (notes[k]);
                // The average spans at least 960 samples (20 ms), and at least two periods of the
                // lower of the input and output pitches. E2 an octave down is 41.2 Hz, giving
                // about 2330 samples; above 100 Hz the 20 ms minimum applies. Both contours use
                // the same span, so the vibrato is flattened alike in each.
                const auto smoothing = std::max (960, static_cast<int> (2.0 * rate / std::min (f, f * std::pow (2.0, shift / 12.0))));
                const auto start = k * length + second;
                // The input's contour starts 4800 samples (100 ms) before the output's and is
                // longer by as much, so delayed output can be matched with the earlier input that
                // caused it. Both stretches end with the note, and the early start still falls
                // within its skipped first second.
                const auto in = pitchContour (input.data() + start - lagHops * hop, static_cast<int> (3 * second) + lagHops * hop, rate, hop, smoothing);
                const auto out = pitchContour (output.data() + start, static_cast<int> (3 * second), rate, hop, smoothing);
                // The input's contour is expected to move by 100 cents a semitone, so a shift of
                // -12 is compared at -1200 cents. What remains is the error in following the
                // vibrato.
                errors[m][{ notes[k], shift }] = contourError (out, in, 100.0 * shift, lagHops);
                worst[m] = std::max (worst[m], errors[m][{ notes[k], shift }]);
            }
        }
    }

    for (const auto note : notes)
        for (const auto shift : { -12, -5, 7, 12 })
            std::printf ("%-5s %+6d | %8.2f %8.2f\n", nameOf (note).c_str(), shift, errors[0][{ note, shift }], errors[1][{ note, shift }]);

    std::printf ("worst: classic %.2f, tracking %.2f cents RMS\n", worst[0], worst[1]);
}

void printWheel (Renderer& renderer)
{
    std::printf ("\n== the wheel swept from -1 to +1 over 0.5 s and back on a held sine (8 ms Smoothing): largest sample-to-sample step, 1.0 to 2.5 s ==\n");
    std::printf ("(a clean tone: the step a clean sine makes at the output's amplitude and frequency where tracking's largest step is)\n");
    std::printf ("%-5s %5s | %9s %9s %9s | %16s %16s\n", "note", "range", "classic", "tracking", "clean", "tracking/classic", "tracking/clean");

    // Under writeMidi's tempo map tick 480 is 0.5 s, and each later 480 ticks a second.
    std::vector<WheelMove> moves;

    // Tick 720 is 0.5 + 240 / 480 = 1.0 s and tick 1200 is 2.0 s, so there is one wheel move for
    // each tick, roughly every 2 ms.
    for (int tick = 720; tick <= 1200; ++tick)
    {
        const auto seconds = secondsOfTick (tick);
        // A triangle with a slope of 4 a second: -1 at 1.0 s, 0 at 1.25 s, +1 at 1.5 s and -1
        // again at 2.0 s.
        const auto bend = seconds < 1.5 ? -1.0 + 4.0 * (seconds - 1.0) : 1.0 - 4.0 * (seconds - 1.5);
        // Maps -1 to +1 onto the wheel's 14-bit range: -1 becomes 0, 0 becomes 8192 (8191.5
        // rounded up) and +1 becomes 16383.
        moves.push_back ({ tick, 1, static_cast<int> (std::lround ((bend + 1.0) / 2.0 * 16383.0)) });
    }

    // Puts the wheel fully down from the start, so the sweep begins where the wheel already is
    // instead of with a jump at 1.0 s. It goes in front to keep the moves in order of time.
    moves.insert (moves.begin(), { 0, 1, 0 });
    writeMidi (renderer.midiFile(), { moves });
    auto worst = 0.0;

    for (const auto note : { 40, 45, 57, 64, 76, 88 })
    {
        const auto input = tones::sine (frequencyOf (note), rate, static_cast<int> (3 * second));

        for (const auto range : { 2, 12 })
        {
            // No --bend is given, as the MIDI file moves the wheel. Range sets the depth of the
            // sweep: at 12 it runs from an octave down to an octave up.
            const std::vector<std::string> options { "--range", std::to_string (range), "--midi", renderer.midiFile().getFullPathName().toStdString() };
            const auto classic = renderer.render (input, options);
            auto withTracking = options;
            withTracking.push_back ("--track-pitch");
            const auto tracking = renderer.render (input, withTracking);

            // The window ends at 2.5 s, half a second after the sweep, so its delayed end is still
            // included.
            const auto classicStep = largestStep (classic, second, 5 * second / 2), trackingStep = largestStep (tracking, second, 5 * second / 2);
            const auto clean = cleanSineStepAround (tracking, whereLargestStep (tracking, second, 5 * second / 2), rate);
            // Dividing by the larger reference counts a step as excess only where it beats both.
            // With classic 0.010, clean 0.020 and tracking 0.022 the ratio is 1.1, not 2.2.
            worst = std::max (worst, trackingStep / std::max (classicStep, clean));
            std::printf ("%-5s %5d | %9.5f %9.5f %9.5f | %16.3f %16.3f\n", nameOf (note).c_str(), range, classicStep, trackingStep, clean, trackingStep / classicStep, trackingStep / clean);
        }
    }

    std::printf ("worst: tracking's step %.3f times the larger of the classic's and a clean tone's\n", worst);
}

void printNoise (Renderer& renderer)
{
    std::printf ("\n== noise and chords: level (dB RMS, 1 to 4 s) and largest step, tracking against classic ==\n");
    std::printf ("%-24s %6s | %8s %8s %6s | %6s\n", "input", "shift", "classic", "tracking", "diff", "steps");
    constexpr int length = 4 * second;
    // The inputs are built once, so both grains and all shifts get identical samples, which
    // matters for the noise in particular.
    const std::pair<const char*, Signal> inputs[] = {
        { "white noise", tones::whiteNoise (length) },
        { "chord C4 E4 G4", tones::mixed ({ tones::sine (261.63, rate, length, 0.2), tones::sine (329.63, rate, length, 0.2), tones::sine (392.0, rate, length, 0.2) }) },
        { "sawtooth chord A3 C4 E4", tones::mixed ({ tones::sawtooth (220.0, rate, length, 0.15), tones::sawtooth (261.63, rate, length, 0.15), tones::sawtooth (329.63, rate, length, 0.15) }) },
    };
    double worstLevel = 0.0, worstStep = 0.0;

    for (const auto& [name, input] : inputs)
    {
        // Unlike tuningShifts this includes 0, which shows what tracking alone does to the sound
        // when no interval is asked for.
        for (const auto shift : { -12, -7, -5, -1, 0, 1, 5, 7, 12 })
        {
            const auto classic = renderer.render (input, shiftOptions (shift, false)), tracking = renderer.render (input, shiftOptions (shift, true));
            const auto levels = std::pair { rmsDb (classic, second, length), rmsDb (tracking, second, length) };
            // Above 1 means that tracking's largest jump between samples is bigger than the
            // classic's.
            const auto steps = largestStep (tracking, second, length) / largestStep (classic, second, length);
            // A level difference counts in either direction, but for steps only the highest ratio
            // is kept, since a smaller step than the classic's isn't a loss.
            worstLevel = std::max (worstLevel, std::abs (levels.second - levels.first));
            worstStep = std::max (worstStep, steps);
            std::printf ("%-24s %+6d | %8.2f %8.2f %+6.2f | %6.3f\n", name, shift, levels.first, levels.second, levels.second - levels.first, steps);
        }
    }

    std::printf ("worst: level %.2f dB from the classic's, step %.3f times the classic's\n", worstLevel, worstStep);
}

// ---- the README's figures -------------------------------------------------------

int printReadmeFigures (Renderer& renderer)
{
    // Both grids are finished before anything is printed, so a failed render ends the program
    // without leaving half a JSON document on standard output.
    const auto classic = steadyNotes (renderer, readmeNotes, tuningShifts, false, false);
    const auto tracking = steadyNotes (renderer, readmeNotes, tuningShifts, true, false);

    // Cents of the strongest line, and of any other within 3 dB of it (a beating pair).
    const auto cents = [] (const LinesNear& lines)
    {
        std::vector<double> values { lines.cents };

        // The other line's distance is taken from the strongest line, so adding that line's own
        // error makes it relative to the target. A strongest line at -5 cents with another 20
        // cents above it gives [-5, 15].
        if (lines.otherDb >= -3.0)
            values.push_back (1200.0 * std::log2 (lines.otherFrequency / lines.frequency) + lines.cents);

        // Ascending order keeps the text independent of which line of a beating pair happens to be
        // the stronger.
        std::sort (values.begin(), values.end());
        std::string text = "[";

        for (size_t i = 0; i < values.size(); ++i)
            text += (i > 0 ? ", " : "") + std::to_string (static_cast<int> (std::lround (values[i])));

        return text + "]";
    };

    std::printf ("{\n  \"shifts\": [");

    for (size_t i = 0; i < tuningShifts.size(); ++i)
        std::printf ("%s%d", i > 0 ? ", " : "", tuningShifts[i]);

    std::printf ("],\n  \"notes\": [\n");

    for (size_t n = 0; n < readmeNotes.size(); ++n)
    {
        const auto note = readmeNotes[n];
        std::printf ("    {\"name\": \"%s\", \"frequency\": %.2f", nameOf (note).c_str(), frequencyOf (note));

        // Going through pointers lets the address tell which grid this is, and so which JSON key
        // to write.
        for (const auto* grid : { &classic, &tracking })
        {
            std::string cells;
            auto other = -300.0;

            for (const auto shift : tuningShifts)
            {
                const auto& lines = grid->at ({ note, shift }).lines;
                // Cells follow the order of tuningShifts, as do the delays below, so a reader
                // pairs entry i with entry i of "shifts".
                cells += (cells.empty() ? "" : ", ") + cents (lines);
                other = std::max (other, lines.otherDb);
            }

            std::printf (", \"%s\": {\"cents\": [%s], \"otherDb\": %.1f}", grid == &classic ? "classic" : "tracking", cells.c_str(), other);
        }

        std::string delays;

        for (const auto shift : tuningShifts)
            delays += (delays.empty() ? "" : ", ") + std::to_string (tracking.at ({ note, shift }).delayMs);

        // JSON allows no comma after the last element, so the last note is written without one.
        std::printf (", \"trackingDelayMs\": [%s]}%s\n", delays.c_str(), n + 1 < readmeNotes.size() ? "," : "");
    }

    std::printf ("  ]\n}\n");
    return 0;
}

int measure (Renderer& renderer, const std::vector<std::string>& sections)
{
    // With no sections named everything is wanted, which is what a bare "measure RENDER" relies
    // on.
    const auto wanted = [&] (const char* name) { return sections.empty() || std::find (sections.begin(), sections.end(), name) != sections.end(); };
    std::vector<int> everySemitone, sawOctave;

    for (int note = 40; note <= 88; ++note)
        everySemitone.push_back (note);

    for (int note = 48; note <= 60; ++note)
        sawOctave.push_back (note);

    std::printf ("48 kHz, zelbrin-render's 512-sample blocks, Smoothing 8 ms\n");

    // Both sections need the tracking sines, so these are rendered once and shared. The classic
    // grid and the unshifted one are rendered only for the section that uses them.
    if (wanted ("sines") || wanted ("delay"))
    {
        const auto tracking = steadyNotes (renderer, everySemitone, tuningShifts, true, false);

        if (wanted ("sines"))
            printTuning ("sines E2 to E6", everySemitone, steadyNotes (renderer, everySemitone, tuningShifts, false, false), tracking);

        if (wanted ("delay"))
            printDelays (everySemitone, tracking, steadyNotes (renderer, everySemitone, { 0 }, true, false));
    }

    // C++ leaves the order of evaluating arguments open, so the progress lines of the two grids
    // may come in either order; the table is the same.
    if (wanted ("sawtooth"))
        printTuning ("band-limited sawtooth C3 to C4, its fundamental", sawOctave, steadyNotes (renderer, sawOctave, tuningShifts, false, true), steadyNotes (renderer, sawOctave, tuningShifts, true, true));

    if (wanted ("vibrato"))
        printVibrato (renderer);

    if (wanted ("wheel"))
        printWheel (renderer);

    if (wanted ("noise"))
        printNoise (renderer);

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    // The size is tested first, which makes the reads of arguments[0] valid. "readme" accepts
    // nothing beyond the renderer, because its figures are fixed, while "measure" takes any number
    // of section names.
    if (arguments.size() < 2 || (arguments[0] != "readme" && arguments[0] != "measure") || (arguments[0] == "readme" && arguments.size() != 2))
    {
        std::fprintf (stderr, "usage: ZelbrinTuning readme RENDER | measure RENDER [sines|sawtooth|delay|vibrato|wheel|noise ...]\n");
        // Distinct from the 1 with which a failed render ends the program.
        return 2;
    }

    Renderer renderer (arguments[1]);
    const auto started = std::chrono::steady_clock::now();
    const auto status = arguments[0] == "readme" ? printReadmeFigures (renderer) : measure (renderer, { arguments.begin() + 2, arguments.end() });
    std::fprintf (stderr, "measured in %.0f s\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    return status;
}
