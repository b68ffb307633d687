#pragma once

// The one door to the crypto library: XChaCha20-Poly1305 authenticated encryption with the
// tag kept apart from the ciphertext, and zeroing of secrets. Every call's result is
// checked here, so callers never see a half-done operation reported as success.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vantor::aead
{
inline constexpr std::size_t keyBytes = 32;
inline constexpr std::size_t nonceBytes = 24;
inline constexpr std::size_t tagBytes = 16;

using Key = std::array<std::uint8_t, keyBytes>;

/** Encrypts `plain` into `cipher` (same length; they may be the same buffer) and writes the
    tag that authenticates the ciphertext together with `associated`, which is not
    encrypted. Never reuse a nonce with the same key. Throws std::runtime_error when the
    library fails, with `cipher` and `tag` zeroed. [any thread] */
void lock (std::span<std::uint8_t> cipher, std::span<std::uint8_t, tagBytes> tag, const Key& key,
           std::span<const std::uint8_t, nonceBytes> nonce, std::span<const std::uint8_t> associated,
           std::span<const std::uint8_t> plain);

/** Decrypts `cipher` into `plain` (same length; they may be the same buffer) when `tag`
    authenticates it together with `associated`. Returns false when it does not, with
    `plain` zeroed: nothing of an unauthenticated message is ever released. [any thread] */
[[nodiscard]] bool unlock (std::span<std::uint8_t> plain, std::span<const std::uint8_t, tagBytes> tag,
                           const Key& key, std::span<const std::uint8_t, nonceBytes> nonce,
                           std::span<const std::uint8_t> associated, std::span<const std::uint8_t> cipher);

/** Overwrites the bytes with zeros in a way the compiler may not drop. [any thread] */
void wipe (void* data, std::size_t size) noexcept;

/** A growable byte buffer for plaintext that is zeroed before its storage is freed, and
    also before it moves to larger storage, so no stale copy is left on the heap the way
    std::vector or std::string growth would leave one. Move-only. */
class SecretBuffer
{
public:
    SecretBuffer() = default;
    ~SecretBuffer() { release(); }

    SecretBuffer (SecretBuffer&& other) noexcept;
    SecretBuffer& operator= (SecretBuffer&& other) noexcept;
    SecretBuffer (const SecretBuffer&) = delete;
    SecretBuffer& operator= (const SecretBuffer&) = delete;

    std::uint8_t* data() noexcept { return storage.get(); }
    const std::uint8_t* data() const noexcept { return storage.get(); }
    std::size_t size() const noexcept { return used; }
    std::size_t capacity() const noexcept { return allocated; }
    std::span<const std::uint8_t> bytes() const noexcept { return { storage.get(), used }; }

    /** Makes room for at least `minimumCapacity` bytes; the contents stay. */
    void reserve (std::size_t minimumCapacity);

    /** Sets the size to `newSize` bytes, which must not exceed the capacity; bytes beyond
        the old size keep what was written into the spare capacity (zero otherwise). */
    void setSize (std::size_t newSize) noexcept;

    /** Appends bytes, growing geometrically. */
    void append (const void* source, std::size_t count);

    /** Zeroes the contents and frees the storage. */
    void release() noexcept;

private:
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t used = 0;
    std::size_t allocated = 0;
};
} // namespace vantor::aead
