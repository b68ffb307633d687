#include "nam/conv1x1.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// Largest matrix one layer may allocate, in floats (64 MiB). Real layers hold a few
// thousand weights and a few hundred thousand output samples; the cap keeps a model
// file from asking for gigabytes with a handful of bytes.
constexpr std::int64_t kMaxLayerBufferFloats = std::int64_t { 1 } << 24;

void check_positive (int value, const char* name)
{
    if (value < 1)
        throw std::runtime_error (std::string ("Conv1x1: ") + name + " (" + std::to_string (value) + ") must be positive");
}

void check_buffer_floats (std::int64_t floats, const char* what)
{
    if (floats > kMaxLayerBufferFloats)
        throw std::runtime_error (std::string ("Conv1x1: ") + what + " of " + std::to_string (floats)
                                  + " floats exceeds the limit of " + std::to_string (kMaxLayerBufferFloats));
}
} // namespace

Conv1x1::Conv1x1 (int in_channels, int out_channels, bool bias_, int groups)
{
    check_positive (in_channels, "in_channels");
    check_positive (out_channels, "out_channels");
    check_positive (groups, "numGroups");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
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
