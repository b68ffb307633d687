#pragma once

#include <cstddef>

namespace vantor::test
{
/** Counts the calls the current thread makes, while it is alive, that can block it: taking a
    mutex or a read-write lock, waiting on a condition variable or a semaphore, joining a
    thread, sleeping and yielding; and, apart, the attempts to take a mutex, which return at
    once whether they get it or not.

    The test program replaces those pthread and libc functions with thin forwarders that
    count; only threads that hold a live BlockingCallCounter count, so other threads never
    show up. Scopes nest. Under a sanitizer, which owns those functions itself, nothing is
    counted: see available(). Calls made straight to the kernel (futex waits of
    std::atomic::wait) are not seen. */
class BlockingCallCounter
{
public:
    BlockingCallCounter();
    ~BlockingCallCounter();

    BlockingCallCounter (const BlockingCallCounter&) = delete;
    BlockingCallCounter& operator= (const BlockingCallCounter&) = delete;

    /** Blocking calls made by this thread since this counter was created. */
    std::size_t count() const;

    /** Attempts to take a mutex (pthread_mutex_trylock) since this counter was created. */
    std::size_t tries() const;

    /** Whether this build counts at all (false under a sanitizer). */
    static bool available();

private:
    std::size_t start, startTries;
};
} // namespace vantor::test
