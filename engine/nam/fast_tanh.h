#pragma once

// The "Fasttanh" activation's rational approximation of tanh, once for one value and for a
// vector of the compiler's own types, so that the activation, the kernels' fused form and
// their plain loops share one formula: in the portable build they give the same value to the
// bit; the AVX2 and AVX-512 builds fuse its multiply-adds, which moves the last bits of some
// values. Vectors go by reference, so none crosses a function boundary of the portable build.

#include <bit>
#include <cmath>
#include <cstdint>

#include "nam/kernel_vectors.h"

namespace nam::activations
{
/** The largest value the approximation reaches, in every build: 1.00808227, a few units in
    the last place above the value it tends to (0.821226656 / 0.814642727), about which its
    rounding wanders for large inputs. It holds this value from |v| = 4.51174042e9 on, where
    its numerator and denominator overflow. */
inline constexpr float fast_tanh_limit = 0x1.0211aep+0f;

/** v = |v|: the sign bit cleared. */
NAM_KERNEL_INLINE void clear_sign (float& v) { v = std::abs (v); }

/** ratio, where it is finite or v is NaN; else fast_tanh_limit with the sign of v. On the bits
    (as signed 32-bit integers, one or a vector of them), choosing through masks made by
    arithmetic shifts: no comparison, so a loop of floats stays free of branches and a vector
    needs no comparison mask, which AVX-512 without its DQ extension cannot turn into a
    vector outside the kernels' own builds. */
template <typename I>
NAM_KERNEL_INLINE void saturate_bits (I& ratio, const I& v)
{
    constexpr std::int32_t infinity = 0x7f800000, magnitude = 0x7fffffff;
    const I keep = (((ratio & magnitude) - infinity) >> 31) | ((infinity - (v & magnitude)) >> 31);
    const I saturated = (v & ~magnitude) | std::bit_cast<std::int32_t> (fast_tanh_limit);
    ratio = (ratio & keep) | (saturated & ~keep);
}

NAM_KERNEL_INLINE void saturate (float& ratio, float v)
{
    auto bits = std::bit_cast<std::int32_t> (ratio);
    saturate_bits (bits, std::bit_cast<std::int32_t> (v));
    ratio = std::bit_cast<float> (bits);
}

#if NAM_VECTOR_TYPES
template <typename V>
    requires (sizeof (V) > sizeof (float))
NAM_KERNEL_INLINE void clear_sign (V& v)
{
    using I = typename kernels::vectors::IntegerVector<V>::type;
    v = (V) ((I) v & 0x7fffffff);
}

template <typename V>
    requires (sizeof (V) > sizeof (float))
NAM_KERNEL_INLINE void saturate (V& ratio, const V& v)
{
    using I = typename kernels::vectors::IntegerVector<V>::type;
    I bits = (I) ratio;
    saturate_bits (bits, (I) v);
    ratio = (V) bits;
}
#endif

/** v = v ((0.893229842 + 0.821226656 |v|) v^2 + 2.45550752 (1 + |v|)) /
    (2.44506645 + (2.44506645 + v^2) |v + 0.814642727 v |v||), of one value or every lane;
    +-fast_tanh_limit where that ratio is not finite, NaN for NaN. */
template <typename T>
NAM_KERNEL_INLINE void fast_tanh (T& v)
{
    T a = v;
    clear_sign (a);
    const T q = v * v;
    const T numerator = v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a));
    T inner = v + 0.814642727f * v * a;
    clear_sign (inner);
    T ratio = numerator / (2.44506645f + (2.44506645f + q) * inner);

    // Numerator and denominator overflow together near |v| = 4.5e9 (an infinity over a
    // finite value, then infinity over infinity): the ratio is kept wherever it is finite, so
    // every value below keeps its bits, and the limit takes over above, for infinities too.
    // A clamp of v would not do: up to the overflow the ratio's last bits still wander, so any
    // bound would move some of them. A NaN stays a NaN, as in the other activations.
    saturate (ratio, v);
    v = ratio;
}
} // namespace nam::activations
