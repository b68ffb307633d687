#pragma once

// Inside the WaveNet with frames across the lanes (wavenet_lanes.h): its layers, arrays and
// model, shared by the model's sources: wavenet_lanes.cpp (the choice, building, sizing,
// prewarm and blocks cut into pieces), wavenet_lanes_block.cpp (blocks of frames through the
// lane product) and wavenet_lanes_frame.cpp (single frames through the frame sums).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nam/dsp.h"
#include "nam/frame_ring.h"
#include "nam/frame_sum.h"
#include "nam/lane_product.h"
#include "nam/limits.h"
#include "nam/wavenet_checks.h"
#include "nam/wavenet_config.h"

namespace nam::wavenet::lanes
{
using kernels::FrameSum;
using kernels::FusedActivation;
using kernels::KernelSet;
using kernels::LaneProduct;
using kernels::LaneTerm;

struct LanesLayer
{
    int kernel_size = 1;
    int dilation = 1;
    FusedActivation activation = FusedActivation::none;
    float slope = 0.0f;
    std::size_t conv = 0, conv_bias = 0, mixin = 0, layer1x1 = 0, layer1x1_bias = 0, head1x1 = 0, head1x1_bias = 0;
    FrameRing ring; // the layer's input
    std::vector<float> steady;

    // Blocks of one frame: with a dilation of at least 4, the bias and older taps of the next
    // `ahead_frames` frames (4, 8 or 16) read only frames already in the history, so they are
    // summed for all of them at once, in a tile; `ahead` holds them (row o, frame f at
    // o x kAheadStride + f) and `ahead_left` counts the frames not yet taken.
    static constexpr int kAheadStride = 16;
    int ahead_frames = 0;
    int ahead_left = 0;
    std::vector<float> ahead;
};

struct LanesArray
{
    explicit LanesArray (const LayerArrayParams& p)
        : input_size (p.input_size),
          condition_size (p.condition_size),
          channels (p.channels),
          bottleneck (p.bottleneck),
          head_input (p.head1x1.active ? p.head1x1.out_channels : p.bottleneck),
          head_size (p.head_size),
          head_kernel_size (p.head_kernel_size),
          head_dilation (p.head_dilation),
          has_layer1x1 (p.layer1x1.active),
          has_head1x1 (p.head1x1.active),
          has_head_bias (p.head_bias),
          layers (p.dilations.size())
    {
        for (std::size_t i = 0; i < layers.size(); ++i)
        {
            auto& layer = layers[i];
            layer.kernel_size = p.kernel_sizes[i];
            layer.dilation = p.dilations[i];
            layer.activation = kernels::fused_activation_for (p.activation_configs[i], layer.slope);
            layer.steady.assign (static_cast<std::size_t> (channels), 0.0f);
            if (layer.kernel_size > 1)
            {
                for (const int frames : { 16, 8, 4 })
                    if (layer.dilation >= frames)
                    {
                        layer.ahead_frames = frames;
                        break;
                    }
                if (layer.ahead_frames > 0)
                    layer.ahead.assign (static_cast<std::size_t> (bottleneck * LanesLayer::kAheadStride), 0.0f);
            }
        }
        head_steady.assign (static_cast<std::size_t> (head_input), 0.0f);
    }

    int input_size, condition_size, channels, bottleneck, head_input, head_size, head_kernel_size, head_dilation;
    bool has_layer1x1, has_head1x1, has_head_bias;
    // The rows of the packed weight columns of products with channels, bottleneck,
    // head_input and head_size outputs.
    int channel_rows = 0, bottleneck_rows = 0, head_input_rows = 0, head_rows = 0;
    std::size_t rechannel = 0, head = 0, head_bias = 0;
    std::vector<LanesLayer> layers;
    FrameRing head_ring; // the head accumulator's history, read by the head convolution
    std::vector<float> head_steady;
};

/** The network, mono or multichannel, as the general WaveNet computes it. Built with its
    weights on the loader thread; Reset (or SetMaxBufferSize) and Prewarm there too;
    Process on the audio thread, never at the same time. */
class LanesWaveNet final : public DSP
{
public:
    /** Runs the general WaveNet's checks (check_wavenet), with its errors in its order,
        before it builds anything. [loader thread] */
    LanesWaveNet (const WaveNetConfig& config, const std::vector<float>& weights, double expected_sample_rate);

    /** The first call runs the silence and keeps every history's last frame; later calls
        put those frames back without running audio. [loader thread] */
    void Prewarm() override;

    /** A block longer than the max buffer size runs in pieces of that size; before any
        sizing the output is silence. Allocates nothing. [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    int PrewarmSampleCount() const override { return prewarm_sample_count; }

    /** Copies every history. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

    /** Sizes every history and work row for blocks of up to n frames, in one block of
        memory, and clears the history. Throws std::runtime_error for a negative size or one
        beyond the engine's memory limit, changing nothing. [loader thread] */
    void SetMaxBufferSize (int n) override;

private:
    /** The histories moved other than one frame at a time: sums taken ahead no longer hold. */
    void ForgetAhead()
    {
        for (auto& array : arrays)
            for (auto& layer : array.layers)
                layer.ahead_left = 0;
    }

    template <typename F>
    void ForEachRing (F&& f)
    {
        for (auto& array : arrays)
        {
            for (auto& layer : array.layers)
                f (layer.ring, layer.steady);
            f (array.head_ring, array.head_steady);
        }
    }

    /** Takes every ring and work row from `block`; places them when `place`, otherwise only
        counts them. */
    void LayOut (FloatBlock& block, int n, bool place);

    /** The terms of a convolution over `ring`: one per tap, the last tap on the newest frame. */
    int TapTerms (const FrameRing& ring, int taps, int dilation, int depth, const float* weights, int weight_rows)
    {
        return TapTerms (terms.data(), ring, taps, dilation, depth, weights, weight_rows);
    }

    static int TapTerms (LaneTerm* into, const FrameRing& ring, int taps, int dilation, int depth, const float* weights,
                         int weight_rows)
    {
        for (int k = 0; k < taps; ++k)
        {
            auto& term = into[k];
            term.x = ring.Row (0) + ring.Start ((taps - 1 - k) * dilation);
            term.x_stride = ring.Stride();
            term.depth = depth;
            term.weights = weights + static_cast<std::ptrdiff_t> (k) * depth * weight_rows;
        }
        return taps;
    }

    /** The contiguous columns of one frame's signals. [loader thread] */
    void LayOutFrameColumns();

    void ProcessBlock (const float* const* input, float* const* output, int n);

    /** Frame t of the block, on its own: each product's rows down the vector, with the sums
        of every layer's older taps taken first, side by side (every dilation is at least 1,
        as the general WaveNet's checks in the constructor require, so those taps read
        the history only). The same products in the same order as ProcessBlock, so the same
        samples to the bit. */
    void ProcessFrame (const float* const* input, float* const* output, int t);

    const KernelSet kernels;
    const CheckedWaveNet checked;
    std::vector<LanesArray> arrays;
    std::vector<float> packed;
    std::vector<LaneTerm> terms;
    std::vector<LaneTerm> older_terms;       // every layer's taps (all but the newest read), one frame
    std::vector<kernels::FrameSum> older_sums; // an array's layers' bias and older taps
    float head_scale = 1.0f;
    int max_rows = 1;
    int prewarm_sample_count = 1;
    bool has_steady_state = false;

    // Work rows, `stride` floats each, in `memory` with the rings.
    FloatBlock memory;
    std::ptrdiff_t stride = 0;
    float* input_rows = nullptr;                 // the block's input, also the condition
    std::array<float*, 2> residual { nullptr, nullptr }; // the arrays' outputs, in turn
    float* head_output = nullptr;                        // the last array's head output
    float* activated = nullptr;                          // a layer's activated convolution

    // One frame's columns (blocks shorter than kLaneGrain), padded to whole vectors.
    std::vector<float> frame_columns;
    std::ptrdiff_t frame_column_stride = 0;
    float* frame_input = nullptr;                     // the frame's input, also the condition
    std::array<float*, 2> frame_x { nullptr, nullptr }; // a layer's input and output, in turn
    float* frame_activated = nullptr;
    std::array<float*, 2> frame_head { nullptr, nullptr }; // head accumulator and head output
    float* frame_older_taps = nullptr;                     // per layer: bias and older taps
};
} // namespace nam::wavenet::lanes
