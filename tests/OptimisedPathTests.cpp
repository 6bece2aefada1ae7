#include "support/PlainBlockProcessor.h"
#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>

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
} // namespace

// The processor's loop shares tap geometry between channels and skips the
// power function while the shift holds; none of that may change a bit of
// the output compared with the plain per-sample loop.
TEST (OptimisedPath, MatchesThePlainLoopBitForBit)
{
    struct Row
    {
        double sampleRate;
        int maximumBlock, channels;
        juce::int64 seed;
        bool aligned;
    };

    // Aligned with other tracks, the mix hears the dry input as late as the
    // wet one; a block longer than announced is then played in announced
    // pieces (checked on its own), so those rows keep to the announced size.
    const Row rows[] = {
        { 48000.0, 512, 2, 1, false },
        { 44100.0, 256, 1, 2, false },
        { 96000.0, 1024, 2, 3, false },
        { 22050.0, 64, 2, 4, false },
        { 48000.0, 512, 2, 5, true },
        { 44100.0, 100, 1, 6, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.sampleRate) + (row.aligned ? " aligned" : ""));
        juce::Random random (row.seed);

        ZelbrinAudioProcessor processor;
        processor.setAlignWithTracks (row.aligned);
        prepare (processor, row.sampleRate, row.maximumBlock, row.channels);
        PlainBlockProcessor plain;
        plain.prepare (row.sampleRate, row.maximumBlock, processor.getLatencySamples());

        juce::AudioBuffer<float> buffer, expected;
        long samplesCompared = 0;

        for (int block = 0; samplesCompared < 250000; ++block)
        {
            // Parameter moves between blocks, as from the editor, some blocks apart.
            if (random.nextInt (4) == 0)
            {
                setParameter (processor.apvts, "bend", random.nextFloat() * 2.0f - 1.0f);
                setParameter (processor.apvts, "range", (float) random.nextInt ({ 1, 25 }));
                setParameter (processor.apvts, "fine", random.nextFloat() * 200.0f - 100.0f);
                setParameter (processor.apvts, "mix", random.nextFloat() * 100.0f);
                setParameter (processor.apvts, "smooth", random.nextFloat() * 100.0f);
            }

            // Wheel moves within blocks, as from a keyboard.
            juce::MidiBuffer midi;
            if (random.nextInt (3) == 0)
                midi.addEvent (pitchWheel (1 + random.nextInt (16), random.nextInt (128), random.nextInt (128)), 0);

            // Blocks of every length up to twice the prepared size, sometimes empty.
            const auto length = random.nextInt ((row.aligned ? row.maximumBlock : row.maximumBlock * 2) + 1);
            buffer.setSize (row.channels, length, false, false, true);
            for (int c = 0; c < row.channels; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            expected.makeCopyOf (buffer, true);

            processor.processBlock (buffer, midi);
            plain.process (expected, snapshotOf (processor.apvts));

            for (int c = 0; c < row.channels; ++c)
            {
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * (size_t) length), 0)
                    << "block " << block << ", channel " << c;
            }

            if (length > 0)
            {
                ASSERT_EQ (processor.currentShiftSemitones.load(), plain.lastShift) << "block " << block;
            }

            samplesCompared += length;
        }
    }
}
