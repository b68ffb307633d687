#pragma once

// The compiler's own vector types and the switches of the kernel builds (kernel_builds.inl):
// NAM_VECTOR_TYPES where the compiler has vector types, NAM_WIDE_KERNELS where it also builds
// the AVX2 and AVX-512 kernels beside the portable ones. The 8- and 16-lane types are for the
// target regions of the wide builds; outside them a vector only passes by reference.

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
    #define NAM_VECTOR_TYPES 1
    #define NAM_KERNEL_INLINE [[gnu::always_inline]] inline
#else
    #define NAM_VECTOR_TYPES 0
    #define NAM_KERNEL_INLINE inline
#endif

#if NAM_VECTOR_TYPES && defined(__x86_64__)
    #include <immintrin.h>
#endif

// The wide builds need GCC's target regions.
#if NAM_VECTOR_TYPES && defined(__x86_64__) && ! defined(__clang__)
    #define NAM_WIDE_KERNELS 1
#else
    #define NAM_WIDE_KERNELS 0
#endif

#if NAM_VECTOR_TYPES
namespace nam::kernels::vectors
{
// 4 lanes are SSE2 (or any other processor's 128-bit vectors), 8 and 16 exist only inside
// the AVX2 and AVX-512 builds. Helpers take and give vectors by reference, so no vector
// crosses a function boundary of the portable build.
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
} // namespace nam::kernels::vectors
#endif
