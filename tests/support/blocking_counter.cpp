#include "blocking_counter.h"

// The test program defines the blocking functions of the C library itself, so every caller
// in the program, JUCE's critical sections and std::mutex included, reaches these first.
// Each counts and forwards to the C library's own function: the mutex and read-write lock
// functions through the library's internal names, which work before any constructor has run;
// the rest through dlsym, looked up on first use. Sanitizer runtimes intercept the same
// functions to do their own work, so under a sanitizer nothing here is defined.

#include <cstdlib>

namespace
{
thread_local int activeCounters = 0;
thread_local std::size_t blockingCalls = 0;
thread_local std::size_t tryLocks = 0;

inline void noteBlockingCall() noexcept
{
    if (activeCounters > 0)
        ++blockingCalls;
}

inline void noteTryLock() noexcept
{
    if (activeCounters > 0)
        ++tryLocks;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  #define VANTOR2_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
  #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    #define VANTOR2_SANITIZER_RUNTIME 1
  #endif
#endif

namespace vantor::test
{
BlockingCallCounter::BlockingCallCounter() : start (blockingCalls), startTries (tryLocks) { ++activeCounters; }
BlockingCallCounter::~BlockingCallCounter() { --activeCounters; }
std::size_t BlockingCallCounter::count() const { return blockingCalls - start; }
std::size_t BlockingCallCounter::tries() const { return tryLocks - startTries; }

bool BlockingCallCounter::available()
{
#if VANTOR2_SANITIZER_RUNTIME
    return false;
#else
    return true;
#endif
}
} // namespace vantor::test

#if ! VANTOR2_SANITIZER_RUNTIME

  #include <dlfcn.h>
  #include <pthread.h>
  #include <sched.h>
  #include <semaphore.h>
  #include <time.h>
  #include <unistd.h>

extern "C"
{
// The C library's own entry points under their internal names.
int __pthread_mutex_lock (pthread_mutex_t*);
int __pthread_mutex_trylock (pthread_mutex_t*);
int __pthread_rwlock_rdlock (pthread_rwlock_t*);
int __pthread_rwlock_wrlock (pthread_rwlock_t*);
int __sched_yield();
int __nanosleep (const struct timespec*, struct timespec*);
}
// Those four exist only as old versions of the symbol, which a program must name.
__asm__ (".symver __pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver __pthread_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__ (".symver __pthread_rwlock_rdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver __pthread_rwlock_wrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

namespace
{
/** The next definition of `name` after this program's: the C library's. */
template <typename Function>
Function next (Function& cache, const char* name)
{
    if (cache == nullptr)
        cache = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    if (cache == nullptr)
        std::abort();
    return cache;
}

int (*realTimedLock) (pthread_mutex_t*, const struct timespec*) = nullptr;
int (*realClockLock) (pthread_mutex_t*, clockid_t, const struct timespec*) = nullptr;
int (*realCondWait) (pthread_cond_t*, pthread_mutex_t*) = nullptr;
int (*realCondTimedWait) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
int (*realCondClockWait) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) = nullptr;
int (*realSemWait) (sem_t*) = nullptr;
int (*realSemTimedWait) (sem_t*, const struct timespec*) = nullptr;
int (*realJoin) (pthread_t, void**) = nullptr;
int (*realClockNanosleep) (clockid_t, int, const struct timespec*, struct timespec*) = nullptr;
int (*realUsleep) (useconds_t) = nullptr;
unsigned (*realSleep) (unsigned) = nullptr;
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    noteBlockingCall();
    return __pthread_mutex_lock (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    noteTryLock();
    return __pthread_mutex_trylock (m);
}

int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* until)
{
    noteBlockingCall();
    return next (realTimedLock, "pthread_mutex_timedlock") (m, until);
}

int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t clock, const struct timespec* until)
{
    noteBlockingCall();
    return next (realClockLock, "pthread_mutex_clocklock") (m, clock, until);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    noteBlockingCall();
    return __pthread_rwlock_rdlock (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    noteBlockingCall();
    return __pthread_rwlock_wrlock (lock);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    noteBlockingCall();
    return next (realCondWait, "pthread_cond_wait") (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* until)
{
    noteBlockingCall();
    return next (realCondTimedWait, "pthread_cond_timedwait") (c, m, until);
}

int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* until)
{
    noteBlockingCall();
    return next (realCondClockWait, "pthread_cond_clockwait") (c, m, clock, until);
}

int sem_wait (sem_t* s)
{
    noteBlockingCall();
    return next (realSemWait, "sem_wait") (s);
}

int sem_timedwait (sem_t* s, const struct timespec* until)
{
    noteBlockingCall();
    return next (realSemTimedWait, "sem_timedwait") (s, until);
}

int pthread_join (pthread_t thread, void** result)
{
    noteBlockingCall();
    return next (realJoin, "pthread_join") (thread, result);
}

int nanosleep (const struct timespec* duration, struct timespec* left)
{
    noteBlockingCall();
    return __nanosleep (duration, left);
}

int clock_nanosleep (clockid_t clock, int flags, const struct timespec* duration, struct timespec* left)
{
    noteBlockingCall();
    return next (realClockNanosleep, "clock_nanosleep") (clock, flags, duration, left);
}

int usleep (useconds_t microseconds)
{
    noteBlockingCall();
    return next (realUsleep, "usleep") (microseconds);
}

unsigned sleep (unsigned seconds)
{
    noteBlockingCall();
    return next (realSleep, "sleep") (seconds);
}

int sched_yield()
{
    noteBlockingCall();
    return __sched_yield();
}
}

#endif
