#include "nam/wavenet_layer_array.h"

#include <algorithm>

#include "nam/model_memory.h"

namespace nam::wavenet
{
LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1),
      head_input_channels (HeadInputChannels (p)),
      head_rechannel (head_input_channels, p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1),
      layer_outputs (std::make_unique<std::array<Eigen::MatrixXf, 3>>())
{
    // The rechannel and the head convolution have checked their shapes, which Check checks
    // first, as they were built; the layers are checked before any of them is built.
    Check (p);
    layers.reserve (p.dilations.size());
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
        layers.emplace_back (LayerParams::FromArray (p, i));
}

void LayerArray::Check (const LayerArrayParams& p)
{
    Conv1x1::CheckSize (p.input_size, p.channels, 1);
    Conv1D::CheckSize (HeadInputChannels (p), p.head_size, p.head_kernel_size, p.head_dilation, 1);
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
        Layer::Check (LayerParams::FromArray (p, i));
}

int LayerArray::HeadInputChannels (const LayerArrayParams& p)
{
    return p.head1x1.active ? p.head1x1.out_channels : p.bottleneck;
}

void LayerArray::SetWeights (std::vector<float>::iterator& weights)
{
    rechannel.SetWeights (weights);
    for (auto& layer : layers)
        layer.SetWeights (weights);
    head_rechannel.SetWeights (weights); // the bias is read only when the convolution has one
}

std::vector<std::size_t> LayerArray::HistoryOffsets (int n, std::size_t* total) const
{
    MemoryLayout layout;
    std::vector<std::size_t> offsets;
    offsets.reserve (layers.size() + 1);
    for (const auto& layer : layers)
        offsets.push_back (layout.Add (layer.GetConv().HistoryFloats (n)));
    offsets.push_back (layout.Add (head_rechannel.HistoryFloats (n)));
    *total = layout.Total();
    return offsets;
}

std::size_t LayerArray::HistoryFloats (int n) const
{
    std::size_t total = 0;
    HistoryOffsets (n, &total);
    return total;
}

void LayerArray::SetMaxBufferSize (int n, float* histories)
{
    std::size_t total = 0;
    const auto offsets = HistoryOffsets (n, &total);
    const auto history = [histories, &offsets] (std::size_t i) { return histories != nullptr ? histories + offsets[i] : nullptr; };

    rechannel.SetMaxBufferSize (n);
    head_rechannel.SetMaxBufferSize (n, nullptr, history (layers.size()));
    // Each layer's output is read only by the next layer, so the layers take turns with
    // two matrices; each convolution's result is used up before the next layer runs, so
    // layers of one width share one. A load then touches a few blocks of the stream
    // instead of two per layer. The matrices live on the heap, where moving the array
    // leaves them.
    auto& shared = *layer_outputs;
    shared[0].setZero (rechannel.GetOutChannels(), n);
    shared[1].setZero (rechannel.GetOutChannels(), n);
    const int conv_rows = layers.empty() ? 0 : layers.front().GetConv().GetOutChannels();
    const bool same_width = std::all_of (layers.begin(), layers.end(), [conv_rows] (const Layer& layer) {
        return layer.GetConv().GetOutChannels() == conv_rows;
    });
    if (same_width)
        shared[2].setZero (conv_rows, n);
    else
        shared[2].resize (0, 0);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i].SetMaxBufferSize (n, &shared[i % 2], same_width ? &shared[2] : nullptr, history (i));
    head_accumulator.setZero (head_input_channels, n);
}

void LayerArray::Process (const ConstView& input, const ConstView& condition, const Eigen::MatrixXf* previous_head,
                          int n)
{
    if (previous_head != nullptr)
        assign (head_accumulator, *previous_head, n);
    else
        head_accumulator.leftCols (n).setZero();

    rechannel.Process (input, n);
    const Eigen::MatrixXf* x = &rechannel.GetOutput();
    for (auto& layer : layers)
    {
        layer.Process (*x, condition, n);
        add_into (head_accumulator, layer.GetHeadContribution(), n);
        x = &layer.GetOutput();
    }

    head_rechannel.Process (head_accumulator, n);
}

bool LayerArray::CopyStateFrom (const LayerArray& other)
{
    if (other.layers.size() != layers.size())
        return false;
    // Everything else is rebuilt by every block; only the convolutions remember.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (! layers[i].GetConv().CopyHistoryFrom (other.layers[i].GetConv()))
            return false;
    return head_rechannel.CopyHistoryFrom (other.head_rechannel);
}

void LayerArray::CollectConvolutions (std::vector<Conv1D*>& out)
{
    out.push_back (&head_rechannel);
    for (auto& layer : layers)
        out.push_back (&layer.GetConv());
}
} // namespace nam::wavenet
