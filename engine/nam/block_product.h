#pragma once

// The product kernel of the convolutional layers, built once per instruction set
// (kernel_set.h).
//
// A block is column-major: one column of `rows` values per frame. The kernel vectorises
// down a column (the output channels), broadcasts each input value, and keeps a few
// frames' sums in registers across the whole depth of every term, so a layer's taps, its
// bias, its input mixin and its activation cost one pass over the block.

#include <cstddef>
#include <vector>

#include "nam/kernel_set.h"

namespace nam::kernels
{
/** Weights are stored column by column, every column padded with zeros to the rows of
    whole vectors of any build: 4 or 8 rows for short columns, a multiple of 16 beyond, so
    the padding at most doubles a column of 4 or more rows. */
constexpr int padded_rows (int rows) { return rows <= 4 ? 4 : rows <= 8 ? 8 : (rows + 15) / 16 * 16; }

/** Appends the column-major `rows` x `depth` matrix at `source` to `packed`, padded.
    [loader thread] */
void append_packed (const float* source, int rows, int depth, std::vector<float>& packed);

/** One product of a sum: packed weights (depth columns of padded_rows(rows) floats) times
    `depth` rows of input, the input column of frame t starting at x + t * x_stride. */
struct ProductTerm
{
    const float* weights = nullptr;
    const float* x = nullptr;
    std::ptrdiff_t x_stride = 0;
    int depth = 0;
};

/** out(:, t) = residual(:, t) + f(scale * (sum over terms of W x(:, t)) + bias), for
    t < frames. Any of scale, bias (padded_rows(rows) floats each) and residual may be null;
    without a scale the sums start from the bias. `out` must not overlap an input. */
struct BlockProduct
{
    int rows = 0;
    int frames = 0;
    const float* scale = nullptr; // per row, a folded batch normalisation
    const float* bias = nullptr;
    const ProductTerm* terms = nullptr;
    int num_terms = 0;
    FusedActivation activation = FusedActivation::none;
    float slope = 0.0f; // of the leaky ReLU
    const float* residual = nullptr;
    std::ptrdiff_t residual_stride = 0;
    float* out = nullptr;
    std::ptrdiff_t out_stride = 0;
};

/** Computes the product with the given build, which the processor must run. Allocates
    nothing. [audio thread] */
void run (const BlockProduct& product, KernelSet kernels);
} // namespace nam::kernels
