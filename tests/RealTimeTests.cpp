#include "app/MidiEventQueue.h"
#include "support/Processing.h"
#include "support/RealTimeMonitor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

using namespace testsupport;

TEST (RealTime, TheMonitorSeesWhatItLooksFor)
{
    // Without this the zeros below could come from a monitor that sees nothing.
    RealTimeMonitor monitor;

    auto vector = std::make_unique<std::vector<int>> (100);
    juce::HeapBlock<float> block (64);
    juce::AudioBuffer<float> buffer (2, 256);
    EXPECT_GE (monitor.allocations(), 3u);

    std::mutex mutex;
    {
        const std::scoped_lock lock (mutex);
    }
    juce::CriticalSection section;
    {
        const juce::ScopedLock lock (section);
    }
    const auto file = juce::File::createTempFile ("realtime");
    file.replaceWithText ("x");
    std::ofstream (file.getFullPathName().toStdString()) << "y" << std::flush;
    file.deleteFile();

    if (RealTimeMonitor::watchesLocksAndInputOutput())
    {
        EXPECT_GE (monitor.locks(), 2u);
        EXPECT_GE (monitor.inputOutput(), 2u);
    }
}

TEST (RealTime, ProcessBlockAllocatesLocksAndWritesNothing)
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
        juce::MidiBuffer wheelMoves;
        wheelMoves.addEvent (pitchWheel (1, 0x10, 0x70), 0);
        wheelMoves.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 0);
        wheelMoves.addEvent (juce::MidiMessage::createSysExMessage (longSysex, (int) sizeof (longSysex)), 0);
        wheelMoves.addEvent (pitchWheel (2, 0x00, 0x10), 0);
        juce::MidiBuffer otherMidi;
        otherMidi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
        otherMidi.addEvent (juce::MidiMessage::createSysExMessage (longSysex, (int) sizeof (longSysex)), 0);
        juce::MidiBuffer noMidi;
        juce::Random random (5);

        const auto fill = [&]
        {
            for (int c = 0; c < row.channels; ++c)
                for (int i = 0; i < row.blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);
        };

        {
            // The wheel moves Bend through the framework's parameter, which
            // notifies its listeners under the framework's own locks; nothing
            // else may happen.
            RealTimeMonitor monitor;
            for (int block = 0; block < 100; ++block)
            {
                fill();
                processor.processBlock (buffer, block % 7 == 0 ? wheelMoves : noMidi);
            }
            EXPECT_EQ (monitor.allocations(), 0u);
            EXPECT_EQ (monitor.inputOutput(), 0u);
        }
        {
            // Without wheel moves, not even the framework takes a lock, while
            // Bend glides; nor does a host's reset between blocks.
            RealTimeMonitor monitor;
            for (int block = 0; block < 100; ++block)
            {
                fill();
                processor.processBlock (buffer, block % 2 == 0 ? otherMidi : noMidi);

                if (block == 50)
                    processor.reset();
            }
            EXPECT_EQ (monitor.allocations(), 0u);
            EXPECT_EQ (monitor.locks(), 0u);
            EXPECT_EQ (monitor.inputOutput(), 0u);
            if (! RealTimeMonitor::watchesLocksAndInputOutput())
                std::cout << "(locks and I/O are counted in the plain build)\n";
        }
        {
            // Aligned with other tracks, switched on while playing (its dry
            // line starts afresh), with a block three times the announced
            // length, which is played in announced pieces.
            juce::AudioBuffer<float> longBlock (row.channels, row.blockSize * 3);
            longBlock.clear();
            processor.setAlignWithTracks (true);

            RealTimeMonitor monitor;
            for (int block = 0; block < 100; ++block)
            {
                fill();
                processor.processBlock (block % 10 == 5 ? longBlock : buffer, block % 2 == 0 ? otherMidi : noMidi);
            }
            EXPECT_EQ (monitor.allocations(), 0u);
            EXPECT_EQ (monitor.locks(), 0u);
            EXPECT_EQ (monitor.inputOutput(), 0u);
        }
        {
            // Tracking pitch, switched on and off while playing from another
            // thread (as the editor does), aligned and not, Bend moving (as
            // a host automates it), blocks of the announced length and three
            // times it: nothing allocated, locked or written, every sample
            // finite and normal.
            juce::AudioBuffer<float> longBlock (row.channels, row.blockSize * 3);
            std::size_t allocations = 0, locks = 0, inputOutput = 0;
            int badSamples = 0;

            // At least a second of audio, with some 40 moves and 14 switches.
            const auto blocks = std::max (300, static_cast<int> (row.sampleRate) / row.blockSize), every = blocks / 42;

            for (int block = 0; block < blocks; ++block)
            {
                if (block % every == 0)
                    std::thread ([&processor, move = block / every] {
                        setParameter (processor.apvts, "bend", std::sin (static_cast<float> (move)));

                        if (move % 3 == 0)
                        {
                            processor.setTrackPitch (move % 6 != 0);
                            processor.setAlignWithTracks (move % 9 == 0);
                        }
                    }).join();

                auto& audio = block % 10 == 5 ? longBlock : buffer;

                for (int c = 0; c < row.channels; ++c)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        audio.setSample (c, i, 0.5f * std::sin (0.03f * static_cast<float> (block * row.blockSize + i)) + 0.01f * (random.nextFloat() - 0.5f));

                {
                    RealTimeMonitor monitor;
                    processor.processBlock (audio, block % 2 == 0 ? otherMidi : noMidi);
                    allocations += monitor.allocations();
                    locks += monitor.locks();
                    inputOutput += monitor.inputOutput();
                }

                for (int c = 0; c < row.channels; ++c)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        if (! std::isfinite (audio.getSample (c, i)) || (audio.getSample (c, i) != 0.0f && std::abs (audio.getSample (c, i)) < std::numeric_limits<float>::min()))
                            ++badSamples;
            }

            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (locks, 0u);
            EXPECT_EQ (inputOutput, 0u);
            EXPECT_EQ (badSamples, 0);
        }
    }
}

TEST (RealTime, JackMidiQueueWriterAllocatesLocksAndWritesNothing)
{
    // What the app's JACK process callback does with each cycle's events:
    // queue them and wake the reader, which takes them meanwhile on its own
    // thread, waiting for the writer as the app's does.
    MidiEventQueue queue;
    std::atomic<bool> done { false };
    std::atomic<size_t> received { 0 };

    std::thread reader ([&]
                        {
                            juce::MemoryBlock message;
                            while (! done.load())
                            {
                                queue.waitForMessages (10);
                                while (queue.pop (message))
                                    ++received;
                            }
                            while (queue.pop (message))
                                ++received; });

    const juce::uint8 wheel[] = { 0xe0, 0x10, 0x70 };
    const juce::uint8 longSysex[] = { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xf7 };
    const juce::uint8 runningStatus[] = { 0x10, 0x70 };
    size_t pushed = 0;

    {
        RealTimeMonitor monitor;
        for (int cycle = 0; cycle < 2000; ++cycle)
        {
            for (int event = 0; event < 4; ++event)
                pushed += queue.push (wheel, sizeof (wheel)) ? 1u : 0u;

            pushed += queue.push (longSysex, sizeof (longSysex)) ? 1u : 0u;
            queue.push (runningStatus, sizeof (runningStatus));
            queue.notify();
        }
        EXPECT_EQ (monitor.allocations(), 0u);
        EXPECT_EQ (monitor.locks(), 0u);
        EXPECT_EQ (monitor.inputOutput(), 0u);
    }

    done = true;
    reader.join();
    EXPECT_EQ (received.load(), pushed);
    EXPECT_EQ (pushed + queue.dropped(), 2000u * 5u);
}
