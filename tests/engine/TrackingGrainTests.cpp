// The pitch-tracking grain on its own: its vector rendering against the
// frame-by-frame judge, the switch between the grains while audio plays, its
// wet delay, and falling back on input without a period.

#include "engine/PitchShifter.h"
#include "support/EveryTarget.h"
#include "support/Measures.h"
#include "support/Spectrum.h"
#include "support/Tones.h"
#include "support/TrackingJudge.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace testsupport;
using namespace testsupport::tones;

Signal noise (int length) { return whiteNoise (length, 1.0); }

/** What happens at the start of a block. */
struct BlockPlan
{
    ShiftRamp ramp;
    PitchShifter::Mode mode = PitchShifter::Mode::tracking;
};

using Plan = std::function<BlockPlan (int block, float shiftBefore)>;

/** A held shift in tracking mode. */
Plan held (float semitones)
{
    return [semitones] (int, float) { return BlockPlan { { semitones, semitones, 0 } }; };
}

/** Plays a mono signal through a shifter (both channels when stereo) in
    blocks, as the processor drives it, and returns channel 0. */
Signal play (PitchShifter& shifter, const Signal& input, int blockSize, const Plan& plan, int numChannels = 1, float mix = 1.0f)
{
    Signal output (input.size());
    std::vector<float> left (static_cast<size_t> (blockSize)), right (static_cast<size_t> (blockSize));
    auto shift = 0.0f;

    for (size_t first = 0, block = 0; first < input.size(); first += static_cast<size_t> (blockSize), ++block)
    {
        const auto length = static_cast<int> (std::min (input.size() - first, static_cast<size_t> (blockSize)));
        std::copy_n (input.begin() + static_cast<long> (first), length, left.begin());
        std::copy_n (input.begin() + static_cast<long> (first), length, right.begin());
        float* channels[2] { left.data(), right.data() };

        const auto step = plan (static_cast<int> (block), shift);
        shifter.setMode (step.mode);
        shifter.process (step.ramp, { channels, channels, nullptr, numChannels, length, mix });
        shift = shifter.getShift();
        std::copy_n (left.begin(), length, output.begin() + static_cast<long> (first));
    }

    return output;
}

class TrackingGrain : public testsupport::EveryTarget
{
};
} // namespace

// The vector kernel against the judge, on the same policy: held shifts and
// glides of every kind, the wheel sweeping, blocks of any length, one or two
// channels, Mix, the switch to classic and back, at several rates.
TEST_P (TrackingGrain, VectorRenderingMatchesTheFrameByFrameJudge)
{
    struct Scenario
    {
        const char* name;
        double sampleRate;
        int maximumBlock, channels;
        Signal input;
        bool glides, switches;
    };

    const Scenario scenarios[] = {
        { "sine A3 +7 held, stereo", 48000.0, 512, 2, sine (220.0, 48000.0, 48000), false, false },
        { "sine E2, glides, mono", 48000.0, 300, 1, sine (82.41, 48000.0, 60000), true, false },
        { "sawtooth C3, glides and switches", 44100.0, 256, 2, sawtooth (130.81, 44100.0, 60000), true, true },
        { "full-scale noise, glides and switches", 96000.0, 1024, 2, noise (80000), true, true },
        { "sine E5, short blocks, switches", 48000.0, 64, 2, sine (659.26, 48000.0, 40000), false, true },
    };

    auto largest = 0.0;

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        PitchShifter engine, judge;

        for (auto* shifter : { &engine, &judge })
        {
            shifter->setMode (PitchShifter::Mode::tracking);
            shifter->prepare (scenario.sampleRate, scenario.maximumBlock);
            shifter->setShiftReach (-12.0f, 12.0f);
        }

        ASSERT_STREQ (engine.getKernelTarget(), hwy::TargetName (GetParam()));
        judge.setTrackingRunRenderer (&testsupport::renderTrackingRunFrameByFrame);

        std::minstd_rand random (static_cast<unsigned> (scenario.input.size()));
        std::vector<std::vector<float>> buffers (4, std::vector<float> (static_cast<size_t> (2 * scenario.maximumBlock)));
        auto shift = 7.0f;
        auto mode = PitchShifter::Mode::tracking;

        for (size_t first = 0; first < scenario.input.size();)
        {
            const auto length = static_cast<int> (std::min<size_t> (scenario.input.size() - first, random() % static_cast<unsigned> (2 * scenario.maximumBlock + 1)));
            ShiftRamp ramp { shift, shift, 0 };

            if (scenario.glides && random() % 2 == 0)
            {
                ramp.to = static_cast<float> (static_cast<int> (random() % 2401) - 1200) / 100.0f;
                ramp.frames = static_cast<int> (random() % static_cast<unsigned> (2 * scenario.maximumBlock));
            }

            if (scenario.switches && random() % 12 == 0)
                mode = mode == PitchShifter::Mode::tracking ? PitchShifter::Mode::classic : PitchShifter::Mode::tracking;

            const auto mix = random() % 4 == 0 ? 0.6f : 1.0f;

            for (size_t c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    buffers[c][static_cast<size_t> (i)] = buffers[c + 2][static_cast<size_t> (i)] = scenario.input[first + static_cast<size_t> (i)] * (c == 0 ? 1.0f : -0.5f);

            float* fromEngine[2] { buffers[0].data(), buffers[1].data() };
            float* fromJudge[2] { buffers[2].data(), buffers[3].data() };
            engine.setMode (mode);
            judge.setMode (mode);
            engine.process (ramp, { fromEngine, fromEngine, nullptr, scenario.channels, length, mix });
            judge.process (ramp, { fromJudge, fromJudge, nullptr, scenario.channels, length, mix });

            for (size_t c = 0; c < static_cast<size_t> (scenario.channels); ++c)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto difference = std::abs (static_cast<double> (buffers[c][static_cast<size_t> (i)]) - buffers[c + 2][static_cast<size_t> (i)]);
                    largest = std::max (largest, difference);
                    ASSERT_LE (difference, 1.0e-6) << "frame " << first + static_cast<size_t> (i) << ", channel " << c;
                }
            }

            ASSERT_EQ (engine.getWetDelay(), judge.getWetDelay()) << "frame " << first;
            shift = engine.getShift();
            first += static_cast<size_t> (length);
        }

        // The judge must have had something to judge.
        EXPECT_GT (engine.getTrackingGrain().getCounts().events, 5);
    }

    std::cout << "largest difference from the judge (" << hwy::TargetName (GetParam()) << "): " << largest << "\n";
}

INSTANTIATE_TEST_SUITE_P (Targets, TrackingGrain, ::testing::ValuesIn (hwy::SupportedAndGeneratedTargets()), testsupport::targetName);

// Switched while a note plays, in either direction and straight back during
// the crossfade, held or with the wheel sweeping: no sample-to-sample step
// larger than either grain makes on its own over the same stretch, and no
// dip in level.
TEST (TrackingGrain, SwitchingWhilePlayingMakesNoClick)
{
    // Blocks shorter than the crossfade, so that the switch back lands in it.
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const auto at = [] (double seconds) { return static_cast<int> (std::ceil (seconds * rate / block)); };
    const auto toTracking = at (1.0), toClassic = at (1.6), away = at (2.0), back = away + 1;
    const auto sweeping = [] (int b, float) {
        const auto shiftAt = [] (int n) { return 12.0f * static_cast<float> (std::sin (n * block / rate * 3.0)); };
        return BlockPlan { { shiftAt (b - 1), shiftAt (b), 96 } };
    };

    struct Row
    {
        const char* name;
        Signal input;
        Plan shifts;
    };

    const Row rows[] = {
        { "E2, no shift", sine (82.41, rate, 120000), held (0.0f) },
        { "A3 +7", sine (220.0, rate, 120000), held (7.0f) },
        { "A3 -12", sine (220.0, rate, 120000), held (-12.0f) },
        { "E4, the wheel sweeping", sine (329.63, rate, 120000), sweeping },
        { "E6 +7", sine (1318.51, rate, 120000), held (7.0f) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto only = [&] (PitchShifter::Mode mode)
        {
            PitchShifter shifter;
            shifter.setMode (mode);
            shifter.prepare (rate, block);
            return play (shifter, row.input, block, [&] (int b, float s) { auto step = row.shifts (b, s); step.mode = mode; return step; });
        };

        const auto classic = only (PitchShifter::Mode::classic), tracking = only (PitchShifter::Mode::tracking);

        PitchShifter shifter;
        shifter.prepare (rate, block);
        auto sawCrossfade = false;
        const auto switched = play (shifter, row.input, block, [&] (int b, float s) {
            auto step = row.shifts (b, s);
            step.mode = (b >= toTracking && b < toClassic) || b >= back ? PitchShifter::Mode::tracking : PitchShifter::Mode::classic;
            sawCrossfade = sawCrossfade || shifter.isSwitching();
            return step;
        });

        EXPECT_TRUE (sawCrossfade);

        // The takeover's window is long enough for the delay to come down.
        const std::pair<int, double> windows[] = { { toTracking, 0.5 }, { toClassic, 0.05 }, { away, 0.05 } };

        for (const auto& [firstBlock, seconds] : windows)
        {
            SCOPED_TRACE (firstBlock);
            const auto from = static_cast<size_t> (firstBlock * block) - 1, to = from + static_cast<size_t> (seconds * rate);
            const auto alone = std::max (largestStep (classic, from, to), largestStep (tracking, from, to));
            EXPECT_LE (largestStep (switched, from, to), 1.01 * alone);

            // The quietest 2 ms, against the quietest of either grain alone.
            const auto quietest = [&] (const Signal& x)
            {
                auto lowest = 1.0e9;

                for (auto i = from; i + 96 <= to; i += 48)
                    lowest = std::min (lowest, rmsDb (x, i, i + 96));

                return lowest;
            };

            EXPECT_GE (quietest (switched), std::min (quietest (classic), quietest (tracking)) - 0.5);
        }
    }
}

// The live delay goes far below the classic grain's, for every note from E2
// up: to the lowest at which the next grain fits (the shortest delay, room
// for the wheel's fastest glide and a half-grain's sweep of whole periods,
// at least 5 ms) or up to a period above it, where splices in phase leave the
// note's phase. Aligned with other tracks, it is held at the reported latency: a
// splice in phase lands within half a period of it, and within a grain the
// taps' weighted delay swings around it by a tenth of the grain's sweep, as
// the classic grain's does by a twentieth of its length.
TEST (TrackingGrain, LiveDelayIsFarBelowTheClassicOneAndAlignedItHoldsTheLatency)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto classicDelay = static_cast<float> (PitchShifter::restingDelayFor (rate));
    const auto latency = static_cast<float> (PitchShifter::alignedLatencyFor (rate, PitchShifter::Mode::tracking));
    EXPECT_EQ (latency, 1354.0f);
    EXPECT_EQ (PitchShifter::alignedLatencyFor (rate, PitchShifter::Mode::classic), 3244);

    for (const auto note : { 82.41, 110.0, 220.0, 659.26, 1318.51 })
    {
        for (const auto semitones : { 0.0f, 7.0f, -12.0f, 12.0f })
        {
            SCOPED_TRACE (std::to_string (note) + " Hz, " + std::to_string (semitones) + " semitones");
            const auto input = sine (note, rate, 96000);
            const auto period = static_cast<float> (rate / note);

            for (const auto aligned : { false, true })
            {
                PitchShifter shifter;
                shifter.setMode (PitchShifter::Mode::tracking);
                shifter.prepare (rate, block);
                shifter.setAlignedWithTracks (aligned);
                shifter.setShiftReach (-2.0f, 2.0f);
                double highest = 0.0, lowest = 1.0e9, sum = 0.0;
                int following = 0, blocks = 0;

                play (shifter, input, block, [&] (int b, float) {
                    if (b * block >= 48000)
                    {
                        const auto delay = static_cast<double> (shifter.getWetDelay());
                        highest = std::max (highest, delay);
                        lowest = std::min (lowest, delay);
                        sum += delay;
                        following += shifter.isFollowingPitch() ? 1 : 0;
                        ++blocks;
                    }

                    return BlockPlan { { semitones, semitones, 0 } };
                });

                EXPECT_EQ (following, blocks);
                const auto mean = sum / blocks;
                const auto sweep = std::ceil (240.0f / period) * period;

                if (aligned)
                {
                    EXPECT_NEAR (mean, latency, 0.5f * period + 1.0f);
                    EXPECT_LE (highest, latency + 0.5f * period + 0.11f * sweep + 4.0f);
                    EXPECT_GE (lowest, latency - 0.5f * period - 0.11f * sweep - 4.0f);
                }
                else
                {
                    // Room for the wheel at Range 2: |1 − 2^(2/12)| × 128 frames.
                    EXPECT_LT (mean, 4.0f + 16.0f + 1.11f * sweep + period);
                    EXPECT_LT (highest, 0.4 * classicDelay);
                }
            }
        }
    }
}

// Noise and a chord have no period: the grain falls back to the classic
// grain's length, at the classic grain's level.
TEST (TrackingGrain, InputWithoutAPeriodFallsBackAtTheClassicLevel)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512, length = 144000;
    const auto chord = mixed ({ sine (261.63, rate, length, 0.2), sine (329.63, rate, length, 0.2), sine (392.0, rate, length, 0.2) });
    const std::pair<const char*, Signal> inputs[] = { { "white noise", whiteNoise (length) }, { "chord C4 E4 G4", chord } };

    for (const auto& [name, input] : inputs)
    {
        for (const auto semitones : { -12.0f, -5.0f, 0.0f, 7.0f })
        {
            SCOPED_TRACE (std::string (name) + ", " + std::to_string (semitones));
            Signal output[2];

            for (const auto mode : { PitchShifter::Mode::classic, PitchShifter::Mode::tracking })
            {
                PitchShifter shifter;
                shifter.setMode (mode);
                shifter.prepare (rate, block);
                output[mode == PitchShifter::Mode::tracking ? 1 : 0] = play (shifter, input, block, held (semitones));

                if (mode == PitchShifter::Mode::tracking)
                {
                    EXPECT_EQ (shifter.getTrackingGrain().getCounts().trackedEvents, 0);
                    EXPECT_GT (shifter.getTrackingGrain().getCounts().events, 20);
                }
            }

            EXPECT_NEAR (rmsDb (output[1], 48000, length), rmsDb (output[0], 48000, length), 1.0);
        }
    }
}

// At every rate a host may run (the lines sized for the largest block it
// announces), the grain follows a held note onto the exact interval, with
// blocks of one frame too, and its output stays finite. Above 192 kHz the
// lines hold too little for the lowest notes' periods: it follows from a
// higher note up (94 Hz at 384 kHz with 512-frame blocks).
TEST (TrackingGrain, FollowsANoteAtEveryRate)
{
    for (const auto rate : { 1000.0, 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        for (const auto block : { 1, 512 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, blocks of " + std::to_string (block));
            const auto note = rate < 8000.0 ? 110.0 : 440.0;
            const auto length = static_cast<int> (2.0 * rate);
            PitchShifter shifter;
            shifter.setMode (PitchShifter::Mode::tracking);
            shifter.prepare (rate, block);
            const auto output = play (shifter, sine (note, rate, length), block, held (rate < 8000.0 ? -12.0f : 7.0f));

            EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float x) { return std::isfinite (x); }));
            EXPECT_TRUE (shifter.isFollowingPitch());

            const auto target = rate < 8000.0 ? note / 2.0 : note * std::pow (2.0, 7.0 / 12.0);
            const auto lines = linesNear (output.data() + length / 2, length / 2, rate, target);
            EXPECT_LT (std::abs (lines.cents), 1.0);
            EXPECT_LT (lines.otherDb, -30.0);
        }
    }

    PitchShifter highest;
    highest.prepare (384000.0, 512);
    EXPECT_NEAR (highest.getTrackingGrain().getTracker().getLowestFrequency(), 94.0, 2.0);
    highest.prepare (192000.0, 1);
    EXPECT_EQ (highest.getTrackingGrain().getTracker().getLowestFrequency(), PeriodTracker::lowestFrequency);
}
