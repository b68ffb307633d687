#include "nam/block_product.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

// The wide builds are the portable kernel compiled again for AVX2 and for AVX-512 and picked
// at run time; the library itself stays runnable on any x86-64 processor.
#if defined(__GNUC__) || defined(__clang__)
    #define NAM_VECTOR_TYPES 1
    #define NAM_KERNEL_INLINE [[gnu::always_inline]] inline
#else
    #define NAM_VECTOR_TYPES 0
#endif

#if NAM_VECTOR_TYPES && defined(__x86_64__)
    #define NAM_WIDE_KERNELS 1
    #define NAM_AVX2_TARGET [[gnu::target ("avx2,fma"), gnu::optimize ("fp-contract=fast")]]
    #define NAM_AVX512_TARGET [[gnu::target ("avx512f,avx512vl,avx2,fma"), gnu::optimize ("fp-contract=fast")]]
#else
    #define NAM_WIDE_KERNELS 0
#endif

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
// The compiler's own vector types: 4 lanes are SSE2 (or any other processor's 128-bit
// vectors), 8 and 16 exist only inside the AVX2 and AVX-512 builds. Helpers take and give
// vectors by reference, so no vector crosses a function boundary of the portable build.
typedef float V4 __attribute__ ((vector_size (16)));
typedef float V8 __attribute__ ((vector_size (32)));
typedef float V16 __attribute__ ((vector_size (64)));
typedef std::int32_t I4 __attribute__ ((vector_size (16)));
typedef std::int32_t I8 __attribute__ ((vector_size (32)));
typedef std::int32_t I16 __attribute__ ((vector_size (64)));

template <typename V>
struct IntegerVector;
template <>
struct IntegerVector<V4>
{
    using type = I4;
};
template <>
struct IntegerVector<V8>
{
    using type = I8;
};
template <>
struct IntegerVector<V16>
{
    using type = I16;
};

template <typename V>
constexpr int lanes_of = static_cast<int> (sizeof (V) / sizeof (float));

// A bare broadcast of lane 0: written as V {} + x the compiler keeps the addition (it
// turns -0 into +0), and x - V {} makes it build 16-lane vectors through memory.
template <typename V>
NAM_KERNEL_INLINE void splat (V& v, float x)
{
    #if defined(__clang__)
    v = V {} + x;
    #else
    V first {};
    first[0] = x;
    v = __builtin_shuffle (first, typename IntegerVector<V>::type {});
    #endif
}

template <typename V>
NAM_KERNEL_INLINE void load (V& v, const float* p)
{
    __builtin_memcpy (&v, p, sizeof v);
}

template <typename V>
NAM_KERNEL_INLINE void store (float* p, const V& v)
{
    __builtin_memcpy (p, &v, sizeof v);
}

// The first `count` lanes only, for a column shorter than the vector.
template <typename V>
NAM_KERNEL_INLINE void load_first (V& v, const float* p, int count)
{
    v = V {};
    for (int l = 0; l < count; ++l)
        v[l] = p[l];
}

template <typename V>
NAM_KERNEL_INLINE void store_first (float* p, const V& v, int count)
{
    for (int l = 0; l < count; ++l)
        p[l] = v[l];
}

// tanh of every lane, the formula of the WaveNet layers' vectorised tanh: an odd polynomial
// below |v| = 0.625, (1 - e) / (1 + e) with e = exp(-2|v|) and the sign of v above, NaN
// handed back unchanged.
template <typename V>
NAM_KERNEL_INLINE void tanh_lanes (V& v)
{
    using I = typename IntegerVector<V>::type;
    const V a = (V) ((I) v & 0x7fffffff);
    const V u = v * v;
    V p = (V {} + -0.005692358129f);
    p = u * p + 0.02062665857f;
    p = u * p - 0.05373544618f;
    p = u * p + 0.1333138347f;
    p = u * p - 0.3333328068f;
    const V near_zero = (v * u) * p + v;

    // exp(-2a): 2^z with z = -2a log2(e), held above -125, split into an integer and a
    // fraction in [-0.5, 0.5]; adding 1.5 x 2^23 rounds z and leaves the integer in the low
    // bits, which then go into the exponent of 2^f.
    V z = a * -2.88539008f;
    z = z < (V {} + -125.0f) ? (V {} + -125.0f) : z;
    const V magic = (V {} + 12582912.0f);
    const V shifted = z + magic;
    const V f = z - (shifted - magic);
    V q = (V {} + 0.00015337832f);
    q = f * q + 0.0013399862f;
    q = f * q + 0.009618519f;
    q = f * q + 0.05550329f;
    q = f * q + 0.24022646f;
    q = f * q + 0.6931472f;
    q = f * q + 1.0f;
    const V e = (V) ((I) q + ((I) shifted << 23));

    const V one = (V {} + 1.0f);
    const V magnitude = (one - e) / (one + e);
    const V far = (V) ((I) magnitude | ((I) v & static_cast<std::int32_t> (0x80000000u)));
    const V result = a < (V {} + 0.625f) ? near_zero : far;
    v = v == v ? result : v;
}

template <typename V>
NAM_KERNEL_INLINE void fast_tanh_lanes (V& v)
{
    using I = typename IntegerVector<V>::type;
    const V a = (V) ((I) v & 0x7fffffff);
    const V q = v * v;
    const V numerator = v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a));
    const V inner = v + 0.814642727f * v * a;
    const V denominator = 2.44506645f + (2.44506645f + q) * (V) ((I) inner & 0x7fffffff);
    v = numerator / denominator;
}

template <typename V, int N>
NAM_KERNEL_INLINE void activate (V (&sums)[N], FusedActivation kind, float slope)
{
    switch (kind)
    {
        case FusedActivation::none:
            return;
        case FusedActivation::tanh:
            for (auto& v : sums)
                tanh_lanes (v);
            return;
        case FusedActivation::relu:
            for (auto& v : sums)
                v = v > (V {} + 0.0f) ? v : (V {} + 0.0f);
            return;
        case FusedActivation::leaky_relu:
            for (auto& v : sums)
                v = v > (V {} + 0.0f) ? v : v * slope;
            return;
        case FusedActivation::hardtanh:
            // min(1, max(-1, v)) as the standard library evaluates it, NaN included.
            for (auto& v : sums)
            {
                v = (V {} + -1.0f) < v ? v : (V {} + -1.0f);
                v = v < (V {} + 1.0f) ? v : (V {} + 1.0f);
            }
            return;
        case FusedActivation::fast_tanh:
            for (auto& v : sums)
                fast_tanh_lanes (v);
            return;
    }
}

// F frames of one panel of NV vectors of rows, starting at row0 and frame t0. With
// `whole_vectors` every vector is loaded and stored whole even where the column ends
// inside it: the lanes past the column belong to the next frame, which is stored later
// and overwrites them (the caller checks that they exist and are ours).
template <typename V, int NV, int F>
NAM_KERNEL_INLINE void tile (const BlockProduct& p, int row0, int panel_rows, std::ptrdiff_t t0, bool whole_vectors)
{
    constexpr int L = lanes_of<V>;
    const std::ptrdiff_t column = padded_rows (p.rows);

    V sums[F * NV];
    for (int v = 0; v < NV; ++v)
    {
        V b;
        if (p.bias != nullptr && p.scale == nullptr)
            load (b, p.bias + row0 + v * L);
        else
            b = V {};
        for (int f = 0; f < F; ++f)
            sums[f * NV + v] = b;
    }

    for (int j = 0; j < p.num_terms; ++j)
    {
        const ProductTerm& term = p.terms[j];
        const float* w = term.weights + row0;
        const float* x = term.x + t0 * term.x_stride;
        for (int d = 0; d < term.depth; ++d)
        {
            V wd[NV];
            for (int v = 0; v < NV; ++v)
                load (wd[v], w + d * column + v * L);
            for (int f = 0; f < F; ++f)
            {
                V xd;
                splat (xd, x[f * term.x_stride + d]);
                for (int v = 0; v < NV; ++v)
                    sums[f * NV + v] += wd[v] * xd;
            }
        }
    }

    if (p.scale != nullptr)
        for (int v = 0; v < NV; ++v)
        {
            V scale, offset = V {};
            load (scale, p.scale + row0 + v * L);
            if (p.bias != nullptr)
                load (offset, p.bias + row0 + v * L);
            for (int f = 0; f < F; ++f)
                sums[f * NV + v] = sums[f * NV + v] * scale + offset;
        }

    activate (sums, p.activation, p.slope);

    for (int f = 0; f < F; ++f)
        for (int v = 0; v < NV; ++v)
        {
            const int count = std::min (L, panel_rows - v * L);
            const std::ptrdiff_t row = row0 + v * L;
            float* out = p.out + (t0 + f) * p.out_stride + row;
            V& y = sums[f * NV + v];
            if (count == L || whole_vectors)
            {
                if (p.residual != nullptr)
                {
                    V r;
                    load (r, p.residual + (t0 + f) * p.residual_stride + row);
                    y += r;
                }
                store (out, y);
            }
            else
            {
                if (p.residual != nullptr)
                {
                    V r;
                    load_first (r, p.residual + (t0 + f) * p.residual_stride + row, count);
                    y += r;
                }
                store_first (out, y, count);
            }
        }
}

template <typename V, int NV>
NAM_KERNEL_INLINE void panel (const BlockProduct& p, int row0, bool may_spill)
{
    // Enough independent sums to keep the multiply-adders busy, few enough for 16 registers.
    constexpr int F = NV == 1 ? 8 : NV == 2 ? 4 : 2;
    constexpr int L = lanes_of<V>;
    const int panel_rows = std::min (NV * L, p.rows - row0);
    // A whole vector stored at frame t reaches this far into the block.
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (p.frames) * p.rows;
    std::ptrdiff_t t = 0;
    for (; t + F <= p.frames; t += F)
        tile<V, NV, F> (p, row0, panel_rows, t, may_spill && (t + F - 1) * p.rows + NV * L <= end);
    for (; t < p.frames; ++t)
        tile<V, NV, 1> (p, row0, panel_rows, t, may_spill && t * p.rows + NV * L <= end);
}

template <typename V>
NAM_KERNEL_INLINE void run_with (const BlockProduct& p)
{
    constexpr int L = lanes_of<V>;
    constexpr int max_panel = 4;
    const int vectors = (p.rows + L - 1) / L;
    // Lanes past a column may spill into the next frame only when one panel covers the
    // column and both the output and the residual are whole matrices of `rows` rows.
    const bool may_spill = vectors <= max_panel && p.out_stride == p.rows
                           && (p.residual == nullptr || p.residual_stride == p.rows);
    for (int first = 0; first < vectors; first += max_panel)
    {
        const int row0 = first * L;
        switch (std::min (max_panel, vectors - first))
        {
            case 1: panel<V, 1> (p, row0, may_spill); break;
            case 2: panel<V, 2> (p, row0, may_spill); break;
            case 3: panel<V, 3> (p, row0, may_spill); break;
            default: panel<V, 4> (p, row0, may_spill); break;
        }
    }
}

void run_portable (const BlockProduct& p) { run_with<V4> (p); }

    #if NAM_WIDE_KERNELS
// The vector width is chosen per layer: the narrowest that covers a column in as few
// vectors as the widest would.
NAM_AVX2_TARGET void run_avx2 (const BlockProduct& p)
{
    if (p.rows <= 4)
        run_with<V4> (p);
    else
        run_with<V8> (p);
}

NAM_AVX512_TARGET void run_avx512 (const BlockProduct& p)
{
    if (p.rows <= 4)
        run_with<V4> (p);
    else if (p.rows <= 8)
        run_with<V8> (p);
    else
        run_with<V16> (p);
}
    #endif
#else
// Plain loops for compilers without vector types.
float activated (float v, FusedActivation kind, float slope)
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
            sum = activated (sum, p.activation, p.slope);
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
