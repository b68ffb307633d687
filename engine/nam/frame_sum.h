#pragma once

// One frame of a lane product, for the WaveNet with frames across the lanes when a block is
// shorter than the narrowest vector of frames. The frame's output rows go down the vector and
// are kept in a contiguous column, so a layer hands its result to the next product without
// scattering it over the rows of a block. Each row adds the same products in the same order
// as the lane product's tiles, so the results are the same to the bit. Built once per
// instruction set (kernel_set.h) like the lane product.

#include "nam/lane_product.h"

namespace nam::kernels
{
/** Columns that a frame sum reads or writes hold whole vectors: a column of `rows` values
    may be read, and one that is written may be overwritten, up to the next multiple of this
    many floats (values nobody reads). The packed weights need as many floats behind their
    last column. */
inline constexpr int kFrameColumnPad = 16;

inline constexpr int frame_column_floats (int rows) { return (rows + kFrameColumnPad - 1) / kFrameColumnPad * kFrameColumnPad; }

/** Output row o of one frame: y = f(start[o] + sum over terms), where a term's input row d is
    the single value x[d * x_stride] and its weights are packed as for LaneProduct; then
    also[o] += y when `also` is not null, and out[o] = y + add[o] (add may be out) or y.
    A null `start` starts from zero. `start`, `add`, `also` and `out` are contiguous columns;
    `out` and `also` must not overlap an input of a term. */
struct FrameSum
{
    int rows = 0;
    int weight_rows = 0;
    const float* start = nullptr;
    const LaneTerm* terms = nullptr;
    int num_terms = 0;
    FusedActivation activation = FusedActivation::none;
    float slope = 0.0f; // of the leaky ReLU
    float* also = nullptr;
    const float* add = nullptr;
    float* out = nullptr;
};

/** Computes the sum with the given build, which the processor must run. Allocates nothing.
    [audio thread] */
void run (const FrameSum& sum, KernelSet kernels);

/** Computes `count` independent sums of one shape with their chains of multiply-adds side by
    side: each has the first one's rows, weight_rows, number of terms and term depths, and
    none has an activation, `also` or `add`. Allocates nothing. [audio thread] */
void run_side_by_side (const FrameSum* sums, int count, KernelSet kernels);
} // namespace nam::kernels
