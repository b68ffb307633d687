/*
 * Packs convolution weights into zero-padded columns and computes a BlockProduct, with a vector
 * build chosen by the KernelSet where vector types exist and plain loops otherwise. Weight (d, r)
 * of a packed term sits at d * padded_rows(rows) + r, and both the packing and the loops follow
 * that layout.
 */
#include "nam/block_product.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "nam/kernel_vectors.h"

namespace nam::kernels
{
// Each of the depth columns is copied to its own padded_rows stride and its tail stays zero: 5
// rows and depth 3 append 3 columns of 8, which is 24 floats, 9 of them padding.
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
    #define NAM_KERNEL_SOURCE "nam/block_product_kernel.inl"
    #include "nam/kernel_builds.inl"
#else
// Plain loops for compilers without vector types.
void run_plain (const BlockProduct& p)
{
    const std::ptrdiff_t column = padded_rows (p.rows);
    for (std::ptrdiff_t t = 0; t < p.frames; ++t)
        for (int r = 0; r < p.rows; ++r)
        {
            // With a scale, the bias is added after scaling, so the sum starts from zero.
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
            // The residual is added after the activation, unchanged.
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
#if NAM_VECTOR_TYPES
    in_build (kernels, [&product] (auto build) { run_block_product (build, product); });
#else
    (void) kernels;
    run_plain (product);
#endif
}
} // namespace nam::kernels
