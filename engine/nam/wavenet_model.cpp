/*
 * Runs the general WaveNet one block at a time. ProcessBlock copies the input into
 * condition_input, turns it into `condition` (through the condition model when there is one), then
 * runs the layer arrays in order: each takes the previous array's residual output as input and its
 * head output as the start of its head accumulator. The last head output goes through the optional
 * head, or is scaled straight into the host's output. SetMaxBufferSize must run before Process; it
 * sizes every buffer and places all arrays' convolution histories in one ModelMemory block.
 * Prewarm runs the silence once and afterwards, without a condition model, restores
 * per-convolution snapshots.
 */
#include "nam/wavenet_model.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/limits.h"
#include "nam/wavenet_checks.h"

namespace nam::wavenet
{
namespace
{
std::string number (std::int64_t value) { return std::to_string (value); }

// Copies the first num_frames columns of rows 0 to channels-1, times scale, into the host arrays;
// source needs at least `channels` rows and each output array num_frames floats.
void write_rows (const Eigen::MatrixXf& source, float scale, float** output, int channels, int num_frames)
{
    for (int c = 0; c < channels; ++c)
        Eigen::Map<Eigen::RowVectorXf> (output[c], num_frames) = scale * source.row (c).leftCols (num_frames);
}
} // namespace

// The config's condition model moves into the new model, leaving the config's pointer null.
std::unique_ptr<DSP> WaveNetConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, with_head, head_config,
                                      std::move (weights), std::move (condition_dsp), expected_sample_rate);
}

WaveNet::WaveNet (int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale_, bool with_head,
                  std::optional<HeadConfig> head_config, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp_,
                  double expected_sample_rate_)
    : DSP (in_channels_, wavenet_output_channels (params, with_head, head_config), expected_sample_rate_),
      condition_dsp (std::move (condition_dsp_)),
      head_scale (head_scale_)
{
    // Runs before any piece is built, so a bad shape or weight count throws before anything is
    // allocated; its footprint feeds the memory check in SetMaxBufferSize.
    const CheckedWaveNet checked = check_wavenet (NumInputChannels(), params, with_head, head_config,
                                                  condition_dsp.get(), weights.size());
    fixed_floats = checked.footprint.fixed_floats;
    floats_per_frame = checked.footprint.floats_per_frame;
    work_per_sample = checked.work_per_sample;

    if (with_head)
        head = std::make_unique<Head> (*head_config);
    layer_arrays.reserve (params.size());
    for (const auto& p : params)
        layer_arrays.emplace_back (p);
    // Runs only after every array and the head exist, since it walks them in the order the weights
    // are laid out.
    SetWeights (weights);

    prewarm_sample_count = static_cast<int> (checked.prewarm_samples);
}

WaveNet::~WaveNet() = default;

// Order: every array's weights, then the head's, then exactly one float for head_scale, which
// replaces the constructor's value; if the pieces take 1000 floats the vector must hold 1001.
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
    // Checked before any buffer changes, so a throw leaves the previous sizing intact; with 10000
    // fixed floats, 200 per frame and n = 512, 112400 floats are checked.
    Footprint::CheckFloats (fixed_floats + floats_per_frame * n);

    DSP::SetMaxBufferSize (n);
    condition_input.setZero (ConditionInputChannels(), n);

    if (condition_dsp != nullptr)
    {
        // A reset, not just a resize: a composite condition model sizes its children only
        // there. Its own prewarm is held back, since this model's silence covers it.
        const bool prewarm = condition_dsp->GetPrewarmOnReset();
        condition_dsp->SetPrewarmOnReset (false);
        // The flag is put back whether Reset succeeds or throws.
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
        // Fresh per-channel arrays of n floats; the pointer lists are rebuilt because assign may
        // move the data.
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

    MemoryLayout layout;
    std::vector<std::size_t> offsets;
    offsets.reserve (layer_arrays.size());
    for (const auto& array : layer_arrays)
        offsets.push_back (layout.Add (static_cast<std::int64_t> (array.HistoryFloats (n))));
    // The old block stays alive while each array is pointed at its slice of the new one, and is
    // freed only afterwards.
    previous_histories = std::move (histories);
    histories = ModelMemory (layout.Total());
    for (std::size_t i = 0; i < layer_arrays.size(); ++i)
        layer_arrays[i].SetMaxBufferSize (n, histories.data() + offsets[i]);
    previous_histories = ModelMemory();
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
    // Without a condition model the conditioning signal is the input itself.
    if (condition_dsp == nullptr)
    {
        condition.leftCols (n) = condition_input.leftCols (n);
        return;
    }
    // The condition model takes plain float arrays, so the rows go through the preallocated
    // buffers in both directions.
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

    // Before any sizing there are no buffers to run through, so the output is silenced instead.
    if (SilenceWhileUnsized (output, num_frames))
        return;

    if (num_frames <= max_buffer_size)
    {
        ProcessBlock (input, output, num_frames);
        return;
    }

    // A host block longer than promised runs in pieces the buffers can hold.
    std::array<float*, limits::kMaxModelChannels> in {};
    std::array<float*, limits::kMaxModelChannels> out {};
    // With 1000 frames and a max of 256 the pieces are 256, 256, 256 and 232; the pointer arrays
    // live on the stack, so nothing is allocated.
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

    // The first array reads the raw input block, while every array reads `condition` as its
    // conditioning.
    const Eigen::MatrixXf* array_input = &condition_input;
    // Null makes the first array's head accumulator start from silence.
    const Eigen::MatrixXf* head_output = nullptr;
    for (auto& array : layer_arrays)
    {
        array.Process (*array_input, condition, head_output, n);
        array_input = &array.GetResidualOutput();
        head_output = &array.GetHeadOutput();
    }

    if (head)
    {
        // With a head the scale is applied before it; without one, while writing the output.
        head_input.leftCols (n) = head_scale * head_output->leftCols (n);
        head->Process (head_input, n);
        write_rows (head->GetOutput(), 1.0f, output, NumOutputChannels(), n);
    }
    else
        write_rows (*head_output, head_scale, output, NumOutputChannels(), n);
}

bool WaveNet::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const WaveNet*> (&other);
    // A model of another shape, or sized for another block length, takes nothing; a later array's
    // mismatch can still return false after earlier arrays have copied.
    if (from == nullptr || from->layer_arrays.size() != layer_arrays.size() || (from->head == nullptr) != (head == nullptr)
        || (from->condition_dsp == nullptr) != (condition_dsp == nullptr) || from->max_buffer_size != max_buffer_size)
        return false;
    for (std::size_t i = 0; i < layer_arrays.size(); ++i)
        if (! layer_arrays[i].CopyStateFrom (from->layer_arrays[i]))
            return false;
    if (head != nullptr && ! head->CopyStateFrom (*from->head))
        return false;
    return condition_dsp == nullptr || condition_dsp->CopyStateFrom (*from->condition_dsp);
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
    // Snapshots exist only after an earlier Prewarm took them below.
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

    // The first prewarm, or every prewarm with a condition model, runs the real silence.
    DSP::Prewarm();

    // Records the state the silence left, so the next Prewarm can restore it instead of running
    // again.
    if (condition_dsp == nullptr)
        for (auto* conv : convolutions)
            conv->SnapshotPrewarmState();
}

void WaveNet::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    // Keeps the condition model's flag in step, so its Reset follows the same prewarm setting as
    // this model.
    if (condition_dsp != nullptr)
        condition_dsp->SetPrewarmOnReset (prewarm);
}
} // namespace nam::wavenet
