#pragma once

// The "Fasttanh" activation's rational approximation of tanh, once for one value and for a
// vector of the compiler's own types, so that the activation, the kernels' fused form and
// their plain loops share one formula: in the portable build they give the same value to the
// bit; the AVX2 and AVX-512 builds fuse its multiply-adds, which moves the last bits of some
// values. Vectors go by reference, so none crosses a function boundary of the portable build.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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

/** v = v where `keep` holds, else `other`, chosen through bit masks: under the default
    -ftrapping-math a `?:` on floats stays a branch, which stops a loop from vectorising. */
NAM_KERNEL_INLINE void keep_else (float& v, bool keep, float other)
{
    const std::uint32_t mask = 0u - static_cast<std::uint32_t> (keep);
    v = std::bit_cast<float> ((std::bit_cast<std::uint32_t> (v) & mask) | (std::bit_cast<std::uint32_t> (other) & ~mask));
}

/** v = `magnitude` with the sign of v. */
NAM_KERNEL_INLINE void with_magnitude (float& v, float magnitude) { v = std::copysign (magnitude, v); }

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
NAM_KERNEL_INLINE void keep_else (V& v, const typename kernels::vectors::IntegerVector<V>::type& keep, const V& other)
{
    v = keep ? v : other;
}

template <typename V>
    requires (sizeof (V) > sizeof (float))
NAM_KERNEL_INLINE void with_magnitude (V& v, float magnitude)
{
    using I = typename kernels::vectors::IntegerVector<V>::type;
    v = (V) (((I) v & ~0x7fffffff) | std::bit_cast<std::int32_t> (magnitude));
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
    T size = ratio;
    clear_sign (size);
    T saturated = v;
    with_magnitude (saturated, fast_tanh_limit);
    const T infinity = T {} + std::numeric_limits<float>::infinity();
    keep_else (ratio, (size < infinity) | (a != a), saturated);
    v = ratio;
}
} // namespace nam::activations
