#pragma once

// The "Fasttanh" activation's rational approximation of tanh, once for one value and for a
// vector of the compiler's own types, so that the activation, the kernels' fused form and
// their plain loops give the same value to the bit. Vectors go by reference, so none crosses
// a function boundary of the portable build.

#include <cmath>

#include "nam/kernel_vectors.h"

namespace nam::activations
{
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

/** v = v ((0.893229842 + 0.821226656 |v|) v^2 + 2.45550752 (1 + |v|)) /
    (2.44506645 + (2.44506645 + v^2) |v + 0.814642727 v |v||), of one value or every lane. */
template <typename T>
NAM_KERNEL_INLINE void fast_tanh (T& v)
{
    T a = v;
    clear_sign (a);
    const T q = v * v;
    const T numerator = v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a));
    T inner = v + 0.814642727f * v * a;
    clear_sign (inner);
    v = numerator / (2.44506645f + (2.44506645f + q) * inner);
}
} // namespace nam::activations
