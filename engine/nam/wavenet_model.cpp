#include "nam/wavenet_model.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/limits.h"

namespace nam::wavenet
{
namespace
{
// What a model needs, worked out from its configuration before anything is allocated: a
// file of a few kilobytes must not reach gigabytes through many wide, grouped or heavily
// dilated layers that each stay within the per-layer limits.
struct Footprint
{
    std::int64_t weights = 0;          // values taken from the weight vector
    std::int64_t fixed_floats = 0;     // weight matrices and the look-back of every history
    std::int64_t floats_per_frame = 0; // work buffers, per frame of the largest block
    std::int64_t multiply_adds = 0;    // per frame, in the matrix products as computed (dense)
    std::int64_t prewarm_span = 0;     // silent frames until every history is steady

    void AddConv1x1 (std::int64_t in, std::int64_t out, bool bias, std::int64_t groups)
    {
        groups = std::max<std::int64_t> (groups, 1); // the layer itself refuses fewer
        const bool depthwise = in == groups && in == out;
        weights += in * out / groups + (bias ? out : 0);
        fixed_floats += (depthwise ? in : in * out) + (bias ? out : 0);
        floats_per_frame += out;
        multiply_adds += depthwise ? in : in * out;
    }

    void AddConv1D (std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t dilation, bool bias,
                    std::int64_t groups)
    {
        groups = std::max<std::int64_t> (groups, 1);
        const bool depthwise = in == groups && in == out;
        weights += in * out * kernel / groups + (bias ? out : 0);
        fixed_floats += (depthwise ? in : in * out) * kernel + (bias ? out : 0);
        fixed_floats += in * 2 * (kernel - 1) * dilation; // the ring's look-back, both copies
        floats_per_frame += in + out;                     // the ring's block and the output
        multiply_adds += (depthwise ? in : in * out) * kernel;
        prewarm_span += (kernel - 1) * dilation;
    }

    void AddFiLM (std::int64_t condition, std::int64_t dim, const FiLMParams& film)
    {
        if (! film.active)
            return;
        AddConv1x1 (condition, film.shift ? 2 * dim : dim, true, film.groups);
        floats_per_frame += dim;
    }

    void AddLayerArray (const LayerArrayParams& p)
    {
        const std::int64_t c = p.channels;
        const std::int64_t b = p.bottleneck;
        const std::int64_t s = p.condition_size;
        AddConv1x1 (p.input_size, c, false, 1);
        for (std::size_t i = 0; i < p.dilations.size(); ++i)
        {
            const bool gated = p.gating_modes[i] != GatingMode::NONE;
            const std::int64_t g = gated ? 2 * b : b;
            AddConv1D (c, g, p.kernel_sizes[i], p.dilations[i], true, p.groups_input);
            AddConv1x1 (s, g, false, p.groups_input_mixin);
            if (p.layer1x1.active)
                AddConv1x1 (b, c, true, p.layer1x1.groups);
            if (p.head1x1.active)
                AddConv1x1 (b, p.head1x1.out_channels, true, p.head1x1.groups);
            AddFiLM (s, c, p.conv_pre_film);
            AddFiLM (s, g, p.conv_post_film);
            AddFiLM (s, s, p.input_mixin_pre_film);
            AddFiLM (s, g, p.input_mixin_post_film);
            AddFiLM (s, g, p.activation_pre_film);
            AddFiLM (s, b, p.activation_post_film);
            AddFiLM (s, c, p.layer1x1_post_film);
            AddFiLM (s, p.head1x1.out_channels, p.head1x1_post_film);
            floats_per_frame += g + c + (gated ? 3 * b : 0); // pre-activation, output, gate scratch
        }
        const std::int64_t h = p.head1x1.active ? p.head1x1.out_channels : b;
        floats_per_frame += h; // the head accumulator
        AddConv1D (h, p.head_size, p.head_kernel_size, p.head_dilation, p.head_bias, 1);
    }

    void AddHead (const HeadConfig& head)
    {
        floats_per_frame += head.in_channels; // the scaled head input
        for (std::size_t j = 0; j < head.kernel_sizes.size(); ++j)
        {
            const std::int64_t in = j == 0 ? head.in_channels : head.channels;
            const std::int64_t out = j + 1 == head.kernel_sizes.size() ? head.out_channels : head.channels;
            AddConv1D (in, out, std::max (head.kernel_sizes[j], 1), 1, true, 1);
        }
    }
};

int checked_output_channels (const std::vector<LayerArrayParams>& arrays, bool with_head,
                             const std::optional<HeadConfig>& head_config)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    return with_head && head_config.has_value() ? head_config->out_channels : arrays.back().head_size;
}

std::string number (std::int64_t value) { return std::to_string (value); }

void check_model_floats (std::int64_t floats)
{
    if (floats > limits::kMaxModelFloats)
        throw std::runtime_error ("WaveNet: model needs " + number (floats) + " floats, more than the limit of "
                                  + number (limits::kMaxModelFloats));
}

// Multiply-adds one frame may cost: 300 times the common 16-channel capture, and more than a
// core could run at 48 kHz. Beyond it a file of a few megabytes of weights could make every
// block, and the prewarm and warm-up blocks run while loading, take seconds.
constexpr std::int64_t kMaxMultiplyAddsPerFrame = std::int64_t { 1 } << 22;

// Multiply-adds the prewarm silence may cost, a few seconds of one core; real captures need
// under a thousandth of it. Both the frame cost and the prewarm length stay within their own
// caps in a model whose prewarm would still run for hours (a wide array with short
// dilations before a narrow one with long dilations).
constexpr std::int64_t kMaxPrewarmMultiplyAdds = std::int64_t { 1 } << 36;

void write_rows (const Eigen::MatrixXf& source, float scale, float** output, int channels, int num_frames)
{
    for (int c = 0; c < channels; ++c)
        Eigen::Map<Eigen::RowVectorXf> (output[c], num_frames) = scale * source.row (c).leftCols (num_frames);
}
} // namespace

WaveNet::WaveNet (int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale_, bool with_head,
                  std::optional<HeadConfig> head_config, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp_,
                  double expected_sample_rate_)
    : DSP (in_channels_, checked_output_channels (params, with_head, head_config), expected_sample_rate_),
      condition_dsp (std::move (condition_dsp_)),
      head_scale (head_scale_)
{
    const int inputs = NumInputChannels();
    if (condition_dsp != nullptr && condition_dsp->NumInputChannels() != inputs)
        throw std::runtime_error ("input channels of WaveNet (" + number (inputs)
                                  + ") don't match input channels of condition DSP ("
                                  + number (condition_dsp->NumInputChannels()) + "!\n");

    Footprint footprint;
    for (const auto& p : params)
        footprint.AddLayerArray (p);
    if (with_head && head_config.has_value())
        footprint.AddHead (*head_config);
    footprint.weights += 1; // the output scale
    // The conditioning rows and the condition model's per-channel arrays.
    footprint.floats_per_frame += 2 * inputs + 2 * (condition_dsp ? condition_dsp->NumOutputChannels() : 0);
    check_model_floats (footprint.fixed_floats);
    fixed_floats = footprint.fixed_floats;
    floats_per_frame = footprint.floats_per_frame;

    // A condition model runs on every frame too; a nested WaveNet knows its cost.
    const auto* condition_wavenet = dynamic_cast<const WaveNet*> (condition_dsp.get());
    const std::int64_t frame_cost = footprint.multiply_adds + (condition_wavenet ? condition_wavenet->multiply_adds_per_frame : 0);
    if (frame_cost > kMaxMultiplyAddsPerFrame)
        throw std::runtime_error ("WaveNet: " + number (frame_cost) + " multiply-adds per sample exceed the limit of "
                                  + number (kMaxMultiplyAddsPerFrame));
    multiply_adds_per_frame = frame_cost;

    const std::int64_t prewarm = (condition_dsp ? condition_dsp->PrewarmSampleCount() : 1) + footprint.prewarm_span;
    check_prewarm_sample_count (prewarm);
    if (prewarm * frame_cost > kMaxPrewarmMultiplyAdds)
        throw std::runtime_error ("WaveNet: a prewarm of " + number (prewarm) + " samples at " + number (frame_cost)
                                  + " multiply-adds each exceeds the limit of " + number (kMaxPrewarmMultiplyAdds));

    if (with_head)
    {
        if (! head_config.has_value())
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        if (params.back().head_size != head_config->in_channels)
            throw std::runtime_error ("WaveNet head in_channels (" + number (head_config->in_channels)
                                      + ") must match last layer array head_size (" + number (params.back().head_size)
                                      + ")");
        head = std::make_unique<Head> (*head_config);
    }
    else if (head_config.has_value())
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    // Beyond the channel checks below, every input must have the rows its receiving
    // convolution reads; a mismatch would read or write past the end of a buffer.
    const int condition_rows = condition_dsp ? condition_dsp->NumOutputChannels() : inputs;
    layer_arrays.reserve (params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const auto& p = params[i];
        const std::string layer = "layer " + number (static_cast<std::int64_t> (i));
        if (condition_dsp != nullptr && p.condition_size != condition_rows)
            throw std::runtime_error ("condition_size of " + layer + " (" + number (p.condition_size)
                                      + ") doesn't match output channels of condition DSP (" + number (condition_rows)
                                      + "!\n");
        if (p.condition_size != condition_rows)
            throw std::runtime_error ("WaveNet: condition_size of " + layer + " (" + number (p.condition_size)
                                      + ") doesn't match the model's input channels (" + number (inputs) + ")");

        layer_arrays.emplace_back (p);

        if (i == 0)
        {
            if (p.input_size != inputs)
                throw std::runtime_error ("WaveNet: input_size of " + layer + " (" + number (p.input_size)
                                          + ") doesn't match the model's input channels (" + number (inputs) + ")");
            continue;
        }
        const auto& previous = params[i - 1];
        if (p.channels != previous.head_size)
            throw std::runtime_error ("channels of " + layer + " (" + number (p.channels)
                                      + ") doesn't match head_size of preceding layer (" + number (previous.head_size)
                                      + "!\n");
        if (p.input_size != previous.channels)
            throw std::runtime_error ("WaveNet: input_size of " + layer + " (" + number (p.input_size)
                                      + ") doesn't match channels of preceding layer (" + number (previous.channels) + ")");
        const int accumulator_rows = layer_arrays.back().GetHeadInputChannels();
        if (accumulator_rows != previous.head_size)
            throw std::runtime_error ("WaveNet: head accumulator of " + layer + " (" + number (accumulator_rows)
                                      + " rows) doesn't match head_size of preceding layer (" + number (previous.head_size)
                                      + ")");
    }

    if (static_cast<std::int64_t> (weights.size()) != footprint.weights)
    {
        if (static_cast<std::int64_t> (weights.size()) < footprint.weights)
            throw std::runtime_error ("Weight mismatch: provided " + number (static_cast<std::int64_t> (weights.size()))
                                      + " weights, but the model expects more.");
        throw std::runtime_error ("Weight mismatch: assigned " + number (footprint.weights) + " weights, but "
                                  + number (static_cast<std::int64_t> (weights.size())) + " were provided.");
    }
    SetWeights (weights);

    prewarm_sample_count = static_cast<int> (prewarm);
}

WaveNet::~WaveNet() = default;

void WaveNet::SetWeights (std::vector<float>& values)
{
    // The constructor has matched the vector's length to what the pieces below take.
    auto it = values.begin();
    for (auto& array : layer_arrays)
        array.SetWeights (it);
    if (head)
        head->SetWeights (it);
    if (it == values.end())
        throw std::logic_error ("WaveNet: weight count out of step with the layers");
    head_scale = *it++;
    if (it != values.end())
        throw std::logic_error ("WaveNet: weight count out of step with the layers");
}

void WaveNet::SetMaxBufferSize (int n)
{
    if (n < 0)
        throw std::runtime_error ("WaveNet: max buffer size (" + number (n) + ") must not be negative");
    check_model_floats (fixed_floats + floats_per_frame * n);

    DSP::SetMaxBufferSize (n);
    condition_input.setZero (ConditionInputChannels(), n);

    if (condition_dsp != nullptr)
    {
        // A reset, not just a resize: a composite condition model sizes its children only
        // there. Its own prewarm is held back, since this model's silence covers it.
        const bool prewarm = condition_dsp->GetPrewarmOnReset();
        condition_dsp->SetPrewarmOnReset (false);
        try
        {
            condition_dsp->Reset (HasExternalSampleRate() ? GetExternalSampleRate() : GetExpectedSampleRate(), n);
        }
        catch (...)
        {
            condition_dsp->SetPrewarmOnReset (prewarm);
            throw;
        }
        condition_dsp->SetPrewarmOnReset (prewarm);

        condition.setZero (condition_dsp->NumOutputChannels(), n);
        const auto size = static_cast<std::size_t> (n);
        condition_input_buffers.assign (static_cast<std::size_t> (ConditionInputChannels()), std::vector<float> (size));
        condition_output_buffers.assign (static_cast<std::size_t> (condition_dsp->NumOutputChannels()),
                                         std::vector<float> (size));
        condition_input_pointers.clear();
        condition_output_pointers.clear();
        for (auto& buffer : condition_input_buffers)
            condition_input_pointers.push_back (buffer.data());
        for (auto& buffer : condition_output_buffers)
            condition_output_pointers.push_back (buffer.data());
    }
    else
        condition.setZero (ConditionInputChannels(), n);

    for (auto& array : layer_arrays)
        array.SetMaxBufferSize (n);
    if (head)
    {
        head->SetMaxBufferSize (n);
        head_input.setZero (head->GetInChannels(), n);
    }
}

void WaveNet::SetConditionInput (float** input, int n)
{
    for (int c = 0; c < NumInputChannels(); ++c)
        condition_input.row (c).leftCols (n) = Eigen::Map<const Eigen::RowVectorXf> (input[c], n);
}

void WaveNet::ProcessCondition (int n)
{
    if (condition_dsp == nullptr)
    {
        condition.leftCols (n) = condition_input.leftCols (n);
        return;
    }
    for (int c = 0; c < ConditionInputChannels(); ++c)
        Eigen::Map<Eigen::RowVectorXf> (condition_input_pointers[static_cast<std::size_t> (c)], n) =
            condition_input.row (c).leftCols (n);
    condition_dsp->Process (condition_input_pointers.data(), condition_output_pointers.data(), n);
    for (int c = 0; c < condition_dsp->NumOutputChannels(); ++c)
        condition.row (c).leftCols (n) =
            Eigen::Map<const Eigen::RowVectorXf> (condition_output_pointers[static_cast<std::size_t> (c)], n);
}

void WaveNet::Process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;

    if (max_buffer_size <= 0)
    {
        // Never sized: nothing can run yet, so the block is silence.
        for (int c = 0; c < NumOutputChannels(); ++c)
            std::fill (output[c], output[c] + num_frames, 0.0f);
        return;
    }

    if (num_frames <= max_buffer_size)
    {
        ProcessBlock (input, output, num_frames);
        return;
    }

    // A host block longer than promised runs in pieces the buffers can hold.
    std::array<float*, limits::kMaxModelChannels> in {};
    std::array<float*, limits::kMaxModelChannels> out {};
    for (int done = 0; done < num_frames; done += max_buffer_size)
    {
        for (int c = 0; c < NumInputChannels(); ++c)
            in[static_cast<std::size_t> (c)] = input[c] + done;
        for (int c = 0; c < NumOutputChannels(); ++c)
            out[static_cast<std::size_t> (c)] = output[c] + done;
        ProcessBlock (in.data(), out.data(), std::min (max_buffer_size, num_frames - done));
    }
}

void WaveNet::ProcessBlock (float** input, float** output, int n)
{
    SetConditionInput (input, n);
    ProcessCondition (n);

    const Eigen::MatrixXf* array_input = &condition_input;
    const Eigen::MatrixXf* head_output = nullptr;
    for (auto& array : layer_arrays)
    {
        array.Process (*array_input, condition, head_output, n);
        array_input = &array.GetResidualOutput();
        head_output = &array.GetHeadOutput();
    }

    if (head)
    {
        head_input.leftCols (n) = head_scale * head_output->leftCols (n);
        head->Process (head_input, n);
        write_rows (head->GetOutput(), 1.0f, output, NumOutputChannels(), n);
    }
    else
        write_rows (*head_output, head_scale, output, NumOutputChannels(), n);
}

std::vector<Conv1D*> WaveNet::Convolutions()
{
    std::vector<Conv1D*> convolutions;
    for (auto& array : layer_arrays)
        array.CollectConvolutions (convolutions);
    if (head)
        head->CollectConvolutions (convolutions);
    return convolutions;
}

void WaveNet::Prewarm()
{
    const auto convolutions = Convolutions();
    const bool snapshots = std::all_of (convolutions.begin(), convolutions.end(),
                                        [] (const Conv1D* conv) { return conv->HasPrewarmSnapshot(); });

    // After the first silence every history holds one constant frame, so refilling the
    // histories with it is the same as running the silence again. A condition model keeps
    // state of its own that no snapshot covers, so such a model always runs the silence.
    if (condition_dsp == nullptr && snapshots)
    {
        for (auto* conv : convolutions)
            conv->RestorePrewarmState();
        return;
    }

    DSP::Prewarm();

    if (condition_dsp == nullptr)
        for (auto* conv : convolutions)
            conv->SnapshotPrewarmState();
}

void WaveNet::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    if (condition_dsp != nullptr)
        condition_dsp->SetPrewarmOnReset (prewarm);
}
} // namespace nam::wavenet
