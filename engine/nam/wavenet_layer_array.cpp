#include "nam/wavenet_layer_array.h"

namespace nam::wavenet
{
LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1),
      head_input_channels (p.head1x1.active ? p.head1x1.out_channels : p.bottleneck),
      head_rechannel (head_input_channels, p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1),
      layer_outputs (std::make_unique<std::array<Eigen::MatrixXf, 2>>())
{
    layers.reserve (p.dilations.size());
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
        layers.emplace_back (LayerParams::FromArray (p, i));
}

void LayerArray::SetWeights (std::vector<float>::iterator& weights)
{
    rechannel.SetWeights (weights);
    for (auto& layer : layers)
        layer.SetWeights (weights);
    head_rechannel.SetWeights (weights); // the bias is read only when the convolution has one
}

void LayerArray::SetMaxBufferSize (int n)
{
    rechannel.SetMaxBufferSize (n);
    head_rechannel.SetMaxBufferSize (n);
    // Each layer's output is read only by the next layer, so the layers take turns with
    // two matrices: a load touches two blocks of the residual stream instead of one per
    // layer. The matrices live on the heap, where moving the array leaves them.
    for (auto& output : *layer_outputs)
        output.setZero (rechannel.GetOutChannels(), n);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i].SetMaxBufferSize (n, &(*layer_outputs)[i % 2]);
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

void LayerArray::CollectConvolutions (std::vector<Conv1D*>& out)
{
    out.push_back (&head_rechannel);
    for (auto& layer : layers)
        out.push_back (&layer.GetConv());
}
} // namespace nam::wavenet
