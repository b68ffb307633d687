#pragma once

// Unsigned integers read from a file's bytes in the byte order its format stores them, for the
// readers that check a file's structure before a library sees it. The caller has checked that
// the bytes are there.

#include <cstdint>

namespace vantor::bytes
{
inline std::uint32_t littleEndian32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}

inline std::uint64_t littleEndian64 (const std::uint8_t* p) noexcept { return littleEndian32 (p) | (std::uint64_t) littleEndian32 (p + 4) << 32; }

inline std::uint32_t bigEndian32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[3] | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[0] << 24;
}
} // namespace vantor::bytes
