#pragma once

#include <cstddef>

namespace vantor::test
{
/** Counts heap allocations made by the current thread while it is alive.

    The test program replaces the global operator new; only threads that hold a
    live AllocationCounter count, so allocations on other threads (a loader, the
    test framework) never show up. Scopes nest. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations made by this thread since this counter was created. */
    std::size_t count() const;

private:
    std::size_t start;
};
} // namespace vantor::test
