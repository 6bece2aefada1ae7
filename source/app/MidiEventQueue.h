#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <semaphore.h>

/** Carries MIDI messages from a real-time thread (the JACK process callback)
    to one reading thread, in order. The writer takes no lock, allocates
    nothing and makes no system call but the semaphore post that wakes the
    reader; the storage is a fixed ring of bytes, each message a small header
    and its bytes. Only whole messages are carried, as a MIDI input device
    delivers them: a status byte with as many data bytes as it asks for, or
    a system-exclusive message from 0xf0 to 0xf7. A message that does not fit
    in what the reader has left free is dropped, and counted. */
class MidiEventQueue
{
public:
    static constexpr int defaultCapacity = 1 << 16;

    explicit MidiEventQueue (int capacityInBytes = defaultCapacity);
    ~MidiEventQueue();

    /** Writer: queues one message; false when it is not a whole message
        (running status, stray data bytes, a truncated message), or when it
        does not fit (then counted). */
    bool push (const juce::uint8* data, std::size_t size) noexcept;

    /** Whether the bytes make one whole message. */
    static bool isWholeMessage (const juce::uint8* data, std::size_t size) noexcept;

    /** Writer: wakes the reader once for what was pushed since the last call. */
    void notify() noexcept;

    /** Reader: waits until the writer has notified, at most the time given;
        false when the time ran out. */
    bool waitForMessages (int timeoutMilliseconds) noexcept;

    /** Reader: the next message, copied into `message` (which grows to
        fit, so only the reader allocates); false when none is queued. */
    bool pop (juce::MemoryBlock& message);

    /** Messages dropped because the queue was full. */
    std::size_t dropped() const noexcept { return droppedCount.load (std::memory_order_relaxed); }

private:
    using Header = juce::uint32;

    void write (const void* source, int numBytes, int& start1, int& size1, int& start2, int& size2) noexcept;
    void read (void* destination, int numBytes) noexcept;

    juce::AbstractFifo fifo;
    juce::HeapBlock<juce::uint8> storage;
    std::atomic<std::size_t> droppedCount { 0 };
    sem_t wake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiEventQueue)
};
