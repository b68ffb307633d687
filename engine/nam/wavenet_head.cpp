#include "nam/wavenet_head.h"

#include <stdexcept>

#include "nam/wavenet_activations.h"

namespace nam::wavenet
{
Head::Head (const HeadConfig& config) : in_channels (config.in_channels), out_channels (config.out_channels)
{
    if (config.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    for (int kernel_size : config.kernel_sizes)
        if (kernel_size <= 0)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");

    const std::size_t stages = config.kernel_sizes.size();
    convs.reserve (stages);
    activations.reserve (stages);
    for (std::size_t j = 0; j < stages; ++j)
    {
        const int inputs = j == 0 ? config.in_channels : config.channels;
        const int outputs = j + 1 == stages ? config.out_channels : config.channels;
        convs.emplace_back (inputs, outputs, config.kernel_sizes[j], true, 1, 1);
        auto activation = make_activation (config.activation);
        if (activation == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        activations.push_back (std::move (activation));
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
