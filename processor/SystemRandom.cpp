#include "SystemRandom.h"

#include <cstddef>
#include <stdexcept>

#if defined(_WIN32)
 #include <windows.h>
 #include <bcrypt.h>
#else
 #include <cerrno>
 #include <sys/random.h>
#endif

namespace
{
[[noreturn]] void throwUnavailable()
{
    throw std::runtime_error ("The system random generator is unavailable.");
}
} // namespace

void fillRandomBytes (void* buffer, int count)
{
    if (count <= 0)
        return;

    if (buffer == nullptr)
        throwUnavailable();

#if defined(_WIN32)
    if (! BCRYPT_SUCCESS (BCryptGenRandom (nullptr, static_cast<PUCHAR> (buffer), static_cast<ULONG> (count),
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throwUnavailable();
#else
    auto* next = static_cast<unsigned char*> (buffer);
    auto left = static_cast<std::size_t> (count);

    // getrandom may return fewer bytes than asked (large requests, or a signal arriving
    // mid-way), and EINTR before any byte: both just mean "ask again for the rest".
    while (left > 0)
    {
        const auto got = getrandom (next, left, 0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throwUnavailable();
        }

        if (got == 0)
            throwUnavailable(); // cannot happen for a working generator; never spin on it

        next += got;
        left -= static_cast<std::size_t> (got);
    }
#endif
}
