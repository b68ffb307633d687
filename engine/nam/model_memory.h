#pragma once

// One piece of zeroed memory for a model's working buffers (histories, block buffers),
// laid out once per SetMaxBufferSize. Why one piece: the first touch of each fresh 4 KiB
// page costs a page fault, and a load that allocates a few hundred separate buffers pays
// hundreds of them (measured here: about 10 ms of CPU per MiB in a virtual machine). A
// large piece is placed on a 2 MiB boundary and offered to the system as huge pages,
// which the system then supplies with one fault per 2 MiB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace nam
{
/** Zeroed floats, aligned to kAlignment bytes; move-only. Blocks of at least
    kHugePageThreshold bytes start on a 2 MiB boundary and are advised as huge pages where
    the system has them (Linux), and come as fresh pages, zero without being written;
    everywhere else this is a plain aligned allocation, zeroed as zero_cancellable zeroes.
    Construction throws std::bad_alloc when the memory cannot be had, nam::Cancelled when
    the loading thread is asked to stop while it zeroes. [loader thread] */
class ModelMemory
{
public:
    static constexpr std::size_t kAlignment = 64;
    static constexpr std::size_t kHugePageBytes = std::size_t { 2 } << 20;
    // Below this a huge page would mostly hold nothing; above it one fault for the whole
    // page costs less than the faults of the 4 KiB pages it replaces.
    static constexpr std::size_t kHugePageThreshold = std::size_t { 512 } << 10;

    ModelMemory() = default;
    explicit ModelMemory (std::size_t floats);

    ModelMemory (ModelMemory&& other) noexcept : pointer (std::move (other.pointer)), floats (std::exchange (other.floats, 0)) {}
    ModelMemory& operator= (ModelMemory&& other) noexcept
    {
        pointer = std::move (other.pointer);
        floats = std::exchange (other.floats, 0);
        return *this;
    }

    float* data() { return pointer.get(); }
    const float* data() const { return pointer.get(); }
    std::size_t size() const { return floats; }
    bool empty() const { return floats == 0; }

    /** Whether the block was placed for huge pages (not whether the system supplied them). */
    bool IsHugePageBlock() const { return pointer.get_deleter().huge; }

private:
    struct Release
    {
        Release() noexcept : bytes (0), huge (false) {}
        Release (std::size_t reserved, bool huge_pages) noexcept : bytes (reserved), huge (huge_pages) {}
        void operator() (float* memory) const noexcept;

        std::size_t bytes; // what was reserved (huge-page blocks only)
        bool huge;
    };

    std::unique_ptr<float, Release> pointer;
    std::size_t floats = 0;
};

/** Lays buffers out in one ModelMemory: Add each buffer's floats (each starts on a
    ModelMemory::kAlignment boundary) and keep the offsets, then allocate Total() floats
    and take each buffer at data() + offset. [loader thread] */
class MemoryLayout
{
public:
    /** Offset in floats of a new buffer of `floats` floats. Throws std::length_error when
        the total would not fit a std::size_t of bytes. */
    std::size_t Add (std::int64_t floats);

    std::size_t Total() const { return total; }

private:
    std::size_t total = 0;
};
} // namespace nam
