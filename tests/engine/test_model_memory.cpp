/*
 * Tests nam::ModelMemory and nam::MemoryLayout. Blocks of several sizes must come back zeroed,
 * aligned to kAlignment, fully writable and movable. A block that IsHugePageBlock reports must
 * also sit on a kHugePageBytes boundary. Add must place each buffer at an aligned float offset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "nam/model_memory.h"

namespace
{
// Turns the pointer into an integer so the alignment checks can take a remainder.
std::uintptr_t AddressOf (const float* p) { return reinterpret_cast<std::uintptr_t> (p); }

TEST (ModelMemory, ZeroedAlignedAndMovable)
{
    // Below the huge-page threshold, at it, and a block that spans two huge pages.
    const std::size_t sizes[] = { 1, 1000, nam::ModelMemory::kHugePageThreshold / sizeof (float),
                                  (nam::ModelMemory::kHugePageBytes + 12345) / sizeof (float) };
    for (const auto floats : sizes)
    {
        SCOPED_TRACE (floats);
        nam::ModelMemory memory (floats);
        ASSERT_EQ (memory.size(), floats);
        ASSERT_NE (memory.data(), nullptr);
        EXPECT_EQ (AddressOf (memory.data()) % nam::ModelMemory::kAlignment, 0u);
        // Only huge-page blocks are checked against the huge-page boundary.
        if (memory.IsHugePageBlock())
        {
            EXPECT_EQ (AddressOf (memory.data()) % nam::ModelMemory::kHugePageBytes, 0u);
        }
        EXPECT_TRUE (std::all_of (memory.data(), memory.data() + floats, [] (float v) { return v == 0.0f; }));
        std::fill_n (memory.data(), floats, 1.0f); // every float is writable

        const float* where = memory.data();
        // The move must hand over the same pointer and size, and leave the source empty.
        nam::ModelMemory moved (std::move (memory));
        EXPECT_EQ (moved.data(), where);
        EXPECT_EQ (moved.size(), floats);
        EXPECT_TRUE (memory.empty());
        EXPECT_EQ (moved.data()[floats - 1], 1.0f);
    }
    EXPECT_TRUE (nam::ModelMemory (0).empty());
}

TEST (MemoryLayout, BuffersStartOnTheAlignment)
{
    nam::MemoryLayout layout;
    EXPECT_EQ (layout.Add (3), 0u);
    // Worked: Add(3) ends at float 3 and rounds up to 16, the next 64-byte boundary; a zero-float
    // buffer takes no space, so Add(17) also starts at 16.
    EXPECT_EQ (layout.Add (0), 16u); // 64 bytes after the start
    EXPECT_EQ (layout.Add (17), 16u);
    // Add(17) ended at 33, which rounds up to 48; 48 plus 16 ends at 64, which is the Total.
    EXPECT_EQ (layout.Add (16), 48u);
    EXPECT_EQ (layout.Total(), 64u);
    EXPECT_THROW (layout.Add (-1), std::length_error);
}
} // namespace
