// Builds the kernel templates of the file NAM_KERNEL_SOURCE names once per instruction set,
// each in a namespace of its own in which every function is compiled for that set:
// portable_build (SSE2, which every x86-64 processor has, or any other processor's 128-bit
// vectors) and, where the compiler has target regions, avx2_build (AVX2 with FMA) and
// avx512_build (AVX-512 F and VL besides), both with multiply-adds fused. Each namespace holds
// a tag `Build` naming its set and its widest vector; in_build (kernels, f) calls f with the
// tag of the chosen build, so that f's call of a kernel entry taking the tag finds that
// build's entry by argument-dependent lookup.
//
// Include once per source file, inside that file's own namespace, with NAM_KERNEL_SOURCE
// defined and kernel_vectors.h included (only where NAM_VECTOR_TYPES holds: without vector
// types a kernel family has plain loops of its own). Every build has the shared lane maths
// (kernel_lane_math.inl) ahead of the source.

#ifndef NAM_KERNEL_SOURCE
    #error "define NAM_KERNEL_SOURCE before including kernel_builds.inl"
#endif

using namespace ::nam::kernels::vectors;

namespace portable_build
{
struct Build
{
    static constexpr ::nam::kernels::KernelSet set = ::nam::kernels::KernelSet::portable;
    using Widest = V4;
};
#include "nam/kernel_lane_math.inl"
#include NAM_KERNEL_SOURCE
} // namespace portable_build

#if NAM_WIDE_KERNELS
    #pragma GCC push_options
    #pragma GCC target("avx2,fma")
    #pragma GCC optimize("fp-contract=fast")
namespace avx2_build
{
struct Build
{
    static constexpr ::nam::kernels::KernelSet set = ::nam::kernels::KernelSet::avx2;
    using Widest = V8;
};
    #include "nam/kernel_lane_math.inl"
    #include NAM_KERNEL_SOURCE
} // namespace avx2_build
    #pragma GCC pop_options

    #pragma GCC push_options
    #pragma GCC target("avx512f,avx512vl,avx2,fma")
    #pragma GCC optimize("fp-contract=fast")
    // GCC 12 flags the deliberately undefined pass-through operand inside its own AVX-512
    // intrinsics as (maybe) uninitialised.
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wuninitialized"
    #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512_build
{
struct Build
{
    static constexpr ::nam::kernels::KernelSet set = ::nam::kernels::KernelSet::avx512;
    using Widest = V16;
};
    #include "nam/kernel_lane_math.inl"
    #include NAM_KERNEL_SOURCE
} // namespace avx512_build
    #pragma GCC diagnostic pop
    #pragma GCC pop_options
#endif

/** f (the chosen build's tag); a build the compiler has no target regions for runs the
    portable one. The caller has checked that the processor runs `kernels`. */
template <typename F>
decltype (auto) in_build (::nam::kernels::KernelSet kernels, F&& f)
{
#if NAM_WIDE_KERNELS
    if (kernels == ::nam::kernels::KernelSet::avx512)
        return f (avx512_build::Build {});
    if (kernels == ::nam::kernels::KernelSet::avx2)
        return f (avx2_build::Build {});
#endif
    (void) kernels;
    return f (portable_build::Build {});
}

#undef NAM_KERNEL_SOURCE
