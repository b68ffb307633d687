/*
 * Wraps the crypto library's XChaCha20-Poly1305 detached encryption and its zeroing. lock and
 * unlock first require equal input and output lengths, then start the library once, then call the
 * detached primitive. On failure they zero their outputs before throwing or returning false.
 * SecretBuffer keeps a used size within an allocated capacity, and release, growth in reserve,
 * move assignment and the destructor all wipe the storage before dropping it.
 */
#include "Aead.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vantor::aead
{
namespace
{
// Spans of these fixed lengths reach the library as bare pointers, so the header's sizes must
// equal the library's; a mismatch stops the build.
static_assert (crypto_aead_xchacha20poly1305_ietf_KEYBYTES == keyBytes);
static_assert (crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == nonceBytes);
static_assert (crypto_aead_xchacha20poly1305_ietf_ABYTES == tagBytes);

void ensureLibraryReady()
{
    // sodium_init is safe to call from several threads, but once is enough: a static
    // local is initialised exactly once. 0 means ready, 1 already ready, -1 failure.
    static const int state = sodium_init();
    if (state < 0)
        throw std::runtime_error ("The encryption library could not start.");
}

// Called before the library starts or any output is written, so a length mismatch leaves the
// outputs untouched.
void checkSameLength (std::size_t a, std::size_t b)
{
    if (a != b)
        throw std::invalid_argument ("aead: input and output lengths differ");
}
} // namespace

void lock (std::span<std::uint8_t> cipher, std::span<std::uint8_t, tagBytes> tag, const Key& key,
           std::span<const std::uint8_t, nonceBytes> nonce, std::span<const std::uint8_t> associated,
           std::span<const std::uint8_t> plain)
{
    checkSameLength (cipher.size(), plain.size());
    ensureLibraryReady();

    unsigned long long tagLength = 0;
    const int result = crypto_aead_xchacha20poly1305_ietf_encrypt_detached (
        cipher.data(), tag.data(), &tagLength, plain.data(), plain.size(), associated.data(), associated.size(),
        nullptr, nonce.data(), key.data());

    // The library reports how many tag bytes it wrote; anything but tagBytes counts as a failure,
    // just like a nonzero result.
    if (result != 0 || tagLength != tagBytes)
    {
        wipe (cipher.data(), cipher.size());
        wipe (tag.data(), tag.size());
        throw std::runtime_error ("The encryption library failed.");
    }
}

bool unlock (std::span<std::uint8_t> plain, std::span<const std::uint8_t, tagBytes> tag, const Key& key,
             std::span<const std::uint8_t, nonceBytes> nonce, std::span<const std::uint8_t> associated,
             std::span<const std::uint8_t> cipher)
{
    checkSameLength (plain.size(), cipher.size());
    ensureLibraryReady();

    const int result = crypto_aead_xchacha20poly1305_ietf_decrypt_detached (
        plain.data(), nullptr, cipher.data(), cipher.size(), tag.data(), associated.data(), associated.size(),
        nonce.data(), key.data());

    // A nonzero result means the tag did not authenticate the ciphertext together with the
    // associated data.
    if (result != 0)
    {
        wipe (plain.data(), plain.size());
        return false;
    }
    return true;
}

void wipe (void* data, std::size_t size) noexcept
{
    // Null or empty ranges are skipped, so releasing a SecretBuffer that never allocated (null
    // storage, capacity 0) does nothing.
    if (data != nullptr && size > 0)
        sodium_memzero (data, size);
}

//==============================================================================
SecretBuffer::SecretBuffer (SecretBuffer&& other) noexcept
    : storage (std::move (other.storage)), used (std::exchange (other.used, 0)), allocated (std::exchange (other.allocated, 0))
{
}

SecretBuffer& SecretBuffer::operator= (SecretBuffer&& other) noexcept
{
    // Without this check, a self-move would release its own storage and then take the emptied
    // pointer.
    if (this != &other)
    {
        release();
        storage = std::move (other.storage);
        used = std::exchange (other.used, 0);
        allocated = std::exchange (other.allocated, 0);
    }
    return *this;
}

void SecretBuffer::reserve (std::size_t minimumCapacity)
{
    // Capacity never shrinks.
    if (minimumCapacity <= allocated)
        return;

    // Only the used bytes are copied, and the rest stays zero. The old storage is then wiped in
    // full by release.
    auto larger = std::make_unique<std::uint8_t[]> (minimumCapacity); // zero-initialised
    if (used > 0)
        std::memcpy (larger.get(), storage.get(), used);

    const auto keep = used;
    release();
    storage = std::move (larger);
    used = keep;
    allocated = minimumCapacity;
}

void SecretBuffer::setSize (std::size_t newSize) noexcept
{
    // Clamps rather than grows: with capacity 64, setSize (100) gives size 64.
    used = std::min (newSize, allocated);
}

void SecretBuffer::append (const void* source, std::size_t count)
{
    if (count == 0)
        return;

    // Comparing against the free space avoids computing used + count. With used 10, capacity 16
    // and count 10, this reserves max (20, 32) = 32.
    if (count > allocated - used)
        reserve (std::max (used + count, allocated * 2));

    std::memcpy (storage.get() + used, source, count);
    used += count;
}

void SecretBuffer::release() noexcept
{
    // The whole allocation is wiped, not only the used part, since spare capacity may hold bytes
    // written before setSize.
    wipe (storage.get(), allocated);
    storage.reset();
    used = 0;
    allocated = 0;
}
} // namespace vantor::aead
