/*
 * Builds and runs a stack of two-tap dilated convolution blocks and a dense head. Each block may
 * be followed by batch normalisation, folded into a per-channel scale and offset, and each block
 * ends with an activation. All sizes are checked in 64-bit arithmetic before anything is
 * allocated. CheckLayout runs inside the delegating constructor's initializer, so the Buffer base
 * allocates nothing for a refused file. Parsing and estimation reuse check_configuration. One
 * iterator consumes the weights in a single pass: for each block its convolution taps, then its
 * bias or its normalisation; then the head. SetMaxBufferSize must run before Process, which splits
 * host blocks and chains each block's output into the next.
 */
#include "nam/convnet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "nam/conv1x1.h"
#include "nam/json_read.h"
#include "nam/limits.h"

namespace nam::convnet
{
namespace
{
std::string number (std::int64_t value) { return std::to_string (value); }

// Memory split into a part that does not depend on block size and a part per frame. The total,
// fixed_floats plus floats_per_frame times the max buffer size, is what SetMaxBufferSize checks
// against the limit.
struct Footprint
{
    std::int64_t fixed_floats = 0;
    std::int64_t floats_per_frame = 0;
};

// groups has already been checked to be at least 1 by the caller, so the modulo cannot divide by
// zero.
void check_divisible (int in_channels, int out_channels, int groups)
{
    // The texts of Conv1D, which would refuse the same sizes, but before anything is allocated.
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + number (in_channels) + ") must be divisible by numGroups ("
                                  + number (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + number (out_channels) + ") must be divisible by numGroups ("
                                  + number (groups) + ")");
}

void check_model_floats (std::int64_t floats)
{
    if (floats > limits::kMaxModelFloats)
        throw std::runtime_error ("ConvNet: model needs " + number (floats) + " floats, more than the limit of "
                                  + number (limits::kMaxModelFloats));
}

// Checks every size and works out the memory the model will hold, all in 64 bits and
// before anything is allocated: grouped weights are stored as dense matrices, so a small
// file could otherwise ask for gigabytes through many wide blocks.
Footprint check_configuration (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                               int groups)
{
    if (dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must not be empty");
    if (dilations.size() > static_cast<std::size_t> (limits::kMaxLayers))
        throw std::runtime_error ("ConvNet: more than " + number (limits::kMaxLayers) + " dilations");
    if (channels < 1 || channels > limits::kMaxLayerChannels)
        throw std::runtime_error ("ConvNet: channels (" + number (channels) + ") must be between 1 and "
                                  + number (limits::kMaxLayerChannels));
    if (groups < 1)
        throw std::runtime_error ("ConvNet: groups (" + number (groups) + ") must be positive");
    // Bounding each dilation keeps the later products such as in times 2 times dilation far from
    // 64-bit overflow.
    for (int dilation : dilations)
        if (dilation < 1 || dilation > limits::kMaxDilation)
            throw std::runtime_error ("ConvNet: dilation (" + number (dilation) + ") must be between 1 and "
                                      + number (limits::kMaxDilation));

    Footprint f;
    const std::int64_t ch = channels;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        // The first block reads the model's inputs; every later block reads the previous block's
        // channels.
        const std::int64_t in = i == 0 ? in_channels : channels;
        check_divisible (static_cast<int> (in), channels, groups);
        // For example, 16 inputs, 16 channels and 16 groups store 16 weights per tap instead of
        // 256. With 1 input and 16 channels the block costs 16*1*2 + 48 = 80 fixed floats.
        const bool depthwise = in == groups && in == ch;
        f.fixed_floats += (depthwise ? ch : ch * in) * 2 + 3 * ch; // taps, bias or folded normalisation
        f.fixed_floats += in * 2 * std::int64_t { dilations[i] };  // the ring's look-back, both copies
        f.floats_per_frame += in + ch;                             // ring and output
    }
    // The largest dilation sizes the fixed part of the input history.
    const int largest = *std::max_element (dilations.begin(), dilations.end());
    // The head's dense weights plus one bias per output.
    f.fixed_floats += std::int64_t { out_channels } * (ch + 1);
    // The input history: 32 receptive fields at first, then 32 blocks plus one receptive
    // field rounded up to a power of two.
    f.fixed_floats += 64 * std::int64_t { in_channels } * largest;
    // 64 floats per frame for each input channel covers 32 frames per block after rounding up to a
    // power of two doubles them. The extra in_channels and out_channels are block_input and
    // head_output.
    f.floats_per_frame += 64 * std::int64_t { in_channels } + in_channels + out_channels;
    // Only the fixed part can be checked here; the per-frame part waits for SetMaxBufferSize, when
    // the block size is known.
    check_model_floats (f.fixed_floats);
    return f;
}
} // namespace

//==============================================================================
BatchNorm::BatchNorm (int channels, std::vector<float>::iterator& weights)
{
    // The file holds every mean, then every variance, every weight and every bias, then one
    // epsilon: 4 * channels + 1 values, matching RequiredWeightCount.
    Eigen::VectorXf running_mean (channels), running_var (channels), weight (channels), bias (channels);
    for (auto* v : { &running_mean, &running_var, &weight, &bias })
        for (int c = 0; c < channels; ++c)
            (*v) (c) = *weights++;
    const float eps = *weights++;

    // weight * (x - mean) / sqrt(var + eps) + bias becomes scale * x + loc. For example, weight 2,
    // var 3, eps 1, mean 0.5 and bias 1 give scale 1 and loc 0.5.
    scale = weight.array() / (running_var.array() + eps).sqrt();
    loc = bias.array() - running_mean.array() * scale.array();
    // Padded copies for the fused kernel's row_scale and row_offset, zero past the channel count.
    packed_scale.assign (static_cast<std::size_t> (kernels::padded_rows (channels)), 0.0f);
    packed_loc.assign (packed_scale.size(), 0.0f);
    std::copy_n (scale.data(), channels, packed_scale.begin());
    std::copy_n (loc.data(), channels, packed_loc.begin());
}

void BatchNorm::Process (Eigen::MatrixXf& x, int first_column, int end_column) const
{
    // Normalises columns first_column up to but not including end_column, in place.
    auto block = x.middleCols (first_column, end_column - first_column);
    block.array().colwise() *= scale.array();
    block.colwise() += loc;
}

ConvNetHead::ConvNetHead (int in_channels, int out_channels, std::vector<float>::iterator& weights)
    : weight (out_channels, in_channels), bias (out_channels)
{
    // The file stores the head row-major, one output row at a time, then the bias.
    for (int row = 0; row < out_channels; ++row)
        for (int column = 0; column < in_channels; ++column)
            weight (row, column) = *weights++;
    for (int row = 0; row < out_channels; ++row)
        bias (row) = *weights++;
}

void ConvNetHead::Process (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int first_column, int end_column) const
{
    const int n = end_column - first_column;
    auto out = output.leftCols (n);
    // Writes the first n columns of output from the input's columns [first_column, end_column);
    // output needs at least n columns.
    multiply_into (out, weight, input.middleCols (first_column, n), false);
    out.colwise() += bias;
}

//==============================================================================
std::int64_t ConvNet::RequiredWeightCount (int in_channels, int out_channels, int channels,
                                           const std::vector<int>& dilations, bool batchnorm, int groups)
{
    const std::int64_t ch = channels;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        const std::int64_t in = i == 0 ? in_channels : channels;
        // Grouped weights count ch * in * 2 / groups. With batch normalisation a block has 4ch + 1
        // values and no convolution bias; without it, ch bias values. For example, 1 input, 16
        // channels, 1 group and batch normalisation: 32 + 65 = 97.
        count += ch * in * 2 / groups + (batchnorm ? 4 * ch + 1 : ch);
    }
    return count + std::int64_t { out_channels } * ch + out_channels;
}

ConvNet::Layout ConvNet::CheckLayout (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                                      bool batchnorm, int groups, std::size_t weight_count)
{
    // Channel counts are the base constructor's to refuse, with its own text.
    if (in_channels < 1 || out_channels < 1 || in_channels > limits::kMaxModelChannels
        || out_channels > limits::kMaxModelChannels)
        return {};

    const auto footprint = check_configuration (in_channels, out_channels, channels, dilations, groups);
    // Each block: its two-tap convolution (dense, as stored), the batch normalisation and
    // the activation; then the head.
    std::int64_t work = std::int64_t { out_channels } * channels + limits::kWorkPerLayer;
    std::int64_t prewarm = 1;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        work += std::int64_t { i == 0 ? in_channels : channels } * channels * 2 + 4 * std::int64_t { channels }
                + limits::kWorkPerLayer;
        // Each two-tap layer reaches back its dilation further, so prewarm becomes 1 plus the sum
        // of the dilations.
        prewarm += dilations[i];
    }
    check_model_work (work, prewarm);

    const auto needed = RequiredWeightCount (in_channels, out_channels, channels, dilations, batchnorm, groups);
    const auto have = static_cast<std::int64_t> (weight_count);
    // A count off in either direction throws here, before any allocation.
    if (have < needed)
        throw std::runtime_error ("ConvNet: the configuration needs " + number (needed) + " weights but the file has "
                                  + number (have));
    if (have > needed)
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");
    // The largest dilation is what the Buffer base receives as its receptive field.
    return { *std::max_element (dilations.begin(), dilations.end()), footprint.fixed_floats, footprint.floats_per_frame,
             work };
}

ConvNet::ConvNet (int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations, bool batchnorm,
                  const activations::ActivationConfig& activation, std::vector<float>& weights,
                  double expected_sample_rate_, int groups)
    // Every check runs before the base class allocates its input history.
    : ConvNet (CheckLayout (in_channels_, out_channels_, channels, dilations, batchnorm, groups, weights.size()),
               in_channels_, out_channels_, channels, dilations, batchnorm, activation, weights, expected_sample_rate_,
               groups)
{
}

ConvNet::ConvNet (const Layout& layout, int in_channels_, int out_channels_, int channels,
                  const std::vector<int>& dilations, bool batchnorm, const activations::ActivationConfig& activation,
                  std::vector<float>& weights, double expected_sample_rate_, int groups)
    : Buffer (in_channels_, out_channels_, layout.receptive_field, expected_sample_rate_),
      fixed_floats (layout.fixed_floats),
      floats_per_frame (layout.floats_per_frame)
{
    work_per_sample = layout.work_per_sample;
    auto it = weights.begin();
    blocks.resize (dilations.size());
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        auto& block = blocks[i];
        // Kernel size 2. The convolution has a bias only without batch normalisation, whose loc
        // takes its place; dilation comes before the bias flag in this call.
        block.conv.SetSizeAndWeights (i == 0 ? in_channels_ : channels, channels, 2, dilations[i], ! batchnorm, groups, it);
        block.do_batchnorm = batchnorm;
        if (batchnorm)
            block.batchnorm = BatchNorm (channels, it);
        // This check runs after the block's weights have already been consumed, so a throw here
        // abandons a partly built model.
        block.activation = activations::get_activation (activation);
        if (block.activation == nullptr)
            throw std::runtime_error ("ConvNet: unknown activation");
        // This may report none, in which case ProcessBlock applies the activation in a separate
        // pass.
        block.fused_activation = kernels::fused_activation_for (activation, block.fused_slope);
    }
    // The head is last. CheckLayout made the counts exact, so the iterator ends at weights.end().
    head = ConvNetHead (channels, out_channels_, it);

    prewarm_samples = 1;
    for (int dilation : dilations)
        prewarm_samples += dilation; // at most 1 + kMaxLayers x kMaxDilation: fits an int
}

void ConvNet::SetMaxBufferSize (int max_buffer_size_)
{
    // A negative size sizes the layer's own buffers for 0 frames, while the base receives the
    // value as given.
    const int n = std::max (max_buffer_size_, 0);
    // Thrown before any buffer changes, so a refused size leaves the model as it was.
    check_model_floats (fixed_floats + floats_per_frame * n);

    DSP::SetMaxBufferSize (max_buffer_size_);
    for (auto& block : blocks)
        block.conv.SetMaxBufferSize (n);
    block_input.setZero (in_channels, n);
    head_output.setZero (out_channels, n);

    // Grow the input history now, by the rule UpdateBuffers applies, so that no block of
    // up to n frames makes Process allocate (or clear the history in the middle of a stream).
    const std::int64_t minimum = 32 * std::int64_t { n } + receptive_field;
    for (auto& history : input_buffers)
    {
        if (static_cast<std::int64_t> (history.size()) < minimum)
        {
            std::int64_t length = 2;
            while (length < minimum)
                length *= 2;
            history.assign (static_cast<std::size_t> (length), 0.0f);
        }
    }
    for (auto& output : output_buffers)
        output.reserve (static_cast<std::size_t> (n));
}

void ConvNet::Process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;

    if (SilenceWhileUnsized (output, num_frames))
        return;

    // A host block longer than promised runs in pieces the buffers can hold.
    std::array<float*, limits::kMaxModelChannels> in {};
    std::array<float*, limits::kMaxModelChannels> out {};
    // For example, 1000 frames with a max buffer size of 256 run as 256, 256, 256 and 232. The
    // pointer arrays hold kMaxModelChannels entries, which CheckLayout keeps the channel counts
    // within.
    for (int done = 0; done < num_frames; done += max_buffer_size)
    {
        for (int c = 0; c < in_channels; ++c)
            in[static_cast<std::size_t> (c)] = input[c] + done;
        for (int c = 0; c < out_channels; ++c)
            out[static_cast<std::size_t> (c)] = output[c] + done;
        ProcessBlock (in.data(), out.data(), std::min (max_buffer_size, num_frames - done));
    }
}

bool ConvNet::CopyStateFrom (const DSP& other)
{
    // Only another ConvNet with the same block count can qualify. Copies already made are not
    // undone when a later block refuses.
    const auto* from = dynamic_cast<const ConvNet*> (&other);
    if (from == nullptr || from->blocks.size() != blocks.size() || ! CopyInputHistoryFrom (*from))
        return false;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (! blocks[i].conv.CopyHistoryFrom (from->blocks[i].conv))
            return false;
    return true;
}

void ConvNet::ProcessBlock (float** input, float** output, int n)
{
    // After UpdateBuffers, this block's frames are read from each input history starting at
    // input_buffer_offset.
    UpdateBuffers (input, n);
    for (int c = 0; c < in_channels; ++c)
        block_input.row (c).leftCols (n) =
            Eigen::Map<const Eigen::RowVectorXf> (input_buffers[static_cast<std::size_t> (c)].data() + input_buffer_offset, n);

    const Eigen::MatrixXf* block_in = &block_input;
    for (auto& block : blocks)
    {
        auto& x = block.conv.GetOutput();
        // CanFuse is false for depthwise layers, which take the unfused path.
        if (block.conv.CanFuse())
        {
            // Convolution, batch normalisation and (when the kernel knows it) the activation
            // in one pass over the block.
            block.conv.ProcessFused (*block_in, n, nullptr, block.fused_activation, block.fused_slope,
                                     block.do_batchnorm ? block.batchnorm.PackedScale() : nullptr,
                                     block.do_batchnorm ? block.batchnorm.PackedLoc() : nullptr);
            // The kernel applied no activation, so it is applied here in place.
            if (block.fused_activation == kernels::FusedActivation::none)
                block.activation->ApplyBlock (x.leftCols (n));
        }
        else
        {
            block.conv.Process (*block_in, n);
            if (block.do_batchnorm)
                block.batchnorm.Process (x, 0, n);
            block.activation->ApplyBlock (x.leftCols (n));
        }
        block_in = &x;
    }

    // The head reads the last block's output; dilations is never empty, so this is a block's
    // result.
    head.Process (*block_in, head_output, 0, n);
    for (int c = 0; c < out_channels; ++c)
        Eigen::Map<Eigen::RowVectorXf> (output[c], n) = head_output.row (c).leftCols (n);

    // Advanced only after the head, so the next block's history includes these frames.
    AdvanceInputBufferStart (n);
}

//==============================================================================
std::unique_ptr<DSP> ConvNetConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet> (in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                      expected_sample_rate, groups);
}

ConvNetConfig parse_convnet_config (const nlohmann::json& config)
{
    ConvNetConfig c;
    c.channels = read_int (config, "channels", 1, limits::kMaxLayerChannels);

    // at throws when the key is missing.
    const auto& dilations = config.at ("dilations");
    if (! dilations.is_array())
        throw nlohmann::json::type_error::create (302, "type must be array, but is " + std::string (dilations.type_name()),
                                                  &dilations);
    // The same limits as check_configuration, applied while parsing so a bad file fails early.
    if (dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must not be empty");
    if (dilations.size() > static_cast<std::size_t> (limits::kMaxLayers))
        throw std::runtime_error ("ConvNet: more than " + number (limits::kMaxLayers) + " dilations");
    for (const auto& d : dilations)
        c.dilations.push_back (read_int_value (d, "dilations", 1, limits::kMaxDilation));

    // batchnorm and activation are required; groups, in_channels and out_channels default to 1.
    c.batchnorm = config.at ("batchnorm").get<bool>();
    c.activation = activations::parse_activation_config (config.at ("activation"));
    c.groups = read_int_or (config, "groups", 1, 1, limits::kMaxLayerChannels);
    c.in_channels = read_int_or (config, "in_channels", 1, 1, limits::kMaxModelChannels);
    c.out_channels = read_int_or (config, "out_channels", 1, 1, limits::kMaxModelChannels);
    return c;
}

ModelEstimate estimate_convnet_model (const nlohmann::json& config, double)
{
    const auto c = parse_convnet_config (config);
    // No weights are read: only the fixed and per-frame floats are estimated, and the sample rate
    // is ignored.
    const auto footprint = check_configuration (c.in_channels, c.out_channels, c.channels, c.dilations, c.groups);
    ModelEstimate estimate;
    estimate.out_channels = c.out_channels;
    estimate.AddFixed (footprint.fixed_floats);
    estimate.AddPerFrame (footprint.floats_per_frame);
    return estimate;
}

std::unique_ptr<ModelConfig> create_convnet_config (const nlohmann::json& config, double)
{
    return std::make_unique<ConvNetConfig> (parse_convnet_config (config));
}
} // namespace nam::convnet
