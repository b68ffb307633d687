#pragma once

/** Fills `count` bytes at `buffer` from the operating system's cryptographic random
    generator (the system-preferred generator on Windows, getrandom on Linux). Nonces come
    from here, never from a seeded generator. A count below 1 writes nothing.
    Throws std::runtime_error "The system random generator is unavailable." when the
    generator fails; the buffer's contents are then unspecified. [any thread] */
void fillRandomBytes (void* buffer, int count);
