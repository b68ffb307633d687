/*
 * Sends one frame sum, or several of one shape, to the kernel build that the KernelSet names;
 * without compiler vector types it runs plain loops instead. Each plain output row adds every
 * term's weighted inputs in the lane product's order, then applies the activation, then updates
 * `also` and writes `out`.
 */
#include "nam/frame_sum.h"

#include <cstddef>
#include <cstdint>

#include "nam/kernel_vectors.h"

namespace nam::kernels
{
namespace
{
#if NAM_VECTOR_TYPES
    #define NAM_KERNEL_SOURCE "nam/frame_sum_kernel.inl"
    #include "nam/kernel_builds.inl"
#else
// Plain loops for compilers without vector types, in the lane product's order.
void run_plain (const FrameSum& p)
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
        // The activation comes after every term, so `also` and `out` both get the activated value.
        sum = apply_fused (sum, p.activation, p.slope);
        if (p.also != nullptr)
            p.also[o] += sum;
        // Reading add[o] before out[o] is written lets `add` be `out`.
        p.out[o] = p.add != nullptr ? sum + p.add[o] : sum;
    }
}

void side_by_side_plain (const FrameSum* p, int count)
{
    for (int s = 0; s < count; ++s)
        run_plain (p[s]);
}
#endif
} // namespace

void run (const FrameSum& sum, KernelSet kernels)
{
    // Zero or negative rows write nothing.
    if (sum.rows <= 0)
        return;
#if NAM_VECTOR_TYPES
    in_build (kernels, [&sum] (auto build) { run_frame_sum (build, sum); });
#else
    (void) kernels;
    run_plain (sum);
#endif
}

void run_side_by_side (const FrameSum* sums, int count, KernelSet kernels)
{
    // Only the first sum's rows are checked, since every sum shares its shape.
    if (count <= 0 || sums[0].rows <= 0)
        return;
#if NAM_VECTOR_TYPES
    in_build (kernels, [sums, count] (auto build) { run_side_by_side_sums (build, sums, count); });
#else
    (void) kernels;
    side_by_side_plain (sums, count);
#endif
}
} // namespace nam::kernels
