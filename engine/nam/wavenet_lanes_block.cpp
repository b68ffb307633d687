// The WaveNet with frames across the lanes (wavenet_lanes_model.h): A block of at least kLaneGrain frames: every product of the network through the lane
// product, each signal's frames across the lanes.

#include <algorithm>
#include <utility>

#include "nam/wavenet_lanes_model.h"

namespace nam::wavenet::lanes
{
void LanesWaveNet::ProcessBlock (const float* const* input, float* const* output, int n)
{
    ForgetAhead();
    // Every frame depends only on earlier ones, so the frames past the block that the
    // kernels skip (up to the padded size) are never read for frames within it.
    const int frames = kernel_frames (n);
    for (int c = 0; c < NumInputChannels(); ++c)
    {
        float* row = input_rows + c * stride;
        std::copy_n (input[c], n, row);
        std::fill (row + n, row + frames, 0.0f);
    }

    const float* w = packed.data();
    LaneProduct product;
    product.frames = frames;
    product.terms = terms.data();
    product.out_stride = stride;
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        auto& array = arrays[a];
        // Each layer's input is stored straight into its history (the layer before it writes
        // it there), and the head accumulator is the head convolution's history, into which
        // the array before this one has written its head output.
        float* accumulator = array.head_ring.WriteRows();
        const std::ptrdiff_t accumulator_stride = array.head_ring.Stride();
        if (a == 0)
            for (int c = 0; c < array.head_input; ++c)
                std::fill_n (accumulator + c * accumulator_stride, frames, 0.0f);
        float* array_output = residual[a % 2];
        const auto input_of = [&] (std::size_t l) -> std::pair<float*, std::ptrdiff_t> {
            if (l < array.layers.size())
                return { array.layers[l].ring.WriteRows(), array.layers[l].ring.Stride() };
            return { array_output, stride };
        };

        // The rechannel 1x1 (no bias) from the model's input or the previous array's stream.
        terms[0] = { a == 0 ? input_rows : residual[(a - 1) % 2], stride, array.input_size, w + array.rechannel };
        const auto first = input_of (0);
        product.rows = array.channels;
        product.weight_rows = array.channel_rows;
        product.bias = nullptr;
        product.num_terms = 1;
        product.activation = FusedActivation::none;
        product.out = first.first;
        product.out_stride = first.second;
        product.accumulate = false;
        product.residual = nullptr;
        product.also = nullptr;
        kernels::run (product, kernels);
        if (! array.layers.empty())
            array.layers.front().ring.Commit (n);

        const int conv_rows = array.bottleneck_rows;
        for (std::size_t l = 0; l < array.layers.size(); ++l)
        {
            auto& layer = array.layers[l];
            const float* x = layer.ring.WriteRows();
            const std::ptrdiff_t x_stride = layer.ring.Stride();

            // Taps, bias and mixin, activated; the head takes the result unless a head 1x1
            // turns it into its contribution.
            const int taps = TapTerms (layer.ring, layer.kernel_size, layer.dilation, array.channels, w + layer.conv, conv_rows);
            terms[static_cast<std::size_t> (taps)] = { input_rows, stride, array.condition_size, w + layer.mixin };
            product.rows = array.bottleneck;
            product.weight_rows = conv_rows;
            product.bias = w + layer.conv_bias;
            product.num_terms = taps + 1;
            product.activation = layer.activation;
            product.slope = layer.slope;
            product.out = activated;
            product.out_stride = stride;
            product.accumulate = false;
            product.residual = nullptr;
            product.also = array.has_head1x1 ? nullptr : accumulator;
            product.also_stride = accumulator_stride;
            kernels::run (product, kernels);

            product.num_terms = 1;
            product.activation = FusedActivation::none;
            product.also = nullptr;
            terms[0] = { activated, stride, array.bottleneck, nullptr };
            if (array.has_head1x1)
            {
                terms[0].weights = w + layer.head1x1;
                product.rows = array.head_input;
                product.weight_rows = array.head_input_rows;
                product.bias = w + layer.head1x1_bias;
                product.out = accumulator;
                product.out_stride = accumulator_stride;
                product.accumulate = true;
                kernels::run (product, kernels);
            }

            // The layer's output, its input plus the 1x1 (or the input alone), goes to the
            // next layer's history or the array's output.
            const auto next = input_of (l + 1);
            if (array.has_layer1x1)
            {
                terms[0].weights = w + layer.layer1x1;
                product.rows = array.channels;
                product.weight_rows = array.channel_rows;
                product.bias = w + layer.layer1x1_bias;
                product.out = next.first;
                product.out_stride = next.second;
                product.accumulate = false;
                product.residual = x;
                product.residual_stride = x_stride;
                kernels::run (product, kernels);
                product.residual = nullptr;
            }
            else
                for (int c = 0; c < array.channels; ++c)
                    std::copy_n (x + c * x_stride, frames, next.first + c * next.second);
            if (l + 1 < array.layers.size())
                array.layers[l + 1].ring.Commit (n);
            layer.ring.Advance (n);
        }

        // The head convolution writes the array's head output into the next array's head
        // accumulator, or the model's output rows.
        array.head_ring.Commit (n);
        product.rows = array.head_size;
        product.weight_rows = array.head_rows;
        product.bias = array.has_head_bias ? w + array.head_bias : nullptr;
        product.num_terms = TapTerms (array.head_ring, array.head_kernel_size, array.head_dilation, array.head_input,
                                      w + array.head, array.head_rows);
        product.activation = FusedActivation::none;
        if (a + 1 < arrays.size())
        {
            product.out = arrays[a + 1].head_ring.WriteRows();
            product.out_stride = arrays[a + 1].head_ring.Stride();
        }
        else
        {
            product.out = head_output;
            product.out_stride = stride;
        }
        product.accumulate = false;
        product.also = nullptr;
        kernels::run (product, kernels);
        array.head_ring.Advance (n);
    }

    const float* result = head_output;
    for (int c = 0; c < NumOutputChannels(); ++c)
    {
        const float* row = result + c * stride;
        float* out = output[c];
        for (int t = 0; t < n; ++t)
            out[t] = head_scale * row[t];
    }
}
} // namespace nam::wavenet::lanes
