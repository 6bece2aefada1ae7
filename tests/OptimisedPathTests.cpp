#include "support/EveryTarget.h"
#include "support/PlainBlockProcessor.h"
#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <iostream>

using namespace testsupport;

namespace
{
PlainBlockProcessor::Snapshot snapshotOf (juce::AudioProcessorValueTreeState& apvts)
{
    return { parameterValue (apvts, "bend"),
             parameterValue (apvts, "range"),
             parameterValue (apvts, "fine"),
             parameterValue (apvts, "mix"),
             parameterValue (apvts, "smooth") };
}

/** The block engine's allowance against the plain loop on full-scale input:
    its vector cosine may differ from the C library's by an ulp or two. */
constexpr float tolerance = 2.0e-6f;

struct Scenario
{
    const char* name;
    double sampleRate;
    int maximumBlock, channels;
    enum Blocks
    {
        anyLength, // 0 to twice the prepared size
        prepared, // always the prepared size
        tiny, // 1 to 3 samples
    } blocks;
    int samples;
    bool wheelEveryBlock, extremeShifts, reprepares;
    bool aligned = false; // the mix hears the dry input as late as the wet one
};

class OptimisedPath : public EveryTarget
{
};
} // namespace

// The processor's block engine against the plain per-sample loop: the same
// output within the allowance, sample for sample, and the same readout
// after every block, whatever the rate, the block lengths, the parameter and
// wheel moves, and however often the host prepares again.
TEST_P (OptimisedPath, MatchesThePlainLoop)
{
    const Scenario scenarios[] = {
        { "48k, any length", 48000.0, 512, 2, Scenario::anyLength, 250000, false, false, false },
        { "44.1k mono", 44100.0, 256, 1, Scenario::anyLength, 150000, false, false, false },
        { "96k, window capped", 96000.0, 1024, 2, Scenario::anyLength, 200000, false, true, false },
        { "22.05k, small blocks", 22050.0, 64, 2, Scenario::anyLength, 100000, false, false, false },
        { "8k, short window", 8000.0, 32, 2, Scenario::prepared, 60000, true, true, false },
        { "48k, 32-sample blocks, wheel stream", 48000.0, 32, 2, Scenario::prepared, 100000, true, false, false },
        { "48k, steep shifts", 48000.0, 512, 2, Scenario::prepared, 150000, false, true, false },
        { "44.1k, blocks of 1 to 3", 44100.0, 1, 2, Scenario::tiny, 30000, true, false, false },
        { "re-prepared between rates", 48000.0, 480, 2, Scenario::anyLength, 200000, false, true, true },
        { "48k, aligned with other tracks", 48000.0, 512, 2, Scenario::anyLength, 200000, false, false, false, true },
        { "44.1k mono, aligned, re-prepared", 44100.0, 100, 1, Scenario::anyLength, 150000, true, true, true, true },
    };

    auto largest = 0.0f;

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        juce::Random random (juce::String (scenario.name).hashCode64());

        auto rate = scenario.sampleRate;
        auto maximumBlock = scenario.maximumBlock;
        ZelbrinAudioProcessor processor;
        processor.setAlignWithTracks (scenario.aligned);
        prepare (processor, rate, maximumBlock, scenario.channels);
        PlainBlockProcessor plain;
        plain.prepare (rate, maximumBlock, processor.getLatencySamples());

        juce::AudioBuffer<float> buffer, expected;
        auto worst = 0.0f;

        for (int block = 0, compared = 0; compared < scenario.samples; ++block)
        {
            if (scenario.reprepares && random.nextInt (40) == 0)
            {
                const double rates[] = { 44100.0, 48000.0, 88200.0, 32000.0 };
                rate = rates[random.nextInt (4)];
                maximumBlock = 1 + random.nextInt (1024);
                prepare (processor, rate, maximumBlock, scenario.channels);
                plain.prepare (rate, maximumBlock, processor.getLatencySamples());
            }

            // Parameter moves between blocks, as from the editor, some blocks apart.
            if (random.nextInt (4) == 0)
            {
                const auto extreme = scenario.extremeShifts && random.nextBool();
                setParameter (processor.apvts, "bend", extreme ? (random.nextBool() ? 1.0f : -1.0f) : random.nextFloat() * 2.0f - 1.0f);
                setParameter (processor.apvts, "range", extreme ? 24.0f : (float) random.nextInt ({ 1, 25 }));
                setParameter (processor.apvts, "fine", extreme ? (random.nextBool() ? 100.0f : -100.0f) : random.nextFloat() * 200.0f - 100.0f);
                setParameter (processor.apvts, "mix", random.nextFloat() * 100.0f);
                setParameter (processor.apvts, "smooth", random.nextFloat() * 100.0f);
            }

            // Wheel moves within blocks, as from a keyboard.
            juce::MidiBuffer midi;
            if (scenario.wheelEveryBlock || random.nextInt (3) == 0)
                midi.addEvent (pitchWheel (1 + random.nextInt (16), random.nextInt (128), random.nextInt (128)), 0);

            // Aligned, a block longer than announced is played in announced
            // pieces (checked on its own), so those scenarios keep to the
            // announced size.
            const auto longest = scenario.aligned ? maximumBlock : maximumBlock * 2;
            const auto length = scenario.blocks == Scenario::prepared ? maximumBlock
                                : scenario.blocks == Scenario::tiny   ? 1 + random.nextInt (3)
                                                                      : random.nextInt (longest + 1);
            buffer.setSize (scenario.channels, length, false, false, true);
            for (int c = 0; c < scenario.channels; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            expected.makeCopyOf (buffer, true);

            processor.processBlock (buffer, midi);
            plain.process (expected, snapshotOf (processor.apvts));

            for (int c = 0; c < scenario.channels; ++c)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto difference = std::abs (buffer.getSample (c, i) - expected.getSample (c, i));
                    worst = std::max (worst, difference);
                    ASSERT_LE (difference, tolerance) << "block " << block << ", channel " << c << ", sample " << i;
                }
            }

            if (length > 0)
            {
                ASSERT_EQ (processor.currentShiftSemitones.load(), plain.lastShift) << "block " << block;
            }

            compared += length;
        }

        largest = std::max (largest, worst);
    }

    RecordProperty ("largest_difference", std::to_string (largest));
    std::cout << "largest difference from the plain loop (" << hwy::TargetName (GetParam()) << "): " << largest << "\n";
}

INSTANTIATE_TEST_SUITE_P (Targets, OptimisedPath, ::testing::ValuesIn (hwy::SupportedAndGeneratedTargets()), targetName);
