#pragma once

// The "Fasttanh" activation's rational approximation of tanh, once for one value and for a
// vector of the compiler's own types, so that the activation, the kernels' fused form and
// their plain loops share one formula: in the portable build they give the same value to the
// bit; the AVX2 and AVX-512 builds fuse its multiply-adds, which moves the last bits of some
// values. Vectors go by reference, so none crosses a function boundary of the portable build.

#include <cmath>

#include "nam/kernel_vectors.h"

namespace nam::activations
{
/** The largest input the ratio takes, 4511739904 (the float below 4.51174042e9): from the next
    float on its numerator and denominator overflow (an infinity over a finite value, then
    infinity over infinity), in every build. */
inline constexpr float fast_tanh_bound = 0x1.0cebbp+32f;

/** v = |v|: the sign bit cleared. */
NAM_KERNEL_INLINE void clear_sign (float& v) { v = std::abs (v); }

#if NAM_VECTOR_TYPES
template <typename V>
    requires (sizeof (V) > sizeof (float))
NAM_KERNEL_INLINE void clear_sign (V& v)
{
    using I = typename kernels::vectors::IntegerVector<V>::type;
    v = (V) ((I) v & 0x7fffffff);
}
#endif

/** v held within +-fast_tanh_bound; a NaN stays a NaN. */
NAM_KERNEL_INLINE void hold_within_bound (float& v)
{
#if NAM_VECTOR_TYPES && defined(__x86_64__)
    // The processor's minimum and maximum, which give their second operand where either is
    // NaN: compiled from comparisons, the clamp of a constant bound becomes branches to the
    // value at the bound.
    const __m128 held = _mm_min_ss (_mm_set_ss (fast_tanh_bound), _mm_set_ss (v));
    v = _mm_cvtss_f32 (_mm_max_ss (_mm_set_ss (-fast_tanh_bound), held));
#else
    v = fast_tanh_bound < v ? fast_tanh_bound : v;
    v = v < -fast_tanh_bound ? -fast_tanh_bound : v;
#endif
}

#if NAM_VECTOR_TYPES
/** Every lane of 4 held within +-fast_tanh_bound, NaN kept. The 8 and 16 lanes of the wide
    builds are held by those builds' own minimum and maximum (kernel_lane_math.inl): outside
    their target regions those instructions cannot be named. */
template <typename V>
    requires (sizeof (V) == 4 * sizeof (float))
NAM_KERNEL_INLINE void hold_within_bound (V& v)
{
    #if defined(__x86_64__)
    const __m128 held = _mm_min_ps (_mm_set1_ps (fast_tanh_bound), (__m128) v);
    v = (V) _mm_max_ps (_mm_set1_ps (-fast_tanh_bound), held);
    #else
    const V high = V {} + fast_tanh_bound, low = V {} - fast_tanh_bound;
    v = high < v ? high : v;
    v = v < low ? low : v;
    #endif
}
#endif

/** v = v ((0.893229842 + 0.821226656 |v|) v^2 + 2.45550752 (1 + |v|)) /
    (2.44506645 + (2.44506645 + v^2) |v + 0.814642727 v |v||), of one value or every lane: the
    ratio alone, which overflows for |v| beyond fast_tanh_bound. */
template <typename T>
NAM_KERNEL_INLINE void fast_tanh_ratio (T& v)
{
    T a = v;
    clear_sign (a);
    const T q = v * v;
    const T numerator = v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a));
    T inner = v + 0.814642727f * v * a;
    clear_sign (inner);
    v = numerator / (2.44506645f + (2.44506645f + q) * inner);
}

/** The activation: v held within +-fast_tanh_bound, then the ratio. Within the bound nothing
    changes, so every value that was finite keeps its bits; a larger input, infinities included,
    gives the value at the bound; NaN stays NaN, as in the other activations. */
template <typename T>
NAM_KERNEL_INLINE void fast_tanh (T& v)
{
    hold_within_bound (v);
    fast_tanh_ratio (v);
}
} // namespace nam::activations
