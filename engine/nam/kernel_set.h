#pragma once

// The engine's kernels, built once for each instruction set (SSE2, AVX2 with FMA, AVX-512)
// and chosen at run time, so that the portable library runs every model at the full width
// of the processor it finds: the builds, which one a model takes, and the activations every
// kernel applies to its sums itself. Kernel families: the block product (block_product.h),
// the lane product and frame sum of the models with frames across the lanes
// (lane_product.h, frame_sum.h), the A2 WaveNet and the LSTM's fixed shapes; each builds its
// templates once per set through kernel_builds.inl.

#include <algorithm>
#include <cmath>

#include "nam/activations.h"
#include "nam/fast_tanh.h"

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

/** For tests and benchmarks: models and layers built afterwards use at most `widest`, even
    where the processor offers more. [any thread] */
void set_widest_allowed (KernelSet widest);

/** The build a model or layer made now uses: the widest available within the allowed.
    Each chooses once, when it is built or sized, so a model never mixes builds.
    [any thread] */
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
        case FusedActivation::fast_tanh: activations::fast_tanh (v); return v;
    }
    return v;
}
} // namespace nam::kernels
