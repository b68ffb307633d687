#pragma once

// The storage of the models that keep frames across the vector lanes (the A2 WaveNet and
// the WaveNet with frames across the lanes): every signal is stored row by row (one row of
// consecutive frames per channel), its history in a FrameRing, and all of a model's rings
// and work rows in one block of memory that the model allocates when it is sized.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "nam/dsp.h"
#include "nam/model_memory.h"

namespace nam
{
/** Work rows and ring mirrors hold whole multiples of this many frames, so every pass of
    a kernel runs whole tiles of frames and never needs a scalar tail. */
inline constexpr int kFramePad = 16;

inline constexpr int padded_frames (int frames) { return (frames + kFramePad - 1) / kFramePad * kFramePad; }

/** The frames a lane kernel computes for a block of `frames`: whole vectors of the narrowest
    width (4), so a block of one frame costs one short vector, not a padded tile. */
inline constexpr int kLaneGrain = 4;

inline constexpr int kernel_frames (int frames) { return (frames + kLaneGrain - 1) / kLaneGrain * kLaneGrain; }

/** One allocation carved into pieces, each starting on a 64-byte boundary. Lay the pieces
    out once with a null block to learn the size (Take hands out null pointers then), then
    again over Allocate's memory. */
class FloatBlock
{
public:
    /** Forgets the memory and starts counting again. [loader thread] */
    void Measure()
    {
        base = nullptr;
        used = 0;
    }

    /** Allocates room for what the last layout took, zeroed, and starts handing it out
        from the beginning. A ModelMemory: a large block comes as fresh pages, in huge
        pages where the system has them, and nothing is written until the rings are
        placed; a stopping loader interrupts the zeroing of a small one (nam::Cancelled).
        [loader thread] */
    void Allocate()
    {
        memory = ModelMemory (static_cast<std::size_t> (std::max<std::int64_t> (used, 1)));
        base = memory.data();
        used = 0;
    }

    /** The next piece of `count` floats (null while measuring). */
    float* Take (std::int64_t count)
    {
        float* piece = base == nullptr ? nullptr : base + used;
        used += (count + kAlign - 1) / kAlign * kAlign;
        return piece;
    }

    /** Floats taken so far. */
    std::int64_t Used() const { return used; }

private:
    static constexpr std::int64_t kAlign = 16; // floats: 64 bytes

    ModelMemory memory;
    float* base = nullptr;
    std::int64_t used = 0;
};

/** The history of one signal of `channels` rows, stored row by row (planar) so a kernel
    reads a run of consecutive frames of one channel as one vector. Capacity is a power of
    two, so a position wraps with a mask; behind each row's capacity a mirror repeats the
    row's first frames, so a run that starts anywhere in the ring reads straight on. The
    memory belongs to the model (a FloatBlock). */
class FrameRing
{
public:
    /** Floats Place needs. */
    static std::int64_t FloatsFor (int channels, int lookback, int max_frames, int run_extra)
    {
        return std::int64_t { channels } * (CapacityFor (lookback, max_frames) + padded_frames (max_frames) + run_extra);
    }

    /** Silent history in `memory` (FloatsFor floats, null while a layout is measured) for
        blocks of up to max_frames frames: a run of the padded block size plus run_extra
        frames may be read from any start, reaching `lookback` frames before the block.
        [loader thread] */
    void Place (float* memory, int channels_, int lookback_, int max_frames, int run_extra)
    {
        channels = channels_;
        lookback = lookback_;
        capacity = static_cast<std::uint32_t> (CapacityFor (lookback, max_frames));
        mask = capacity - 1;
        stride = static_cast<std::size_t> (capacity + padded_frames (max_frames) + run_extra);
        storage = memory;
        if (storage != nullptr)
            zero_cancellable (storage, static_cast<std::int64_t> (stride) * channels);
        write = static_cast<std::uint32_t> (lookback);
    }

    /** Stores n frames (row c of `rows` at rows + c x row_stride) at the write position
        and refreshes the mirror copies of just the frames it overwrote. Does not advance.
        [audio thread] */
    void Write (const float* rows, std::ptrdiff_t row_stride, int n)
    {
        const auto count = static_cast<std::uint32_t> (n);
        const auto mirror = static_cast<std::uint32_t> (stride) - capacity;
        const std::uint32_t first = std::min (count, capacity - write);
        const std::uint32_t rest = count - first;
        for (int c = 0; c < channels; ++c)
        {
            const float* source = rows + c * row_stride;
            float* row = storage + static_cast<std::size_t> (c) * stride;
            std::copy_n (source, first, row + write);
            if (write < mirror)
                std::copy_n (source, std::min (first, mirror - write), row + capacity + write);
            if (rest > 0)
            {
                std::copy_n (source + first, rest, row);
                std::copy_n (source + first, std::min (rest, mirror), row + capacity);
            }
        }
    }

    /** Row 0 at the write position, the rows Stride() apart: a kernel may store up to the
        padded block size of frames there (the frames past the block hold values nobody
        reads and are overwritten by the next block), then Commit the block. */
    float* WriteRows() { return storage + write; }
    const float* WriteRows() const { return storage + write; }

    /** After n frames were stored in place at WriteRows: refreshes the mirror copies of the
        frames stored before the capacity, and moves frames stored past it to the start of
        their rows. Does not advance. [audio thread] */
    void Commit (int n)
    {
        const auto count = static_cast<std::uint32_t> (n);
        const auto mirror = static_cast<std::uint32_t> (stride) - capacity;
        const std::uint32_t first = std::min (count, capacity - write);
        const std::uint32_t rest = count - first;
        for (int c = 0; c < channels; ++c)
        {
            float* row = storage + static_cast<std::size_t> (c) * stride;
            if (write < mirror)
                std::copy_n (row + write, std::min (first, mirror - write), row + capacity + write);
            if (rest > 0)
                std::copy_n (row + capacity, rest, row);
        }
    }

    /** Stores one frame, row c's value at column[c], at the write position with its mirror
        copy: what storing it at WriteRows and committing one frame does. Does not advance.
        [audio thread] */
    void WriteFrame (const float* column)
    {
        const auto mirror = static_cast<std::uint32_t> (stride) - capacity;
        float* at = storage + write;
        const bool mirrored = write < mirror;
        for (int c = 0; c < channels; ++c)
        {
            at[static_cast<std::size_t> (c) * stride] = column[c];
            if (mirrored)
                at[static_cast<std::size_t> (c) * stride + capacity] = column[c];
        }
    }

    void Advance (int n) { write = (write + static_cast<std::uint32_t> (n)) & mask; }

    /** Index of the frame `back` frames before the write position; a run of up to the
        padded block size plus `lookback` frames may be read from there. */
    std::uint32_t Start (int back) const { return (write - static_cast<std::uint32_t> (back)) & mask; }

    const float* Row (int c) const { return storage + static_cast<std::size_t> (c) * stride; }

    /** Distance between two rows, in floats. */
    std::ptrdiff_t Stride() const { return static_cast<std::ptrdiff_t> (stride); }

    int Channels() const { return channels; }

    /** The most recent frame, one value per row. */
    void Snapshot (float* frame) const
    {
        const std::uint32_t last = (write - 1) & mask;
        for (int c = 0; c < channels; ++c)
            frame[c] = Row (c)[last];
    }

    /** Takes over other's history: the `lookback` frames before its write position (with
        their mirror copies), and the position. Frames from the write position on are
        written before any kept result reads them. False, changing nothing, when the two
        are not sized alike. [audio thread] */
    bool CopyFrom (const FrameRing& other)
    {
        if (other.stride != stride || other.capacity != capacity || other.channels != channels
            || other.lookback != lookback || storage == nullptr || other.storage == nullptr)
            return false;
        write = other.write;
        const auto length = static_cast<std::uint32_t> (lookback);
        const std::uint32_t first = (write - length) & mask;
        const std::uint32_t before_wrap = std::min (length, capacity - first);
        const auto mirror = static_cast<std::uint32_t> (stride) - capacity;
        for (int c = 0; c < channels; ++c)
        {
            const auto offset = static_cast<std::size_t> (c) * stride;
            const float* from = other.storage + offset;
            float* to = storage + offset;
            const auto copy_run = [&] (std::uint32_t start, std::uint32_t count)
            {
                std::copy_n (from + start, count, to + start);
                if (start < mirror)
                    std::copy_n (from + capacity + start, std::min (count, mirror - start), to + capacity + start);
            };
            copy_run (first, before_wrap);
            copy_run (0, length - before_wrap);
        }
        return true;
    }

    /** Every frame (mirror included) becomes `frame`; the write position returns to where
        a reset puts it. [loader thread] */
    void Fill (const float* frame)
    {
        for (int c = 0; c < channels; ++c)
        {
            throw_if_cancelled(); // a row may be a megabyte and more
            std::fill_n (storage + static_cast<std::size_t> (c) * stride, stride, frame[c]);
        }
        write = static_cast<std::uint32_t> (lookback);
    }

private:
    // Room for the look-back and a padded block, so frames stored in place past the block
    // never reach the look-back of the next one.
    static std::int64_t CapacityFor (int lookback, int max_frames)
    {
        std::int64_t capacity = 1;
        while (capacity < std::int64_t { padded_frames (max_frames) } + lookback)
            capacity <<= 1;
        return capacity;
    }

    float* storage = nullptr;
    std::size_t stride = 0;
    std::uint32_t capacity = 0;
    std::uint32_t mask = 0;
    std::uint32_t write = 0;
    int channels = 0;
    int lookback = 0;
};
} // namespace nam
