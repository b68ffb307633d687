#pragma once

// The product kernel of the models that keep frames across the vector lanes: signals are
// stored row by row (each channel's frames consecutive), a vector holds consecutive frames
// of one row, and the weights are scalars broadcast over it. A group of output rows keeps
// its sums in registers across every input row of every term, so each input vector loaded
// feeds as many multiply-adds as the group has rows. Built once per instruction set
// (kernel_set.h), and run in the build the model chose.

#include <cstddef>

#include "nam/kernel_set.h"

namespace nam::kernels
{
/** One product of a sum: `depth` input rows (row d at x + d * x_stride, frame t at index t)
    times packed weights: input row d, output row o at weights[d * LaneProduct::weight_rows + o]. */
struct LaneTerm
{
    const float* x = nullptr;
    std::ptrdiff_t x_stride = 0;
    int depth = 0;
    const float* weights = nullptr;
};

/** Output row o, frame t (t < frames, a multiple of kLaneGrain; the frames past the block
    compute values nobody reads): f(bias[o] + sum over terms), plus the same row and frame of
    `residual` when that is not null, stored into out, or added to it when `accumulate`;
    added to `also` too when that is not null. Weights and bias hold lane_weight_rows(rows)
    rows, zero past `rows`. `out` and `also` must not overlap an input. */
struct LaneProduct
{
    int rows = 0;
    int frames = 0;
    int weight_rows = 0;
    const float* bias = nullptr;
    const LaneTerm* terms = nullptr;
    int num_terms = 0;
    FusedActivation activation = FusedActivation::none;
    float slope = 0.0f; // of the leaky ReLU
    float* out = nullptr;
    std::ptrdiff_t out_stride = 0;
    bool accumulate = false;
    const float* residual = nullptr;
    std::ptrdiff_t residual_stride = 0;
    float* also = nullptr;
    std::ptrdiff_t also_stride = 0;
};

/** Rows a packed weight column of a product of `rows` outputs holds for the build that run()
    takes for `kernels`: the row groups that build's kernel runs read up to here. */
int lane_weight_rows (int rows, KernelSet kernels);

/** Computes the product with the given build, which the processor must run. Allocates
    nothing. [audio thread] */
void run (const LaneProduct& product, KernelSet kernels);
} // namespace nam::kernels
