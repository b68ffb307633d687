#pragma once

#include <vector>

#include <Eigen/Dense>

#include "nam/block_product.h"

namespace nam
{
namespace detail
{
using Packet = Eigen::internal::packet_traits<float>::type;
constexpr int packetLanes = Eigen::internal::packet_traits<float>::size;

/** o = w * x (or o += w * x) for a weight matrix of RowPackets full packets of rows and at
    most a few dozen columns: the shape of most capture layers. Eigen's general product
    packs both operands for every call, which costs more than the arithmetic at these
    sizes; here the weights stay in registers across Cols frames at a time. All three
    operands are column-major with unit inner stride. */
template <int RowPackets, int Cols>
inline void small_product (float* o, Eigen::Index o_stride, const float* w, Eigen::Index rows, Eigen::Index depth,
                           const float* x, Eigen::Index x_stride, Eigen::Index frames, bool accumulate)
{
    using namespace Eigen::internal;
    Eigen::Index t = 0;
    for (; t + Cols <= frames; t += Cols)
    {
        Packet acc[RowPackets][Cols];
        for (int p = 0; p < RowPackets; ++p)
            for (int j = 0; j < Cols; ++j)
                acc[p][j] = accumulate ? ploadu<Packet> (o + (t + j) * o_stride + p * packetLanes) : pset1<Packet> (0.0f);

        for (Eigen::Index k = 0; k < depth; ++k)
        {
            Packet wk[RowPackets];
            for (int p = 0; p < RowPackets; ++p)
                wk[p] = ploadu<Packet> (w + k * rows + p * packetLanes);
            for (int j = 0; j < Cols; ++j)
            {
                const Packet xk = pset1<Packet> (x[(t + j) * x_stride + k]);
                for (int p = 0; p < RowPackets; ++p)
                    acc[p][j] = pmadd (wk[p], xk, acc[p][j]);
            }
        }

        for (int p = 0; p < RowPackets; ++p)
            for (int j = 0; j < Cols; ++j)
                pstoreu (o + (t + j) * o_stride + p * packetLanes, acc[p][j]);
    }

    for (; t < frames; ++t)
    {
        Packet acc[RowPackets];
        for (int p = 0; p < RowPackets; ++p)
            acc[p] = accumulate ? ploadu<Packet> (o + t * o_stride + p * packetLanes) : pset1<Packet> (0.0f);
        for (Eigen::Index k = 0; k < depth; ++k)
        {
            const Packet xk = pset1<Packet> (x[t * x_stride + k]);
            for (int p = 0; p < RowPackets; ++p)
                acc[p] = pmadd (ploadu<Packet> (w + k * rows + p * packetLanes), xk, acc[p]);
        }
        for (int p = 0; p < RowPackets; ++p)
            pstoreu (o + t * o_stride + p * packetLanes, acc[p]);
    }
}
} // namespace detail

/** dst = lhs * rhs, or dst += lhs * rhs when `accumulate`, computed in panels small
    enough that Eigen packs its operands on the stack: a single product of large
    matrices would allocate its packing buffers on the heap. `dst` is a writable view
    (a block of a matrix); sizes must agree. Allocates nothing. [audio thread] */
template <typename Dst, typename Rhs>
void multiply_into (Dst dst, const Eigen::MatrixXf& lhs, const Eigen::MatrixBase<Rhs>& rhs, bool accumulate)
{
    {
        const Eigen::Index rows = lhs.rows(), depth = lhs.cols();
        const auto& x = rhs.derived();
        if (depth > 0 && depth <= 64 && rows % detail::packetLanes == 0 && rows / detail::packetLanes <= 4)
        {
            float* o = dst.data();
            const Eigen::Index o_stride = dst.outerStride();
            const Eigen::Index x_stride = x.outerStride();
            const Eigen::Index frames = x.cols();
            switch (rows / detail::packetLanes)
            {
                case 1: detail::small_product<1, 8> (o, o_stride, lhs.data(), rows, depth, x.data(), x_stride, frames, accumulate); return;
                case 2: detail::small_product<2, 4> (o, o_stride, lhs.data(), rows, depth, x.data(), x_stride, frames, accumulate); return;
                case 3: detail::small_product<3, 4> (o, o_stride, lhs.data(), rows, depth, x.data(), x_stride, frames, accumulate); return;
                case 4: detail::small_product<4, 2> (o, o_stride, lhs.data(), rows, depth, x.data(), x_stride, frames, accumulate); return;
                default: break;
            }
        }
    }

    // Eigen packs each operand panel on the stack while it fits this many floats.
    constexpr Eigen::Index stack_panel_floats = EIGEN_STACK_ALLOCATION_LIMIT / static_cast<Eigen::Index> (sizeof (float));
    constexpr Eigen::Index max_panel_depth = 128;

    const Eigen::Index rows = lhs.rows();
    const Eigen::Index depth = lhs.cols();
    const Eigen::Index cols = rhs.cols();
    if (depth == 0)
    {
        if (! accumulate)
            dst.setZero();
        return;
    }

    const Eigen::Index depth_step = depth < max_panel_depth ? depth : max_panel_depth;
    const Eigen::Index span = stack_panel_floats / depth_step;
    if (depth == depth_step && rows <= span && cols <= span)
    {
        // Typical layers: one product, with the operands' own types so that Eigen keeps
        // its fastest kernels.
        if (accumulate)
            dst.noalias() += lhs * rhs;
        else
            dst.noalias() = lhs * rhs;
        return;
    }

    // Splitting rows and columns leaves each output's sum untouched; splitting the depth
    // adds partial sums, as Eigen's own blocking does.
    for (Eigen::Index c0 = 0; c0 < cols; c0 += span)
    {
        const Eigen::Index nc = cols - c0 < span ? cols - c0 : span;
        for (Eigen::Index r0 = 0; r0 < rows; r0 += span)
        {
            const Eigen::Index nr = rows - r0 < span ? rows - r0 : span;
            auto target = dst.block (r0, c0, nr, nc);
            for (Eigen::Index d0 = 0; d0 < depth; d0 += depth_step)
            {
                const Eigen::Index nd = depth - d0 < depth_step ? depth - d0 : depth_step;
                const auto product = lhs.block (r0, d0, nr, nd) * rhs.block (d0, c0, nd, nc);
                if (d0 == 0 && ! accumulate)
                    target.noalias() = product;
                else
                    target.noalias() += product;
            }
        }
    }
}

/** A grouped pointwise convolution: mixes channels frame by frame, no history.

    Blocks are column-major matrices, one row per channel and one column per frame.
    When inputs, outputs and groups are all equal the layer is depthwise and keeps
    one scale per channel instead of a mostly empty matrix. */
class Conv1x1
{
public:
    /** A column-major view with unit inner stride: a matrix, or a band of its rows. */
    using InputView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

    /** Allocates zeroed weights (and bias). Throws std::runtime_error when a count
        is not positive, when in_channels or out_channels is not a multiple of
        groups, or when the weights would exceed the engine's size limits.
        [loader thread] */
    Conv1x1 (int in_channels, int out_channels, bool bias, int groups = 1);

    /** The constructor's checks, in its order, building nothing: throws what the
        constructor throws for these counts. [any thread] */
    static void CheckSize (int in_channels, int out_channels, int groups);

    /** Reads the weights group by group (row-major inside each group block), then
        the bias when the layer has one; advances `weights` past exactly what it read.
        The caller guarantees enough values. [loader thread] */
    void SetWeights (std::vector<float>::iterator& weights);

    /** Sizes the output for blocks of up to `num_frames` frames. Call before the
        first Process and again whenever the block size grows. [loader thread] */
    void SetMaxBufferSize (int num_frames);

    /** Writes the first num_frames columns of the output. `input` has the layer's
        input channel count as rows and at least num_frames columns; num_frames is at
        most the last max buffer size. Allocates nothing. [audio thread] */
    void Process (const InputView& input, int num_frames);

    /** destination = residual + this layer's result, for the first num_frames columns,
        without touching the output. destination must not overlap input. Allocates
        nothing. [audio thread] */
    void ProcessOnto (const InputView& input, const InputView& residual, Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> destination,
                      int num_frames);

    bool IsDepthwise() const { return is_depthwise; }

    /** This layer's weights (not its bias) as one term of a fused product with `input`;
        only for a layer that is not depthwise. */
    kernels::ProductTerm Term (const InputView& input) const
    {
        return { packed_weight.data(), input.data(), input.outerStride(), GetInChannels() };
    }

    int GetInChannels() const { return is_depthwise ? channels : static_cast<int> (weight.cols()); }
    int GetOutChannels() const { return is_depthwise ? channels : static_cast<int> (weight.rows()); }

    /** The result of the last Process in its first num_frames columns. Owners may
        modify it in place (a FiLM after a 1x1). */
    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }

private:
    // The layer's product of one term, with its bias when it has one; the caller sets the output
    // (and the residual, when there is one).
    kernels::BlockProduct SingleTermProduct (const kernels::ProductTerm& term, int num_frames) const;

    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int num_groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;

    // The weights and bias as the product kernel reads them (see block_product.h), and
    // the kernel build chosen when the layer was last sized.
    void Pack();
    std::vector<float> packed_weight;
    std::vector<float> packed_bias;
    kernels::KernelSet kernels = kernels::KernelSet::portable;
};
} // namespace nam
