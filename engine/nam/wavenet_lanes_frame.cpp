// The WaveNet with frames across the lanes (wavenet_lanes_model.h): A single frame, for blocks shorter than kLaneGrain: each product's rows down the vector
// through the frame sums.

#include <algorithm>
#include <utility>

#include "nam/wavenet_lanes_model.h"

namespace nam::wavenet::lanes
{
void LanesWaveNet::ProcessFrame (const float* const* input, float* const* output, int t)
{
    for (int c = 0; c < NumInputChannels(); ++c)
        frame_input[c] = input[c][t];

    const float* w = packed.data();
    float* x = frame_x[0];
    float* x_next = frame_x[1];
    float* accumulator = frame_head[0];
    float* head_output_column = frame_head[1];
    const float* array_input = frame_input;
    std::size_t older_taps = 0;
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        auto& array = arrays[a];
        // The first array's head accumulator starts at zero, later ones at the head output
        // of the array before.
        if (a == 0)
            std::fill_n (accumulator, array.head_input, 0.0f);

        FrameSum sum;
        sum.terms = terms.data();
        terms[0] = { array_input, 1, array.input_size, w + array.rechannel };
        sum.rows = array.channels;
        sum.weight_rows = array.channel_rows;
        sum.num_terms = 1;
        sum.out = x_next;
        kernels::run (sum, kernels);
        std::swap (x, x_next);

        // Bias and every tap but the newest: their inputs are in the histories already, so
        // these chains of multiply-adds run side by side before the layers' own, in runs of
        // layers with as many taps.
        const int conv_rows = array.bottleneck_rows;
        int count = 0;
        const auto run_older = [&] {
            kernels::run_side_by_side (older_sums.data(), count, kernels);
            count = 0;
        };
        for (std::size_t l = 0; l < array.layers.size(); ++l)
        {
            auto& layer = array.layers[l];
            if (layer.kernel_size == 1)
                continue;
            float* column = frame_older_taps + static_cast<std::ptrdiff_t> (l) * frame_column_stride;
            if (layer.ahead_frames > 0)
            {
                if (layer.ahead_left == 0)
                {
                    LaneProduct ahead;
                    ahead.rows = array.bottleneck;
                    ahead.frames = layer.ahead_frames;
                    ahead.weight_rows = conv_rows;
                    ahead.bias = w + layer.conv_bias;
                    ahead.terms = older_terms.data() + older_taps;
                    ahead.num_terms = TapTerms (older_terms.data() + older_taps, layer.ring, layer.kernel_size, layer.dilation,
                                                array.channels, w + layer.conv, conv_rows) - 1;
                    ahead.out = layer.ahead.data();
                    ahead.out_stride = LanesLayer::kAheadStride;
                    kernels::run (ahead, kernels);
                    layer.ahead_left = layer.ahead_frames;
                }
                const int f = layer.ahead_frames - layer.ahead_left--;
                for (int o = 0; o < array.bottleneck; ++o)
                    column[o] = layer.ahead[static_cast<std::size_t> (o * LanesLayer::kAheadStride + f)];
                older_taps += static_cast<std::size_t> (layer.kernel_size);
                continue;
            }
            if (count > 0 && older_sums[0].num_terms != layer.kernel_size - 1)
                run_older();
            FrameSum& older = older_sums[static_cast<std::size_t> (count++)];
            older.rows = array.bottleneck;
            older.weight_rows = conv_rows;
            older.start = w + layer.conv_bias;
            older.terms = older_terms.data() + older_taps;
            older.num_terms = TapTerms (older_terms.data() + older_taps, layer.ring, layer.kernel_size, layer.dilation,
                                        array.channels, w + layer.conv, conv_rows) - 1;
            older.out = column;
            older_taps += static_cast<std::size_t> (layer.kernel_size);
        }
        run_older();

        for (std::size_t l = 0; l < array.layers.size(); ++l)
        {
            auto& layer = array.layers[l];
            layer.ring.WriteFrame (x);

            // The newest tap and the mixin, activated; the head takes the result unless a
            // head 1x1 turns it into its contribution.
            const int newest = layer.kernel_size - 1;
            terms[0] = { x, 1, array.channels, w + layer.conv + static_cast<std::ptrdiff_t> (newest) * array.channels * conv_rows };
            terms[1] = { frame_input, 1, array.condition_size, w + layer.mixin };
            sum = FrameSum {};
            sum.terms = terms.data();
            sum.rows = array.bottleneck;
            sum.weight_rows = conv_rows;
            sum.start = newest > 0 ? frame_older_taps + static_cast<std::ptrdiff_t> (l) * frame_column_stride
                                   : w + layer.conv_bias;
            sum.num_terms = 2;
            sum.activation = layer.activation;
            sum.slope = layer.slope;
            sum.also = array.has_head1x1 ? nullptr : accumulator;
            sum.out = frame_activated;
            kernels::run (sum, kernels);

            sum = FrameSum {};
            sum.terms = terms.data();
            sum.num_terms = 1;
            terms[0] = { frame_activated, 1, array.bottleneck, nullptr };
            if (array.has_head1x1)
            {
                terms[0].weights = w + layer.head1x1;
                sum.rows = array.head_input;
                sum.weight_rows = array.head_input_rows;
                sum.start = w + layer.head1x1_bias;
                sum.add = accumulator;
                sum.out = accumulator;
                kernels::run (sum, kernels);
            }

            // The layer's output, its input plus the 1x1 (or the input alone).
            if (array.has_layer1x1)
            {
                terms[0].weights = w + layer.layer1x1;
                sum.rows = array.channels;
                sum.weight_rows = array.channel_rows;
                sum.start = w + layer.layer1x1_bias;
                sum.add = x;
                sum.out = x_next;
                kernels::run (sum, kernels);
                std::swap (x, x_next);
            }
            layer.ring.Advance (1);
        }

        // The head convolution: older taps from its history, the newest from the accumulator.
        array.head_ring.WriteFrame (accumulator);
        const int head_taps = TapTerms (array.head_ring, array.head_kernel_size, array.head_dilation, array.head_input,
                                        w + array.head, array.head_rows);
        terms[static_cast<std::size_t> (head_taps - 1)].x = accumulator;
        terms[static_cast<std::size_t> (head_taps - 1)].x_stride = 1;
        sum = FrameSum {};
        sum.terms = terms.data();
        sum.num_terms = head_taps;
        sum.rows = array.head_size;
        sum.weight_rows = array.head_rows;
        sum.start = array.has_head_bias ? w + array.head_bias : nullptr;
        sum.out = head_output_column;
        kernels::run (sum, kernels);
        array.head_ring.Advance (1);

        std::swap (accumulator, head_output_column);
        array_input = x;
    }

    // After the last swap the accumulator column holds the last array's head output.
    for (int c = 0; c < NumOutputChannels(); ++c)
        output[c][t] = head_scale * accumulator[c];
}
} // namespace nam::wavenet::lanes
