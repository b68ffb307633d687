#include "nam/conv1x1.h"

#include "nam/layer_checks.h"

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

Conv1x1::Conv1x1 (int in_channels, int out_channels, bool bias_, int groups)
{
    layer_checks::check_channels_and_groups (layerName, in_channels, out_channels, groups);
    check_buffer_floats (std::int64_t { in_channels } * out_channels, "weight matrix");

    num_groups = groups;
    do_bias = bias_;
    is_depthwise = in_channels == groups && in_channels == out_channels;
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight = Eigen::VectorXf::Zero (channels);
    }
    else
    {
        channels = 0;
        weight = Eigen::MatrixXf::Zero (out_channels, in_channels);
    }
    if (do_bias)
        bias = Eigen::VectorXf::Zero (out_channels);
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
}

void Conv1x1::SetMaxBufferSize (int num_frames)
{
    if (num_frames < 0)
        throw std::runtime_error ("Conv1x1: max buffer size (" + std::to_string (num_frames) + ") must not be negative");
    check_buffer_floats (std::int64_t { GetOutChannels() } * num_frames, "output");
    output.setZero (GetOutChannels(), num_frames);
}

void Conv1x1::Process (const InputView& input, int num_frames)
{
    auto out = output.leftCols (num_frames);
    const auto in = input.leftCols (num_frames);

    if (is_depthwise)
        out.array() = in.array().colwise() * depthwise_weight.array();
    else
        multiply_into (out, weight, in, false);

    if (do_bias)
        out.colwise() += bias;
}
} // namespace nam
