#include "nam/frame_sum.h"

#include <cstddef>
#include <cstdint>

#include "nam/kernel_vectors.h"

namespace nam::kernels
{
namespace
{
#if NAM_VECTOR_TYPES
using namespace vectors;

namespace portable_build
{
    #include "nam/frame_sum_kernel.inl"
} // namespace portable_build

void run_portable (const FrameSum& p) { portable_build::frame_sum<V4> (p); }
// Four sums of two vectors of rows: 8 of the 16 registers hold sums.
void side_by_side_portable (const FrameSum* p, int count) { portable_build::side_by_side<V4, 2> (p, count); }

    #if NAM_WIDE_KERNELS
        #pragma GCC push_options
        #pragma GCC target("avx2,fma")
        #pragma GCC optimize("fp-contract=fast")
namespace avx2_build
{
        #include "nam/frame_sum_kernel.inl"
} // namespace avx2_build

void run_avx2 (const FrameSum& p) { avx2_build::frame_sum<V8> (p); }
void side_by_side_avx2 (const FrameSum* p, int count) { avx2_build::side_by_side<V8, 2> (p, count); }
        #pragma GCC pop_options

        #pragma GCC push_options
        #pragma GCC target("avx512f,avx512vl,avx2,fma")
        #pragma GCC optimize("fp-contract=fast")
namespace avx512_build
{
        #include "nam/frame_sum_kernel.inl"
} // namespace avx512_build

void run_avx512 (const FrameSum& p) { avx512_build::frame_sum<V16> (p); }
// Four sums of up to four vectors of rows: 16 of the 32 registers hold sums.
void side_by_side_avx512 (const FrameSum* p, int count) { avx512_build::side_by_side<V16, 4> (p, count); }
        #pragma GCC pop_options
    #endif
#else
// Plain loops for compilers without vector types, in the lane product's order.
void run_portable (const FrameSum& p)
{
    for (int o = 0; o < p.rows; ++o)
    {
        float sum = p.start != nullptr ? p.start[o] : 0.0f;
        for (int j = 0; j < p.num_terms; ++j)
        {
            const LaneTerm& term = p.terms[j];
            for (int d = 0; d < term.depth; ++d)
                sum += term.weights[static_cast<std::ptrdiff_t> (d) * p.weight_rows + o] * term.x[d * term.x_stride];
        }
        sum = apply_fused (sum, p.activation, p.slope);
        if (p.also != nullptr)
            p.also[o] += sum;
        p.out[o] = p.add != nullptr ? sum + p.add[o] : sum;
    }
}

void side_by_side_portable (const FrameSum* p, int count)
{
    for (int s = 0; s < count; ++s)
        run_portable (p[s]);
}
#endif
} // namespace

void run (const FrameSum& sum, KernelSet kernels)
{
    if (sum.rows <= 0)
        return;
#if NAM_VECTOR_TYPES && NAM_WIDE_KERNELS
    if (kernels == KernelSet::avx512)
        return run_avx512 (sum);
    if (kernels == KernelSet::avx2)
        return run_avx2 (sum);
#endif
    (void) kernels;
    run_portable (sum);
}

void run_side_by_side (const FrameSum* sums, int count, KernelSet kernels)
{
    if (count <= 0 || sums[0].rows <= 0)
        return;
#if NAM_VECTOR_TYPES && NAM_WIDE_KERNELS
    if (kernels == KernelSet::avx512)
        return side_by_side_avx512 (sums, count);
    if (kernels == KernelSet::avx2)
        return side_by_side_avx2 (sums, count);
#endif
    (void) kernels;
    side_by_side_portable (sums, count);
}
} // namespace nam::kernels
