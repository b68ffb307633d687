#include "nam/wavenet_lanes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/dsp.h"
#include "nam/frame_ring.h"
#include "nam/frame_sum.h"
#include "nam/lane_product.h"
#include "nam/limits.h"
#include "nam/wavenet_footprint.h"

namespace nam::wavenet::lanes
{
namespace
{
using kernels::FrameSum;
using kernels::FusedActivation;
using kernels::KernelSet;
using kernels::LaneProduct;
using kernels::LaneTerm;

bool plain_film (const FiLMParams& film) { return ! film.active; }

bool array_is_served (const LayerArrayParams& p)
{
    if (p.groups_input != 1 || p.groups_input_mixin != 1 || p.head_kernel_size < 1)
        return false;
    if ((p.layer1x1.active && p.layer1x1.groups != 1) || (p.head1x1.active && p.head1x1.groups != 1))
        return false;
    for (const FiLMParams* film : { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                                    &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                                    &p.head1x1_post_film })
        if (! plain_film (*film))
            return false;
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
    {
        float slope = 0.0f;
        if (p.gating_modes[i] != GatingMode::NONE || p.kernel_sizes[i] < 1
            || kernels::fused_activation_for (p.activation_configs[i], slope) == FusedActivation::none)
            return false;
    }
    return true;
}

/** Weights packed for the lane product: every product's columns (one per input row and
    tap) padded to the rows its build reads, one vector for the whole model. */
class Packer
{
public:
    Packer (const std::vector<float>& weights_, KernelSet kernels_) : weights (weights_), kernels (kernels_) {}

    /** Reads `rows` x `depth` x `taps` weights (output row, input row, then tap fastest) and
        returns where tap k's input row d, output row o is: offset + (k x depth + d) x
        lane_weight_rows(rows) + o. */
    std::size_t Matrix (int rows, int depth, int taps)
    {
        const auto column = static_cast<std::size_t> (kernels::lane_weight_rows (rows, kernels));
        const std::size_t offset = Reserve (column * static_cast<std::size_t> (depth) * static_cast<std::size_t> (taps));
        for (int o = 0; o < rows; ++o)
            for (int d = 0; d < depth; ++d)
                for (int k = 0; k < taps; ++k)
                    packed[offset + static_cast<std::size_t> (k * depth + d) * column + static_cast<std::size_t> (o)] = Next();
        return offset;
    }

    /** Reads `rows` biases, padded like a column. */
    std::size_t Bias (int rows)
    {
        const std::size_t offset = Reserve (static_cast<std::size_t> (kernels::lane_weight_rows (rows, kernels)));
        for (int o = 0; o < rows; ++o)
            packed[offset + static_cast<std::size_t> (o)] = Next();
        return offset;
    }

    float Next()
    {
        if (position >= weights.size())
            throw std::logic_error ("WaveNet lanes: weight count out of step with the layers");
        return weights[position++];
    }

    bool Finished() const { return position == weights.size(); }

    std::vector<float> packed;

private:
    std::size_t Reserve (std::size_t count)
    {
        // Every piece starts on a 64-byte boundary of the vector's data.
        const std::size_t offset = (packed.size() + 15) / 16 * 16;
        packed.resize (offset + count, 0.0f);
        return offset;
    }

    const std::vector<float>& weights;
    std::size_t position = 0;
    const KernelSet kernels;
};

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
    /** The configuration and weights have passed the general WaveNet's checks. */
    LanesWaveNet (const WaveNetConfig& config, const std::vector<float>& weights, double expected_sample_rate)
        : DSP (config.in_channels, config.layer_array_params.back().head_size, expected_sample_rate),
          kernels (kernels::chosen()),
          footprint (config.layer_array_params, std::nullopt, config.in_channels, 0)
    {
        work_per_sample = footprint.multiply_adds;
        prewarm_sample_count = static_cast<int> (1 + footprint.prewarm_span);

        Packer packer (weights, kernels);
        int max_taps = 1;
        for (const auto& p : config.layer_array_params)
        {
            auto& array = arrays.emplace_back (p);
            array.channel_rows = kernels::lane_weight_rows (array.channels, kernels);
            array.bottleneck_rows = kernels::lane_weight_rows (array.bottleneck, kernels);
            array.head_input_rows = kernels::lane_weight_rows (array.head_input, kernels);
            array.head_rows = kernels::lane_weight_rows (array.head_size, kernels);
            array.rechannel = packer.Matrix (array.channels, array.input_size, 1);
            for (auto& layer : array.layers)
            {
                layer.conv = packer.Matrix (array.bottleneck, array.channels, layer.kernel_size);
                layer.conv_bias = packer.Bias (array.bottleneck);
                // The mixin shares the convolution's sums, so its columns are as tall.
                layer.mixin = packer.Matrix (array.bottleneck, array.condition_size, 1);
                if (array.has_layer1x1)
                {
                    layer.layer1x1 = packer.Matrix (array.channels, array.bottleneck, 1);
                    layer.layer1x1_bias = packer.Bias (array.channels);
                }
                if (array.has_head1x1)
                {
                    layer.head1x1 = packer.Matrix (array.head_input, array.bottleneck, 1);
                    layer.head1x1_bias = packer.Bias (array.head_input);
                }
                max_taps = std::max (max_taps, layer.kernel_size);
            }
            array.head = packer.Matrix (array.head_size, array.head_input, array.head_kernel_size);
            if (array.has_head_bias)
                array.head_bias = packer.Bias (array.head_size);
            max_taps = std::max (max_taps, array.head_kernel_size);
            max_rows = std::max ({ max_rows, array.channels, array.bottleneck, array.head_input, array.head_size });
        }
        head_scale = packer.Next();
        if (! packer.Finished())
            throw std::logic_error ("WaveNet lanes: weight count out of step with the layers");
        packed = std::move (packer.packed);
        // One frame's sums read whole vectors of a column, up to this far past the last.
        packed.resize (packed.size() + kernels::kFrameColumnPad, 0.0f);
        terms.resize (static_cast<std::size_t> (max_taps) + 1);
        std::size_t older_taps = 0, most_layers = 0;
        for (const auto& array : arrays)
        {
            for (const auto& layer : array.layers)
                older_taps += static_cast<std::size_t> (layer.kernel_size);
            most_layers = std::max (most_layers, array.layers.size());
        }
        older_terms.resize (older_taps);
        older_sums.resize (most_layers);
        LayOutFrameColumns();
    }

    /** The first call runs the silence and keeps every history's last frame; later calls
        put those frames back without running audio. [loader thread] */
    void Prewarm() override
    {
        ForgetAhead();
        if (! has_steady_state)
        {
            DSP::Prewarm();
            ForEachRing ([] (FrameRing& ring, std::vector<float>& steady) { ring.Snapshot (steady.data()); });
            has_steady_state = true;
            return;
        }
        // After the silence every signal inside is constant, so filling each history with
        // its last frame leaves the state the silence would leave, without running it.
        ForEachRing ([] (FrameRing& ring, std::vector<float>& steady) { ring.Fill (steady.data()); });
        ForgetAhead();
    }

    /** A block longer than the max buffer size runs in pieces of that size; before any
        sizing the output is silence. Allocates nothing. [audio thread] */
    void Process (float** input, float** output, int num_frames) override
    {
        if (num_frames <= 0)
            return;
        if (max_buffer_size <= 0)
        {
            for (int c = 0; c < NumOutputChannels(); ++c)
                std::fill (output[c], output[c] + num_frames, 0.0f);
            return;
        }
        std::array<const float*, limits::kMaxModelChannels> in {};
        std::array<float*, limits::kMaxModelChannels> out {};
        for (int done = 0; done < num_frames; done += max_buffer_size)
        {
            const int piece = std::min (max_buffer_size, num_frames - done);
            if (piece < kLaneGrain)
            {
                for (int t = done; t < done + piece; ++t)
                    ProcessFrame (input, output, t);
                continue;
            }
            for (int c = 0; c < NumInputChannels(); ++c)
                in[static_cast<std::size_t> (c)] = input[c] + done;
            for (int c = 0; c < NumOutputChannels(); ++c)
                out[static_cast<std::size_t> (c)] = output[c] + done;
            ProcessBlock (in.data(), out.data(), piece);
        }
    }

    int PrewarmSampleCount() const override { return prewarm_sample_count; }

    /** Copies every history. [audio thread] */
    bool CopyStateFrom (const DSP& other) override
    {
        const auto* from = dynamic_cast<const LanesWaveNet*> (&other);
        if (from == nullptr || from->max_buffer_size != max_buffer_size || from->arrays.size() != arrays.size())
            return false;
        for (std::size_t a = 0; a < arrays.size(); ++a)
        {
            const auto& source = from->arrays[a];
            auto& array = arrays[a];
            if (source.layers.size() != array.layers.size())
                return false;
            for (std::size_t l = 0; l < array.layers.size(); ++l)
                if (! array.layers[l].ring.CopyFrom (source.layers[l].ring))
                    return false;
            if (! array.head_ring.CopyFrom (source.head_ring))
                return false;
        }
        ForgetAhead();
        return true;
    }

    /** Sizes every history and work row for blocks of up to n frames, in one block of
        memory, and clears the history. Throws std::runtime_error for a negative size or one
        beyond the engine's memory limit, changing nothing. [loader thread] */
    void SetMaxBufferSize (int n) override
    {
        if (n < 0)
            throw std::runtime_error ("WaveNet: max buffer size (" + std::to_string (n) + ") must not be negative");
        Footprint::CheckFloats (footprint.fixed_floats + footprint.floats_per_frame * n);
        FloatBlock measure;
        LayOut (measure, n, false);
        Footprint::CheckFloats (static_cast<std::int64_t> (packed.size()) + measure.Used());

        memory.Measure();
        LayOut (memory, n, false);
        memory.Allocate();
        DSP::SetMaxBufferSize (n);
        LayOut (memory, n, true);
        ForgetAhead();
    }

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
    void LayOut (FloatBlock& block, int n, bool place)
    {
        const std::int64_t frames = padded_frames (n);
        const auto take = [&] (float*& piece, std::int64_t rows) {
            float* taken = block.Take (rows * frames);
            if (place)
                piece = taken;
        };
        const auto take_ring = [&] (FrameRing& ring, int channels, int lookback) {
            float* taken = block.Take (FrameRing::FloatsFor (channels, lookback, n, 0));
            if (place)
                ring.Place (taken, channels, lookback, n, 0);
        };
        if (place)
            stride = frames;
        take (input_rows, NumInputChannels());
        take (residual[0], max_rows);
        take (residual[1], max_rows);
        take (head_output, NumOutputChannels());
        take (activated, max_rows);
        for (auto& array : arrays)
        {
            for (auto& layer : array.layers)
                take_ring (layer.ring, array.channels, (layer.kernel_size - 1) * layer.dilation);
            take_ring (array.head_ring, array.head_input, (array.head_kernel_size - 1) * array.head_dilation);
        }
    }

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
    void LayOutFrameColumns()
    {
        const int column = kernels::frame_column_floats (max_rows);
        std::size_t layers = 0;
        for (const auto& array : arrays)
            layers += array.layers.size();
        frame_columns.assign (static_cast<std::size_t> (kernels::frame_column_floats (NumInputChannels()))
                                  + static_cast<std::size_t> (column) * (5 + layers),
                              0.0f);
        float* next = frame_columns.data();
        frame_input = next;
        next += kernels::frame_column_floats (NumInputChannels());
        for (float** piece : { &frame_x[0], &frame_x[1], &frame_activated, &frame_head[0], &frame_head[1] })
        {
            *piece = next;
            next += column;
        }
        frame_older_taps = next;
        frame_column_stride = column;
    }

    void ProcessBlock (const float* const* input, float* const* output, int n);

    /** Frame t of the block, on its own: each product's rows down the vector, with the sums
        of every layer's older taps taken first, side by side (every dilation is at least 1,
        as the general WaveNet's checks in LanesConfig::Create require, so those taps read
        the history only). The same products in the same order as ProcessBlock, so the same
        samples to the bit. */
    void ProcessFrame (const float* const* input, float* const* output, int t);

    const KernelSet kernels;
    const Footprint footprint;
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
} // namespace

bool serves (const WaveNetConfig& config)
{
    if (config.condition_dsp != nullptr || config.with_head || config.head_config.has_value()
        || config.layer_array_params.empty())
        return false;
    return std::all_of (config.layer_array_params.begin(), config.layer_array_params.end(), array_is_served);
}

LanesConfig::LanesConfig (WaveNetConfig parsed) : general (std::move (parsed)) {}

std::unique_ptr<DSP> LanesConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    // The general model is built only for its checks of the shapes, limits and weight
    // count, so that both refuse a file with the same words.
    general.Create (weights, expected_sample_rate);
    return std::make_unique<LanesWaveNet> (general, weights, expected_sample_rate);
}
} // namespace nam::wavenet::lanes
