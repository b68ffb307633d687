#include "nam/block_product.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

// The wide builds are the portable kernel compiled again for AVX2 and for AVX-512 and picked
// at run time; the library itself stays runnable on any x86-64 processor.
#include "nam/kernel_vectors.h"

namespace nam::kernels
{
namespace
{
std::atomic<KernelSet> widest_allowed { KernelSet::avx512 };

KernelSet processor_kernels()
{
#if NAM_WIDE_KERNELS
    static const KernelSet supported = [] {
        __builtin_cpu_init();
        if (! __builtin_cpu_supports ("avx2") || ! __builtin_cpu_supports ("fma"))
            return KernelSet::portable;
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") ? KernelSet::avx512
                                                                                        : KernelSet::avx2;
    }();
    return supported;
#else
    return KernelSet::portable;
#endif
}
} // namespace

KernelSet widest_available() { return processor_kernels(); }

// Relaxed: the setting is read when a layer is sized, on the thread that built the model.
void set_widest_allowed (KernelSet widest) { widest_allowed.store (widest, std::memory_order_relaxed); }

KernelSet chosen() { return std::min (processor_kernels(), widest_allowed.load (std::memory_order_relaxed)); }

FusedActivation fused_activation_for (const activations::ActivationConfig& config, float& slope)
{
    using activations::ActivationType;
    switch (config.type)
    {
        case ActivationType::Tanh: return FusedActivation::tanh;
        case ActivationType::ReLU: return FusedActivation::relu;
        case ActivationType::Hardtanh: return FusedActivation::hardtanh;
        case ActivationType::Fasttanh: return FusedActivation::fast_tanh;
        case ActivationType::LeakyReLU:
            slope = config.negative_slope.value_or (0.01f);
            return FusedActivation::leaky_relu;
        default: return FusedActivation::none;
    }
}

void append_packed (const float* source, int rows, int depth, std::vector<float>& packed)
{
    const auto stride = static_cast<std::size_t> (padded_rows (rows));
    const std::size_t start = packed.size();
    packed.resize (start + stride * static_cast<std::size_t> (depth), 0.0f);
    for (int d = 0; d < depth; ++d)
        std::copy_n (source + static_cast<std::ptrdiff_t> (d) * rows, rows, packed.data() + start + static_cast<std::size_t> (d) * stride);
}

namespace
{
#if NAM_VECTOR_TYPES
using namespace vectors;

namespace portable_build
{
#include "nam/block_product_kernel.inl"
} // namespace portable_build

void run_portable (const BlockProduct& p) { portable_build::run_with<V4> (p); }

    #if NAM_WIDE_KERNELS
// The same templates compiled for AVX2 and for AVX-512, with multiply-adds fused. The vector
// width is chosen per layer: the narrowest that covers a column in as few vectors as the
// widest would.
        #pragma GCC push_options
        #pragma GCC target("avx2,fma")
        #pragma GCC optimize("fp-contract=fast")
namespace avx2_build
{
        #include "nam/block_product_kernel.inl"
} // namespace avx2_build

void run_avx2 (const BlockProduct& p)
{
    if (p.rows <= 4)
        avx2_build::run_with<V4> (p);
    else
        avx2_build::run_with<V8> (p);
}
        #pragma GCC pop_options

        #pragma GCC push_options
        #pragma GCC target("avx512f,avx512vl,avx2,fma")
        #pragma GCC optimize("fp-contract=fast")
namespace avx512_build
{
        #include "nam/block_product_kernel.inl"
} // namespace avx512_build

void run_avx512 (const BlockProduct& p)
{
    if (p.rows <= 4)
        avx512_build::run_with<V4> (p);
    else if (p.rows <= 8)
        avx512_build::run_with<V8> (p);
    else
        avx512_build::run_with<V16> (p);
}
        #pragma GCC pop_options
    #endif
#else
// Plain loops for compilers without vector types.
void run_portable (const BlockProduct& p)
{
    const std::ptrdiff_t column = padded_rows (p.rows);
    for (std::ptrdiff_t t = 0; t < p.frames; ++t)
        for (int r = 0; r < p.rows; ++r)
        {
            float sum = p.bias != nullptr && p.scale == nullptr ? p.bias[r] : 0.0f;
            for (int j = 0; j < p.num_terms; ++j)
            {
                const ProductTerm& term = p.terms[j];
                for (int d = 0; d < term.depth; ++d)
                    sum += term.weights[d * column + r] * term.x[t * term.x_stride + d];
            }
            if (p.scale != nullptr)
                sum = sum * p.scale[r] + (p.bias != nullptr ? p.bias[r] : 0.0f);
            sum = apply_fused (sum, p.activation, p.slope);
            if (p.residual != nullptr)
                sum += p.residual[t * p.residual_stride + r];
            p.out[t * p.out_stride + r] = sum;
        }
}
#endif
} // namespace

void run (const BlockProduct& product, KernelSet kernels)
{
    if (product.rows <= 0 || product.frames <= 0)
        return;
#if NAM_WIDE_KERNELS
    if (kernels == KernelSet::avx512)
        return run_avx512 (product);
    if (kernels == KernelSet::avx2)
        return run_avx2 (product);
#endif
    (void) kernels;
    run_portable (product);
}
} // namespace nam::kernels
