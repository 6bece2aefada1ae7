#include "engine/PitchShifter.h"
#include "support/EveryTarget.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<float> take (Glide glide, int count)
{
    std::vector<float> shifts (static_cast<size_t> (count));
    glide.take (shifts.data(), count);
    return shifts;
}
} // namespace

TEST (Glide, StepsLinearlyAndLandsOnTheTarget)
{
    struct Row
    {
        const char* name;
        ShiftRamp ramp;
        std::vector<float> expected;
    };

    const Row rows[] = {
        { "four frames, then held", { 0.0f, 1.0f, 4 }, { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f } },
        { "downwards", { 2.0f, -2.0f, 2 }, { 0.0f, -2.0f, -2.0f } },
        { "cut short by the block", { 1.0f, 2.0f, 8 }, { 1.125f, 1.25f } },
        { "no frames: the target at once", { 5.0f, 7.0f, 0 }, { 7.0f, 7.0f } },
        { "negative frames count as none", { 5.0f, 7.0f, -3 }, { 7.0f } },
        { "one frame", { -1.0f, 3.0f, 1 }, { 3.0f, 3.0f } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (take (Glide (row.ramp), static_cast<int> (row.expected.size())), row.expected);
    }

    // Taken in pieces, the same frames as taken at once; the last one taken
    // is the glide's current shift.
    Glide whole ({ -3.0f, 11.0f, 300 }), pieces ({ -3.0f, 11.0f, 300 });
    std::vector<float> all (400), pieced;
    whole.take (all.data(), 400);

    for (const auto count : { 1, 0, 17, 282, 100 })
    {
        std::vector<float> piece (static_cast<size_t> (count));
        pieces.take (piece.data(), count);
        pieced.insert (pieced.end(), piece.begin(), piece.end());
        EXPECT_EQ (pieces.current(), pieced.empty() ? -3.0f : pieced.back());
    }

    EXPECT_EQ (pieced, all);
    EXPECT_FALSE (pieces.isMoving());
}

namespace
{
class BlockEngine : public testsupport::EveryTarget
{
};
} // namespace

// process() against the shifter's own per-sample steps, frame by frame along
// the same ramps: the same output within what the vector cosine may differ
// from the library's, the same grain phase to the bit and the same reported
// shift after every block, for held shifts, glides cut short or finished
// within a block, blocks of every length, one or two channels or none, and
// a dry signal of its own or the input.
TEST_P (BlockEngine, MatchesItsPerSampleSteps)
{
    struct Scenario
    {
        const char* name;
        double sampleRate;
        int maximumBlock, channels, samples;
        bool separateDry;
    };

    const Scenario scenarios[] = {
        { "48k stereo", 48000.0, 512, 2, 120000, false },
        { "44.1k mono, dry of its own", 44100.0, 300, 1, 80000, true },
        { "8k, short grain", 8000.0, 64, 2, 40000, true },
        { "96k, no channels", 96000.0, 256, 0, 40000, false },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        std::minstd_rand random (static_cast<unsigned> (scenario.samples));
        std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f), unit (0.0f, 1.0f);

        PitchShifter engine, reference;
        engine.prepare (scenario.sampleRate, scenario.maximumBlock);
        reference.prepare (scenario.sampleRate, scenario.maximumBlock);
        ASSERT_STREQ (engine.getKernelTarget(), hwy::TargetName (GetParam()));

        auto shift = 0.0f;

        for (int done = 0, block = 0; done < scenario.samples; ++block)
        {
            // Held, or gliding to a new shift over up to twice the longest block.
            ShiftRamp ramp { shift, shift, 0 };

            if (random() % 3 == 0)
            {
                ramp.to = std::round (fullScale (random) * 2500.0f) / 100.0f;
                ramp.frames = static_cast<int> (random() % static_cast<unsigned> (2 * scenario.maximumBlock));
            }

            const auto length = static_cast<int> (random() % static_cast<unsigned> (scenario.maximumBlock + 1));
            const auto mix = unit (random);
            std::vector<std::vector<float>> input (2, std::vector<float> (static_cast<size_t> (length)));
            auto dry = input, output = input;

            for (auto* signal : { &input, &dry })
                for (auto& channel : *signal)
                    for (auto& x : channel)
                        x = fullScale (random);

            const float* in[2] { input[0].data(), input[1].data() };
            const float* dryIn[2] { dry[0].data(), dry[1].data() };
            float* out[2] { output[0].data(), output[1].data() };
            engine.process (ramp, { in, out, scenario.separateDry ? dryIn : nullptr, scenario.channels, length, mix });

            Glide glide (ramp);

            for (int i = 0; i < length; ++i)
            {
                glide.take (&shift, 1);
                reference.advancePhase (reference.pitchRatio (shift));

                for (int c = 0; c < scenario.channels; ++c)
                {
                    const auto x = input[(size_t) c][(size_t) i];
                    const auto d = scenario.separateDry ? dry[(size_t) c][(size_t) i] : x;
                    const auto expected = (reference.processSample (c, x) - d) * mix + d;
                    ASSERT_NEAR (output[(size_t) c][(size_t) i], expected, 2.0e-6f) << "block " << block << ", channel " << c << ", frame " << i;
                }

                reference.advanceWrite();
            }

            ASSERT_EQ (std::bit_cast<uint32_t> (engine.getPhase()), std::bit_cast<uint32_t> (reference.getPhase())) << "block " << block;
            ASSERT_EQ (engine.getWritePosition(), reference.getWritePosition()) << "block " << block;
            ASSERT_EQ (engine.getShift(), shift) << "block " << block;
            done += length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, BlockEngine, ::testing::ValuesIn (hwy::SupportedAndGeneratedTargets()), testsupport::targetName);

TEST (BlockEngine, ReportsTheShiftOfItsLatestFrame)
{
    PitchShifter engine;
    engine.prepare (48000.0, 64);
    EXPECT_EQ (engine.getShift(), 0.0f);

    float left[64] {}, right[64] {};
    float* out[2] { left, right };
    const float* in[2] { left, right };

    // Half of a glide of 128 frames: halfway there.
    engine.process ({ 0.0f, 4.0f, 128 }, { in, out, nullptr, 2, 64, 1.0f });
    EXPECT_EQ (engine.getShift(), 2.0f);

    // A block without frames shifts nothing, so the report stands.
    engine.process ({ 2.0f, 7.0f, 0 }, { in, out, nullptr, 2, 0, 1.0f });
    EXPECT_EQ (engine.getShift(), 2.0f);

    engine.process ({ 2.0f, -5.0f, 0 }, { in, out, nullptr, 0, 1, 1.0f });
    EXPECT_EQ (engine.getShift(), -5.0f);

    // A transport jump clears what was heard but not the shift; a prepare clears both.
    engine.reset();
    EXPECT_EQ (engine.getShift(), -5.0f);
    engine.prepare (48000.0, 64);
    EXPECT_EQ (engine.getShift(), 0.0f);
}
