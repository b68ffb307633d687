/*
 * Builds and runs the post-stack head as a chain of stages. Each stage applies an activation in
 * place to its input and then runs a convolution with bias and dilation 1. The constructor runs
 * Check first, so a bad configuration throws before any convolution exists. Stage j reads the
 * previous convolution's output buffer, and the last convolution's output is the head's result.
 * CopyStateFrom and CollectConvolutions expose the convolutions for state transfer and prewarm.
 */
#include "nam/wavenet_head.h"

#include <stdexcept>

#include "nam/wavenet_activations.h"

namespace nam::wavenet
{
namespace
{
struct Stage
{
    int inputs, outputs;
};

// Stage j's convolution: from the head's input to its channels, from channels to channels,
// and from channels to its outputs; a single stage goes from input to outputs.
Stage stage (const HeadConfig& config, std::size_t j)
{
    // With three kernel sizes, in_channels 8, channels 16 and out_channels 1, the stages are 8 to
    // 16, 16 to 16 and 16 to 1. A single kernel size gives 8 to 1.
    return { j == 0 ? config.in_channels : config.channels,
             j + 1 == config.kernel_sizes.size() ? config.out_channels : config.channels };
}
} // namespace

void Head::Check (const HeadConfig& config)
{
    if (config.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    for (int kernel_size : config.kernel_sizes)
        if (kernel_size <= 0)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
    for (std::size_t j = 0; j < config.kernel_sizes.size(); ++j)
    {
        const Stage s = stage (config, j);
        Conv1D::CheckSize (s.inputs, s.outputs, config.kernel_sizes[j], 1, 1);
        // The activation is made on each stage only to test that it can be built; the result is
        // discarded.
        if (make_activation (config.activation) == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
    }
}

Head::Head (const HeadConfig& config) : in_channels (config.in_channels), out_channels (config.out_channels)
{
    Check (config);
    const std::size_t stages = config.kernel_sizes.size();
    convs.reserve (stages);
    activations.reserve (stages);
    for (std::size_t j = 0; j < stages; ++j)
    {
        const Stage s = stage (config, j);
        convs.emplace_back (s.inputs, s.outputs, config.kernel_sizes[j], true, 1, 1);
        activations.push_back (make_activation (config.activation)); // not null: Check has made one
    }
}

void Head::SetWeights (std::vector<float>::iterator& weights)
{
    for (auto& conv : convs)
        conv.SetWeights (weights);
}

void Head::SetMaxBufferSize (int n)
{
    for (auto& conv : convs)
        conv.SetMaxBufferSize (n);
}

void Head::Process (Eigen::MatrixXf& input, int n)
{
    Eigen::MatrixXf* stage_input = &input;
    // Stage 0's activation overwrites the caller's input matrix, and each later stage overwrites
    // the previous convolution's output.
    for (std::size_t j = 0; j < convs.size(); ++j)
    {
        // The stage input's first n columns are consecutive: rows x n values.
        activations[j]->Apply (stage_input->data(), static_cast<long> (stage_input->rows()) * n);
        convs[j].Process (*stage_input, n);
        stage_input = &convs[j].GetOutput();
    }
}

bool Head::CopyStateFrom (const Head& other)
{
    // A mismatch in the number of convolutions, or in any one history, returns false. Convolutions
    // before the failing one have already taken the other head's history.
    if (other.convs.size() != convs.size())
        return false;
    for (std::size_t i = 0; i < convs.size(); ++i)
        if (! convs[i].CopyHistoryFrom (other.convs[i]))
            return false;
    return true;
}

void Head::CollectConvolutions (std::vector<Conv1D*>& out)
{
    for (auto& conv : convs)
        out.push_back (&conv);
}
} // namespace nam::wavenet
