/*
 * Runs the whole processor through conditions outside the ordinary: blocks longer than announced,
 * repeated preparation, non-finite samples and extreme settings. The first two tests send an
 * impulse at rest and compare each output sample exactly, so a wrong delay, a repeat or a leftover
 * shows up. The other two ask mainly for finite output, since the exact sound is not the point
 * there.
 */
#include "support/PlainBlockProcessor.h"
#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// True as well for an empty stretch; from must not exceed the vector's size.
bool allFinite (const std::vector<float>& samples, size_t from = 0)
{
    return std::all_of (samples.begin() + (long) from, samples.end(), [] (float x)
                        { return std::isfinite (x); });
}
} // namespace

TEST (BadInput, BlocksLargerThanPreparedStillWork)
{
    ZelbrinAudioProcessor processor;
    prepare (processor, 48000.0, 64);

    // 8192 samples hold the whole resting delay, 3244 at 48 kHz, so the impulse goes in and comes
    // out within a single call.
    std::vector<float> impulse (8192, 0.0f);
    impulse[0] = 1.0f;
    const auto out = render (processor, impulse, 8192);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i == static_cast<size_t> (PitchShifter::restingDelayFor (48000.0)) ? 1.0f : 0.0f) << "at " << i;
}

TEST (BadInput, RepeatedPrepareFollowsTheSampleRate)
{
    ZelbrinAudioProcessor processor;
    std::vector<float> impulse (12000, 0.0f);
    impulse[0] = 1.0f;

    struct Row
    {
        double sampleRate;
        int blockSize;
        size_t expectedDelay;
    };

    // The resting delay is 1.5 grains + 4 samples: at 48 kHz, 1.5 × 2160 + 4 = 3244. The last row
    // repeats the one before, so preparing again with nothing changed must clear the old audio
    // too.
    const Row rows[] = { { 44100.0, 512, 2980 }, { 96000.0, 128, 6148 }, { 48000.0, 2048, 3244 }, { 48000.0, 2048, 3244 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sampleRate);
        // One processor serves all rows, and each prepare meets a bend other than 0.
        setParameter (processor.apvts, "bend", 0.6f);
        prepare (processor, row.sampleRate, row.blockSize);
        setParameter (processor.apvts, "bend", 0.0f);

        // Bend 0 and the glide reset by prepare: nothing left of the last run.
        const auto out = render (processor, impulse, row.blockSize);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], i == row.expectedDelay ? 1.0f : 0.0f) << "at " << i;
    }
}

TEST (BadInput, NonFiniteInputLeavesTheDelayLine)
{
    for (auto poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (poison);
        ZelbrinAudioProcessor processor;
        setParameter (processor.apvts, "bend", 0.5f);
        setParameter (processor.apvts, "mix", 70.0f);
        prepare (processor, 48000.0, 512);

        auto input = sine (440.0, 48000.0, 20000);
        // Mix 70 sends the bad sample down both the dry and the wet path.
        input[1000] = poison;
        const auto out = render (processor, input, 512);

        // Once the longest tap (2 windows + 4 samples, plus one for the
        // interpolation) has passed the bad sample, the output is clean again.
        EXPECT_TRUE (allFinite (out, 1000 + 2 * static_cast<size_t> (PitchShifter::windowLengthFor (48000.0)) + 6));
        // Silence would also count as finite, so some signal must remain; two samples are added in
        // case one falls on a zero crossing.
        EXPECT_GT (std::abs (out.back()) + std::abs (out[out.size() - 100]), 0.0f);
    }
}

TEST (BadInput, ExtremeParameterValuesKeepTheOutputFinite)
{
    struct Row
    {
        const char* name;
        float bend, range, fine, mix, smooth;
        double sampleRate;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        { "top", 1.0f, 24.0f, 100.0f, 100.0f, 100.0f, 192000.0 },
        { "bottom", -1.0f, 24.0f, -100.0f, 100.0f, 0.0f, 8000.0 },
        { "far outside", 50.0f, 1000.0f, 1.0e6f, 500.0f, 1.0e4f, 48000.0 },
        { "tiny rate", 1.0f, 24.0f, 100.0f, 50.0f, 100.0f, 1000.0 },
        { "not a number", nan, nan, nan, nan, nan, 48000.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ZelbrinAudioProcessor processor;
        prepare (processor, row.sampleRate, 256);

        // Set as a host might, straight through the normalised interface.
        for (auto [id, value] : { std::pair { "bend", row.bend }, { "range", row.range }, { "fine", row.fine }, { "mix", row.mix }, { "smooth", row.smooth } })
        {
            // NaN skips the conversion and reaches the parameter as it is.
            auto* parameter = processor.apvts.getParameter (id);
            parameter->setValueNotifyingHost (std::isnan (value) ? value : parameter->convertTo0to1 (value));
        }

        // 300 Hz stays below half of even the lowest rate, 1000 Hz. The input is finite, so the
        // check starts at sample 0.
        const auto out = render (processor, sine (300.0, row.sampleRate, 30000), 256);
        EXPECT_TRUE (allFinite (out, 0)) << "non-finite output";
    }
}
