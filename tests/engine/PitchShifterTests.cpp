#include "engine/PitchShifter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
/** Runs a signal through one channel of the shifter at a fixed ratio. */
std::vector<float> shift (PitchShifter& shifter, const std::vector<float>& input, float ratio)
{
    std::vector<float> output;
    output.reserve (input.size());
    for (auto x : input)
    {
        shifter.advancePhase (ratio);
        output.push_back (shifter.processSample (0, x));
        shifter.advanceWrite();
    }
    return output;
}
} // namespace

TEST (PitchShifter, GeometryFollowsTheSampleRate)
{
    struct Row
    {
        double sampleRate;
        float window, baseDelay;
    };

    const Row rows[] = {
        { 5000.0, 256.0f, 260.0f }, // 225 raised to the minimum
        { 8000.0, 360.0f, 364.0f },
        { 44100.0, 1984.0f, 1988.0f },
        { 48000.0, 2160.0f, 2164.0f },
        { 96000.0, 4096.0f, 4100.0f }, // 4320 cut to the maximum
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sampleRate);
        PitchShifter shifter;
        shifter.prepare (row.sampleRate, 512);
        EXPECT_EQ (shifter.getWindowLength(), row.window);
        EXPECT_EQ (shifter.getBaseDelay(), row.baseDelay);
        EXPECT_EQ (shifter.getBufferLength(), 512 + 3 * (int) row.window + 16);
        EXPECT_EQ (shifter.getWritePosition(), 0);
        EXPECT_EQ (shifter.getPhase(), 0.0f);
    }

    PitchShifter shifter;
    shifter.prepare (48000.0, 512);
    EXPECT_EQ (shifter.getBufferLength(), 7008);
}

TEST (PitchShifter, AtRestAnImpulseComesOutOneAndAHalfWindowsLater)
{
    // Right after prepare the phase is 0: the tap at phase 0 is silent and the
    // half-offset tap, at 1.5 windows + 4 samples, has full weight.
    PitchShifter shifter;
    shifter.prepare (48000.0, 512);

    std::vector<float> impulse (4000, 0.0f);
    impulse[100] = 1.0f;
    const auto out = shift (shifter, impulse, 1.0f);

    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i], i == 100 + 3244 ? 1.0f : 0.0f) << "at " << i;
}

TEST (PitchShifter, OddWindowsDelayByHalfASample)
{
    // At 88.2 kHz the window is 3969 samples, so the delay is 5957.5 samples:
    // the mean of two neighbouring inputs.
    PitchShifter shifter;
    shifter.prepare (88200.0, 512);
    ASSERT_EQ (shifter.getWindowLength(), 3969.0f);

    std::vector<float> ramp (7000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1);

    const auto out = shift (shifter, ramp, 1.0f);

    for (size_t i = 0; i < 5957; ++i)
        ASSERT_EQ (out[i], 0.0f) << "at " << i;

    // The first read straddles the end of the line: half of the cleared last
    // slot and half of slot 0, which holds the first input.
    EXPECT_EQ (out[5957], 0.5f);

    for (size_t i = 5958; i < out.size(); ++i)
        EXPECT_NEAR (out[i], (ramp[i - 5957] + ramp[i - 5958]) * 0.5f, 1.0e-3f) << "at " << i;
}

TEST (PitchShifter, MovedPhaseGivesTwoFixedCopiesWeightedToOne)
{
    // Move the phase to 0.25 (ratio below 1 raises it), then hold ratio 1:
    // two copies at delays half a window apart, equally weighted.
    PitchShifter shifter;
    shifter.prepare (8000.0, 64);

    const auto steps = 90; // 90 × 1/360 = 0.25
    for (int i = 0; i < steps; ++i)
    {
        shifter.advancePhase (0.0f);
        shifter.processSample (0, 0.0f);
        shifter.advanceWrite();
    }
    ASSERT_NEAR (shifter.getPhase(), 0.25f, 1.0e-5f);

    std::vector<float> impulse (1200, 0.0f);
    impulse[0] = 1.0f;
    const auto out = shift (shifter, impulse, 1.0f);

    // Tap b at phase 0.25: delay 364 + 90; tap a at 0.75: delay 364 + 270.
    const auto near = [&] (size_t at)
    { return out[at] + out[at + 1] + (at > 0 ? out[at - 1] : 0.0f); };
    EXPECT_NEAR (near (364 + 90), 0.5f, 1.0e-3f);
    EXPECT_NEAR (near (364 + 270), 0.5f, 1.0e-3f);

    auto total = 0.0f;
    for (auto x : out)
        total += x;
    EXPECT_NEAR (total, 1.0f, 1.0e-4f);
}

TEST (PitchShifter, OctaveUpWrapsThePhaseOncePerWindow)
{
    PitchShifter shifter;
    shifter.prepare (8000.0, 64);

    int wraps = 0;
    auto previous = shifter.getPhase();
    for (int i = 0; i < 360 * 4; ++i)
    {
        shifter.advancePhase (2.0f);
        if (shifter.getPhase() > previous)
            ++wraps;
        previous = shifter.getPhase();
        EXPECT_GE (previous, 0.0f);
        EXPECT_LE (previous, 1.0f);
    }
    EXPECT_NEAR (wraps, 4, 1);
}

TEST (PitchShifter, ReprepareClearsHistoryAndResizes)
{
    PitchShifter shifter;
    shifter.prepare (48000.0, 512);
    std::vector<float> noise (5000);
    std::minstd_rand random (1);
    std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);
    for (auto& x : noise)
        x = fullScale (random);
    shift (shifter, noise, 1.3f);

    shifter.prepare (44100.0, 256);
    EXPECT_EQ (shifter.getBufferLength(), 256 + 3 * 1984 + 16);
    EXPECT_EQ (shifter.getPhase(), 0.0f);
    EXPECT_EQ (shifter.getWritePosition(), 0);

    // Nothing of the old signal is heard: silence in, silence out.
    for (auto x : shift (shifter, std::vector<float> (6000, 0.0f), 0.7f))
        ASSERT_EQ (x, 0.0f);
}
