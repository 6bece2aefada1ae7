#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while an instance is
    alive. The test binary replaces the global allocation functions to do it. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
