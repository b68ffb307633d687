/*
 * Implements the pointwise layer. The constructor checks the counts and allocates zeroed weights,
 * SetWeights fills them, and both finish by repacking the dense weights and the bias into the
 * layout the shared product kernel reads. A depthwise layer never packs; it scales each input row
 * by its own weight with plain Eigen. SetMaxBufferSize sizes the output and picks the kernel
 * build. Process writes into that output, while ProcessOnto stores the residual plus the result in
 * a caller's destination.
 */
#include "nam/conv1x1.h"

#include "nam/layer_checks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
constexpr const char* layerName = "Conv1x1";

void check_buffer_floats (std::int64_t floats, const char* what)
{
    layer_checks::check_buffer_floats (layerName, floats, what);
}
} // namespace

void Conv1x1::CheckSize (int in_channels, int out_channels, int groups)
{
    layer_checks::check_channels_and_groups (layerName, in_channels, out_channels, groups);
    // The weight matrix is dense, out by in, whatever the group count, and the product is formed
    // in 64 bits, so 100000 by 100000 cannot wrap before the limit check.
    check_buffer_floats (std::int64_t { in_channels } * out_channels, "weight matrix");
    // Only a layer that is not depthwise keeps its weights packed for the product kernel.
    if (! (in_channels == groups && in_channels == out_channels))
        check_buffer_floats (std::int64_t { kernels::padded_rows (out_channels) } * in_channels, "packed weights");
}

Conv1x1::Conv1x1 (int in_channels, int out_channels, bool bias_, int groups)
{
    CheckSize (in_channels, out_channels, groups);

    num_groups = groups;
    do_bias = bias_;
    // For example 8 inputs, 8 outputs and 8 groups: eight scales instead of a matrix of 64 that
    // would be mostly zero.
    is_depthwise = in_channels == groups && in_channels == out_channels;
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight = Eigen::VectorXf::Zero (channels);
    }
    else
    {
        // channels is read only on the depthwise path; otherwise the channel counts come from the
        // matrix dimensions.
        channels = 0;
        weight = Eigen::MatrixXf::Zero (out_channels, in_channels);
    }
    if (do_bias)
        bias = Eigen::VectorXf::Zero (out_channels);
    // Packing here means the kernel sees matching zero weights even if SetWeights is never called.
    Pack();
}

void Conv1x1::Pack()
{
    if (is_depthwise)
        return;
    const int rows = static_cast<int> (weight.rows());
    packed_weight.clear();
    kernels::append_packed (weight.data(), rows, static_cast<int> (weight.cols()), packed_weight);
    // Rows past the output count stay zero. Without a bias, bias has size 0, so copy_n copies
    // nothing.
    packed_bias.assign (static_cast<std::size_t> (kernels::padded_rows (rows)), 0.0f);
    std::copy_n (bias.data(), bias.size(), packed_bias.begin());
}

void Conv1x1::SetWeights (std::vector<float>::iterator& weights)
{
    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwise_weight (c) = *weights++;
    }
    else
    {
        // Entries outside the diagonal group blocks keep the constructor's zeros. With 4 inputs, 6
        // outputs and 2 groups, group 1 fills rows 3 to 5 and columns 2 to 3.
        const int in_per_group = static_cast<int> (weight.cols()) / num_groups;
        const int out_per_group = static_cast<int> (weight.rows()) / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int j = 0; j < out_per_group; ++j)
                for (int k = 0; k < in_per_group; ++k)
                    weight (g * out_per_group + j, g * in_per_group + k) = *weights++;
    }

    if (do_bias)
        for (Eigen::Index o = 0; o < bias.size(); ++o)
            bias (o) = *weights++;
    // The packed copy would otherwise keep the previous weights.
    Pack();
}

void Conv1x1::SetMaxBufferSize (int num_frames)
{
    if (num_frames < 0)
        throw std::runtime_error ("Conv1x1: max buffer size (" + std::to_string (num_frames) + ") must not be negative");
    // Checked before setZero, so a refused size throws and leaves the current output as it was.
    check_buffer_floats (std::int64_t { GetOutChannels() } * num_frames, "output");
    output.setZero (GetOutChannels(), num_frames);
    // The kernel build is chosen on the loader thread, so the audio thread only reads it.
    kernels = kernels::chosen();
}

void Conv1x1::Process (const InputView& input, int num_frames)
{
    auto out = output.leftCols (num_frames);
    const auto in = input.leftCols (num_frames);

    if (is_depthwise)
    {
        // Row c of the input is multiplied by depthwise_weight(c), frame by frame.
        out.array() = in.array().colwise() * depthwise_weight.array();
        if (do_bias)
            out.colwise() += bias;
        return;
    }

    const kernels::ProductTerm term = Term (input);
    auto product = SingleTermProduct (term, num_frames);
    product.out = output.data();
    product.out_stride = output.rows();
    kernels::run (product, kernels);
}

kernels::BlockProduct Conv1x1::SingleTermProduct (const kernels::ProductTerm& term, int num_frames) const
{
    kernels::BlockProduct product;
    product.rows = GetOutChannels();
    product.frames = num_frames;
    // A null bias tells the kernel to add none. packed_bias is padded to the kernel's row count.
    product.bias = do_bias ? packed_bias.data() : nullptr;
    product.terms = &term;
    product.num_terms = 1;
    return product;
}

void Conv1x1::ProcessOnto (const InputView& input, const InputView& residual,
                           Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> destination, int num_frames)
{
    if (is_depthwise)
    {
        Process (input, num_frames);
        destination.leftCols (num_frames) = residual.leftCols (num_frames) + output.leftCols (num_frames);
        return;
    }
    // The kernel adds the residual as it stores each sum and writes directly at destination's
    // outer stride.
    const kernels::ProductTerm term = Term (input);
    auto product = SingleTermProduct (term, num_frames);
    product.residual = residual.data();
    product.residual_stride = residual.outerStride();
    product.out = destination.data();
    product.out_stride = destination.outerStride();
    kernels::run (product, kernels);
}
} // namespace nam
