/*
 * Turns a ring of bytes into a message queue: push commits a length header and the message in one
 * step, notify posts a semaphore, and the reader wakes in waitForMessages and calls pop until it
 * returns false. Posts are not matched to messages, since one may cover several or none, so a
 * successful wait does not promise that pop finds anything.
 */
#include "MidiEventQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cerrno>
#include <cstring>
#include <ctime>

MidiEventQueue::MidiEventQueue (int capacityInBytes)
    : fifo (capacityInBytes)
    , storage (static_cast<size_t> (capacityInBytes))
{
    // Starts at zero, so the first wait blocks until a notify; the middle 0 keeps the semaphore
    // within this process.
    sem_init (&wake, 0, 0);
}

MidiEventQueue::~MidiEventQueue()
{
    sem_destroy (&wake);
}

bool MidiEventQueue::isWholeMessage (const juce::uint8* data, std::size_t size) noexcept
{
    if (size == 0 || data[0] < 0x80)
        return false;

    if (data[0] == 0xf0)
        return size >= 2 && data[size - 1] == 0xf7;

    // A note-on, 0x90, needs exactly 3 bytes, so 0x90 0x3c alone is refused.
    return size == static_cast<std::size_t> (juce::MidiMessage::getMessageLengthFromFirstByte (data[0]));
}

bool MidiEventQueue::push (const juce::uint8* data, std::size_t size) noexcept
{
    if (! isWholeMessage (data, size))
        return false;

    const auto total = static_cast<std::size_t> (sizeof (Header)) + size;

    // Tested before prepareToWrite, which would otherwise shorten the regions to the free space
    // and cut the message.
    if (total > static_cast<std::size_t> (fifo.getFreeSpace()))
    {
        droppedCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (static_cast<int> (total), start1, size1, start2, size2);

    const auto header = static_cast<Header> (size);
    // Each write advances the regions for the next: with size1 at 2, the 4-byte header splits 2
    // and 2, and the message follows at start2 + 2.
    write (&header, sizeof (header), start1, size1, start2, size2);
    write (data, static_cast<int> (size), start1, size1, start2, size2);

    // Header and bytes become visible to the reader together.
    fifo.finishedWrite (static_cast<int> (total));
    return true;
}

void MidiEventQueue::notify() noexcept
{
    sem_post (&wake);
}

bool MidiEventQueue::waitForMessages (int timeoutMilliseconds) noexcept
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long> (timeoutMilliseconds % 1000) * 1000000L;

    // Carries into seconds, as tv_nsec must stay below one second: 700 ms on the clock plus 500 ms
    // becomes 1 s and 200 ms.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    while (sem_clockwait (&wake, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return false;

    return true;
}

bool MidiEventQueue::pop (juce::MemoryBlock& message)
{
    // The writer commits a header and its bytes at once, so a header that is
    // there has its bytes there too.
    if (fifo.getNumReady() < static_cast<int> (sizeof (Header)))
        return false;

    Header size = 0;
    // Consumes the header, leaving the read position at the message's first byte.
    read (&size, sizeof (size));
    message.setSize (size);
    read (message.getData(), static_cast<int> (size));
    return true;
}

// Copies into the two free regions the fifo gave, filling the first before
// the second; the regions shrink by what was written.
void MidiEventQueue::write (const void* source, int numBytes, int& start1, int& size1, int& start2, int& size2) noexcept
{
    auto* from = static_cast<const juce::uint8*> (source);
    const auto first = juce::jmin (numBytes, size1);
    std::memcpy (storage + start1, from, static_cast<size_t> (first));
    start1 += first;
    size1 -= first;

    const auto second = numBytes - first;
    std::memcpy (storage + start2, from + first, static_cast<size_t> (second));
    start2 += second;
    size2 -= second;
}

void MidiEventQueue::read (void* destination, int numBytes) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (numBytes, start1, size1, start2, size2);

    auto* to = static_cast<juce::uint8*> (destination);
    std::memcpy (to, storage + start1, static_cast<size_t> (size1));
    std::memcpy (to + size1, storage + start2, static_cast<size_t> (size2));
    fifo.finishedRead (size1 + size2);
}
