#pragma once

// The product kernel of the convolutional layers, built three times (SSE2, AVX2 with FMA,
// AVX-512) and chosen at run time, so that the portable library runs every layer at the
// full width of the processor it finds.
//
// A block is column-major: one column of `rows` values per frame. The kernel vectorises
// down a column (the output channels), broadcasts each input value, and keeps a few
// frames' sums in registers across the whole depth of every term, so a layer's taps, its
// bias, its input mixin and its activation cost one pass over the block.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "nam/activations.h"

namespace nam::kernels
{
/** The builds of the kernels, narrowest first: SSE2 (any x86-64, or plain loops on other
    compilers and processors), AVX2 with FMA, AVX-512 (F and VL). */
enum class KernelSet
{
    portable,
    avx2,
    avx512,
};

/** The widest build this processor and compiler run. [any thread] */
KernelSet widest_available();

/** The build's name, for test and benchmark labels: "portable", "avx2" or "avx512". */
constexpr const char* name_of (KernelSet kernels)
{
    switch (kernels)
    {
        case KernelSet::portable: return "portable";
        case KernelSet::avx2: return "avx2";
        case KernelSet::avx512: return "avx512";
    }
    return "?";
}

/** For tests and benchmarks: layers built afterwards use at most `widest`, even where the
    processor offers more. [any thread] */
void set_widest_allowed (KernelSet widest);

/** The build a layer made now uses: the widest available within the allowed. Layers
    choose once, when they are sized, so a model never mixes builds. [any thread] */
KernelSet chosen();

/** An activation applied to the sums in registers, before they are stored. Each gives
    the engine's value-by-value form up to single-precision rounding (tanh: the
    vectorised form of the WaveNet layers). */
enum class FusedActivation
{
    none,
    tanh,
    relu,
    leaky_relu,
    hardtanh,
    fast_tanh,
};

/** The fused form of an activation configuration, with the slope of a leaky ReLU; none
    for the kinds the kernel does not apply itself. */
FusedActivation fused_activation_for (const activations::ActivationConfig& config, float& slope);

/** One value through a fused activation, as the plain loops of a compiler without vector
    types apply it (tanh: the library's). */
inline float apply_fused (float v, FusedActivation kind, float slope)
{
    switch (kind)
    {
        case FusedActivation::none: return v;
        case FusedActivation::tanh: return std::tanh (v);
        case FusedActivation::relu: return v > 0.0f ? v : 0.0f;
        case FusedActivation::leaky_relu: return v > 0.0f ? v : v * slope;
        case FusedActivation::hardtanh: return std::min (1.0f, std::max (-1.0f, v));
        case FusedActivation::fast_tanh:
        {
            const float a = std::abs (v), q = v * v;
            return v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a))
                   / (2.44506645f + (2.44506645f + q) * std::abs (v + 0.814642727f * v * a));
        }
    }
    return v;
}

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
