#pragma once

#include <cstddef>

namespace testsupport
{
/** Counts, on the calling thread and while an instance is alive, what the
    audio thread must never do: allocate memory, take a lock, or do I/O.
    The test binary interposes the C library's functions to see them:
    malloc and its relatives (operator new and the framework's HeapBlock end
    there), pthread mutex, rwlock and semaphore waits (std::mutex and the
    framework's CriticalSection end there), and file and stream I/O. */
class RealTimeMonitor
{
public:
    RealTimeMonitor();
    ~RealTimeMonitor();

    std::size_t allocations() const;
    std::size_t locks() const;
    std::size_t inputOutput() const;

    /** Under AddressSanitizer, which interposes the C library itself, only
        allocations are counted; the plain build counts all three. */
    static bool watchesLocksAndInputOutput();

    RealTimeMonitor (const RealTimeMonitor&) = delete;
    RealTimeMonitor& operator= (const RealTimeMonitor&) = delete;
};
} // namespace testsupport
