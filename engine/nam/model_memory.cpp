#include "nam/model_memory.h"

#include "nam/dsp.h"

#include <limits>
#include <new>
#include <stdexcept>

#if defined(__linux__)
    #include <sys/mman.h>
#endif

namespace nam
{
namespace
{
std::size_t round_up (std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

//==============================================================================
// The platform's part: pages straight from the system, placed for huge pages. Fresh
// anonymous pages are zero, so nothing is written here; the first write faults them in.
#if defined(__linux__)
constexpr bool kHasHugePages = true;

void* reserve_huge_pages (std::size_t bytes)
{
    constexpr auto huge = ModelMemory::kHugePageBytes;
    // Map one huge page more than needed, then unmap what lies before the first 2 MiB
    // boundary and after the block, so the block covers whole, aligned huge pages.
    const std::size_t span = bytes + huge;
    void* raw = mmap (nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t> (raw);
    const auto start = (address + huge - 1) / huge * huge;
    const std::size_t head = start - address;
    const std::size_t tail = span - head - bytes;
    if (head > 0)
        munmap (raw, head);
    if (tail > 0)
        munmap (reinterpret_cast<void*> (start + bytes), tail);
    // Advice only: where the system has no huge page to give, the block gets 4 KiB pages.
    madvise (reinterpret_cast<void*> (start), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*> (start);
}

void release_huge_pages (void* memory, std::size_t bytes) noexcept { munmap (memory, bytes); }
#else
constexpr bool kHasHugePages = false;

void* reserve_huge_pages (std::size_t) { throw std::bad_alloc(); }
void release_huge_pages (void*, std::size_t) noexcept {}
#endif
} // namespace

//==============================================================================
ModelMemory::ModelMemory (std::size_t floats_)
{
    if (floats_ == 0)
        return;
    if (floats_ > std::numeric_limits<std::size_t>::max() / sizeof (float) - kHugePageBytes)
        throw std::bad_alloc();
    const std::size_t bytes = round_up (floats_ * sizeof (float), kAlignment);

    if (kHasHugePages && bytes >= kHugePageThreshold)
    {
        const std::size_t reserved = round_up (bytes, kHugePageBytes);
        pointer = std::unique_ptr<float, Release> (static_cast<float*> (reserve_huge_pages (reserved)), Release (reserved, true));
    }
    else
    {
        pointer = std::unique_ptr<float, Release> (static_cast<float*> (::operator new (bytes, std::align_val_t { kAlignment })),
                                                   Release());
        zero_cancellable (pointer.get(), static_cast<std::int64_t> (bytes / sizeof (float)));
    }
    floats = floats_;
}

void ModelMemory::Release::operator() (float* memory) const noexcept
{
    if (huge)
        release_huge_pages (memory, bytes);
    else
        ::operator delete (memory, std::align_val_t { kAlignment });
}

//==============================================================================
std::size_t MemoryLayout::Add (std::int64_t floats)
{
    constexpr std::size_t step = ModelMemory::kAlignment / sizeof (float);
    if (floats < 0 || static_cast<std::uint64_t> (floats) > std::numeric_limits<std::size_t>::max() / 8)
        throw std::length_error ("MemoryLayout: buffer too large");
    const std::size_t offset = total;
    const std::size_t added = round_up (static_cast<std::size_t> (floats), step);
    if (added > std::numeric_limits<std::size_t>::max() / 8 - total)
        throw std::length_error ("MemoryLayout: buffer too large");
    total += added;
    return offset;
}
} // namespace nam
