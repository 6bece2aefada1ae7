#include "app/MidiEventQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

// The queue that carries the app's JACK MIDI input from JACK's real-time
// thread to the thread that hands it on (the app with a JACK client playing
// into it is tested in tests/app; the writer's real-time safety in
// RealTimeTests).

namespace
{
using Bytes = std::vector<juce::uint8>;

Bytes sysex (size_t length)
{
    Bytes bytes (length, 0x11);
    bytes.front() = 0xf0;
    bytes.back() = 0xf7;
    return bytes;
}

std::vector<Bytes> drain (MidiEventQueue& queue)
{
    std::vector<Bytes> messages;
    juce::MemoryBlock message;

    while (queue.pop (message))
        messages.emplace_back (static_cast<const juce::uint8*> (message.getData()),
                               static_cast<const juce::uint8*> (message.getData()) + message.getSize());

    return messages;
}
} // namespace

TEST (MidiEventQueue, CarriesWholeMessagesInOrderAndRefusesTheRest)
{
    struct Row
    {
        const char* what;
        Bytes bytes;
        bool carried;
    };

    const Row rows[] = {
        { "a pitch-wheel message", { 0xe0, 0x7f, 0x7f }, true },
        { "on channel 16", { 0xef, 0x00, 0x40 }, true },
        { "a note on", { 0x90, 60, 100 }, true },
        { "a program change", { 0xc3, 5 }, true },
        { "a clock tick", { 0xf8 }, true },
        { "a system-exclusive message", sysex (300), true },
        { "nothing", {}, false },
        { "running status: data bytes alone", { 0x7f, 0x7f }, false },
        { "a pitch-wheel message cut short", { 0xe0, 0x7f }, false },
        { "a pitch-wheel message with a byte too many", { 0xe0, 0x7f, 0x7f, 0x00 }, false },
        { "a system-exclusive message without its end", { 0xf0, 0x01, 0x02 }, false },
    };

    MidiEventQueue queue;
    std::vector<Bytes> carried;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (queue.push (row.bytes.data(), row.bytes.size()), row.carried);

        if (row.carried)
            carried.push_back (row.bytes);
    }

    EXPECT_EQ (drain (queue), carried);
    EXPECT_EQ (queue.dropped(), 0u);
}

TEST (MidiEventQueue, KeepsEveryByteAcrossTheEndOfItsRing)
{
    // A ring of 61 bytes, which no record size divides: over the rounds,
    // headers and bytes are split at every place of the ring's end.
    MidiEventQueue queue (61);
    juce::Random random (7);

    for (int round = 0; round < 500; ++round)
    {
        std::vector<Bytes> sent;

        for (int i = 0; i < 3; ++i)
        {
            Bytes message = (round + i) % 4 == 0 ? sysex (static_cast<size_t> (2 + random.nextInt (8)))
                                                 : Bytes { static_cast<juce::uint8> (0xe0 | random.nextInt (16)),
                                                           static_cast<juce::uint8> (random.nextInt (128)),
                                                           static_cast<juce::uint8> (random.nextInt (128)) };
            if (queue.push (message.data(), message.size()))
                sent.push_back (message);
        }

        ASSERT_FALSE (sent.empty());
        ASSERT_EQ (drain (queue), sent) << "round " << round;
    }
}

TEST (MidiEventQueue, DropsAndCountsWhatDoesNotFitUntilTheReaderCatchesUp)
{
    // Room for nine wheel messages (7 bytes each with the header; the ring
    // keeps one byte free).
    MidiEventQueue queue (64);
    const Bytes wheel { 0xe0, 0x00, 0x40 };

    auto pushed = 0;
    for (int i = 0; i < 20; ++i)
        pushed += queue.push (wheel.data(), wheel.size()) ? 1 : 0;

    EXPECT_EQ (pushed, 9);
    EXPECT_EQ (queue.dropped(), 11u);

    const auto big = sysex (100);
    EXPECT_FALSE (queue.push (big.data(), big.size()));
    EXPECT_EQ (queue.dropped(), 12u);

    EXPECT_EQ (drain (queue), std::vector<Bytes> (9, wheel));
    EXPECT_TRUE (queue.push (wheel.data(), wheel.size()));
    EXPECT_EQ (drain (queue), std::vector<Bytes> (1, wheel));
}

TEST (MidiEventQueue, TheReaderWaitsUntilTheWriterNotifies)
{
    MidiEventQueue queue;
    const Bytes wheel { 0xe5, 0x10, 0x20 };

    // Nothing notified: the wait ends when its time is up.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (queue.waitForMessages (50));
    EXPECT_GE (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (45));

    // A writer on another thread wakes a reader that would wait a minute.
    std::thread writer ([&]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (20));
                            queue.push (wheel.data(), wheel.size());
                            queue.notify(); });
    EXPECT_TRUE (queue.waitForMessages (60000));
    writer.join();
    EXPECT_EQ (drain (queue), std::vector<Bytes> (1, wheel));
}
