/*
 * Runs WaveNets of a restricted shape on lane kernels. serves accepts only configurations with no
 * condition model or head, ungrouped layers, no active FiLM, no gating, kernels of at least 1 and
 * a fused activation on every layer. The constructor checks the configuration, and Packer copies
 * the flat weight vector into one padded layout whose offsets each array and layer keep.
 * SetMaxBufferSize measures, allocates and then places every work buffer and history ring in one
 * block. Process splits a call into pieces of at most max_buffer_size frames.
 */
#include "nam/wavenet_lanes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/wavenet_lanes_model.h"

namespace nam::wavenet::lanes
{
namespace
{
// A FiLM is served only when it is switched off, since the packer reads no FiLM weights.
bool plain_film (const FiLMParams& film) { return ! film.active; }

bool array_is_served (const LayerArrayParams& p)
{
    // Any grouping, or a head kernel below 1, makes serves return false.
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
        // fused_activation_for also writes a slope, but only the returned kind decides here.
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
        // Every column is padded to lane_weight_rows(rows) floats, so the output rows of one tap
        // and input row are contiguous.
        const auto column = static_cast<std::size_t> (kernels::lane_weight_rows (rows, kernels));
        const std::size_t offset = Reserve (column * static_cast<std::size_t> (depth) * static_cast<std::size_t> (taps));
        // The source order has output row slowest and tap fastest, while the packed order groups
        // the output rows of each (tap, input row) pair. With rows padded to 8, depth 2 and taps
        // 2, weight (o 1, d 0, k 1) lands at offset + (1 x 2 + 0) x 8 + 1 = offset + 17.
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
        // Reading past the end throws instead of reading out of range; Finished catches the
        // opposite case of weights left over.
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
} // namespace

// kernels decides the column padding that Packer and lane_weight_rows use in the body. checked
// carries the footprint and prewarm figures.
LanesWaveNet::LanesWaveNet (const WaveNetConfig& config, const std::vector<float>& weights, double expected_sample_rate)
    : DSP (config.in_channels, wavenet_output_channels (config.layer_array_params, config.with_head, config.head_config),
           expected_sample_rate),
      kernels (kernels::chosen()),
      checked (check_wavenet (config.in_channels, config.layer_array_params, config.with_head, config.head_config,
                              config.condition_dsp.get(), weights.size()))
{
    work_per_sample = checked.work_per_sample;
    prewarm_sample_count = static_cast<int> (checked.prewarm_samples);

    Packer packer (weights, kernels);
    int max_taps = 1;
    for (const auto& p : config.layer_array_params)
    {
        auto& array = arrays.emplace_back (p);
        array.channel_rows = kernels::lane_weight_rows (array.channels, kernels);
        array.bottleneck_rows = kernels::lane_weight_rows (array.bottleneck, kernels);
        array.head_input_rows = kernels::lane_weight_rows (array.head_input, kernels);
        array.head_rows = kernels::lane_weight_rows (array.head_size, kernels);
        // The reads here must follow the weight vector's order. Each array takes rechannel, then
        // per layer the convolution, its bias, the mixin, and the optional layer1x1 and head1x1
        // with biases, then the array's head and optional bias. The output scale comes last.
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
        // max_rows sizes the shared residual and activation buffers and the frame columns, so it
        // takes the widest row count of any array.
        max_rows = std::max ({ max_rows, array.channels, array.bottleneck, array.head_input, array.head_size });
    }
    head_scale = packer.Next();
    // Weights left after the scale mean the count disagrees with the layers, which throws just as
    // running short does.
    if (! packer.Finished())
        throw std::logic_error ("WaveNet lanes: weight count out of step with the layers");
    packed = std::move (packer.packed);
    // One frame's sums read whole vectors of a column, up to this far past the last.
    packed.resize (packed.size() + kernels::kFrameColumnPad, 0.0f);
    // Two arrays of ten layers of kernel 3 give older_terms 60 entries and older_sums 10.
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

void LanesWaveNet::Prewarm()
{
    ForgetAhead();
    // The first call runs the real silence and snapshots each ring; later calls restore that
    // snapshot.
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

void LanesWaveNet::Process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (SilenceWhileUnsized (output, num_frames))
        return;
    std::array<const float*, limits::kMaxModelChannels> in {};
    std::array<float*, limits::kMaxModelChannels> out {};
    // A call of 600 frames with a max buffer size of 256 runs as pieces of 256, 256 and 88.
    for (int done = 0; done < num_frames; done += max_buffer_size)
    {
        const int piece = std::min (max_buffer_size, num_frames - done);
        // Pieces shorter than kLaneGrain go frame by frame at their absolute index t on the
        // caller's pointers. Longer pieces get pointers offset by done.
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

bool LanesWaveNet::CopyStateFrom (const DSP& other)
{
    // The other model must be a LanesWaveNet with the same buffer size and the same array and
    // layer counts, and each ring's CopyFrom checks its own shape. A failure partway leaves the
    // earlier rings already copied.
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

void LanesWaveNet::SetMaxBufferSize (int n)
{
    if (n < 0)
        throw std::runtime_error ("WaveNet: max buffer size (" + std::to_string (n) + ") must not be negative");
    // The footprint estimate is checked before anything is laid out. For example, 1,000,000 fixed
    // floats plus 500 per frame at n = 2048 checks 2,024,000.
    Footprint::CheckFloats (checked.footprint.fixed_floats + checked.footprint.floats_per_frame * n);
    FloatBlock measure;
    // A dry run with place false only counts floats, so the exact total, packed weights included,
    // is checked before memory changes.
    LayOut (measure, n, false);
    Footprint::CheckFloats (static_cast<std::int64_t> (packed.size()) + measure.Used());

    // memory is measured, allocated and then laid out again with place true, so the pointers land
    // in the new block. The base class's size is set between the two passes.
    memory.Measure();
    LayOut (memory, n, false);
    memory.Allocate();
    DSP::SetMaxBufferSize (n);
    LayOut (memory, n, true);
    ForgetAhead();
}

void LanesWaveNet::LayOut (FloatBlock& block, int n, bool place)
{
    const std::int64_t frames = padded_frames (n);
    // take and take_ring always consume from block, so the measuring and placing passes take the
    // same amounts in the same order; only placing stores the pointers.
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

void LanesWaveNet::LayOutFrameColumns()
{
    // The frame path's columns are the input column, then five columns of max_rows floats (two
    // residual, activated and two head), then one per layer starting at frame_older_taps. Twenty
    // layers give 25 columns after the input.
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

bool serves (const WaveNetConfig& config)
{
    // A condition model, any head setting or an empty array list rules a configuration out before
    // the arrays are examined.
    if (config.condition_dsp != nullptr || config.with_head || config.head_config.has_value()
        || config.layer_array_params.empty())
        return false;
    return std::all_of (config.layer_array_params.begin(), config.layer_array_params.end(), array_is_served);
}

LanesConfig::LanesConfig (WaveNetConfig parsed) : general (std::move (parsed)) {}

std::unique_ptr<DSP> LanesConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    // Packer reads weights only while the constructor runs, and the packed copy belongs to the
    // model.
    return std::make_unique<LanesWaveNet> (general, weights, expected_sample_rate);
}
} // namespace nam::wavenet::lanes
