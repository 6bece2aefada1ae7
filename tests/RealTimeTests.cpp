#include "AllocationCounter.h"
#include "AudioTestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_audio;

TEST (RealTime, TheCounterSeesAllocations)
{
    // Without this the zero below could mean a counter that counts nothing.
    AllocationCounter counter;
    auto vector = std::make_unique<std::vector<int>> (100);
    juce::HeapBlock<float> block (64);
    juce::AudioBuffer<float> buffer (2, 256);
    EXPECT_GE (counter.count(), 3u);
}

TEST (RealTime, ProcessBlockAllocatesNothingAfterPrepare)
{
    struct Row
    {
        double sampleRate;
        int blockSize, channels;
    };

    const Row rows[] = { { 48000.0, 512, 2 }, { 44100.0, 64, 1 }, { 96000.0, 1, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.sampleRate) + " Hz, block " + juce::String (row.blockSize));
        ZelbrinAudioProcessor processor;
        prepare (processor, row.sampleRate, row.blockSize, row.channels);

        // Everything the host owns is made before the measurement starts.
        juce::AudioBuffer<float> buffer (row.channels, row.blockSize);
        const juce::uint8 longSysex[] = { 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
        juce::MidiBuffer midi;
        midi.addEvent (pitchWheel (1, 0x10, 0x70), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 0);
        midi.addEvent (juce::MidiMessage::createSysExMessage (longSysex, (int) sizeof (longSysex)), 0);
        midi.addEvent (pitchWheel (2, 0x00, 0x10), 0);
        juce::MidiBuffer noMidi;
        juce::Random random (5);

        AllocationCounter counter;

        for (int block = 0; block < 200; ++block)
        {
            for (int c = 0; c < row.channels; ++c)
                for (int i = 0; i < row.blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);

            processor.processBlock (buffer, block % 7 == 0 ? midi : noMidi);
        }

        EXPECT_EQ (counter.count(), 0u);
    }
}
