/*
 * Runs an LSTM model: a stack of cells, each with one gate matrix over its input joined to its
 * hidden state, then a linear head from the last hidden state to the outputs. The constructor
 * checks the sizes, the work per sample and the weight count before it allocates anything. It then
 * reads the weights in order: for each layer its gate weights row by row, gate biases, initial
 * hidden state and initial cell state; then the head matrix and bias. A one-in, one-out model may
 * also get a fixed-shape path, which Process, ProcessSample and CopyStateFrom use instead of the
 * cells until UseGeneralPath drops it.
 */
#include "nam/lstm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "nam/json_read.h"
#include "nam/limits.h"
#include "nam/lstm_fixed_shape.h"

namespace nam::lstm
{
namespace
{
std::string number (std::int64_t value) { return std::to_string (value); }

// Every size is checked before the weight count is worked out, so the count is exact in
// 64 bits and nothing is allocated for a configuration that will be refused.
void check_sizes (int in_channels, int num_layers, int input_size, int hidden_size)
{
    // Zero layers is allowed and gives a model that passes the common channels straight through.
    if (num_layers < 0 || num_layers > limits::kMaxLayers)
        throw std::runtime_error ("LSTM: num_layers (" + number (num_layers) + ") must be between 0 and "
                                  + number (limits::kMaxLayers));
    if (hidden_size < 1 || hidden_size > limits::kMaxLayerChannels)
        throw std::runtime_error ("LSTM: hidden_size (" + number (hidden_size) + ") must be between 1 and "
                                  + number (limits::kMaxLayerChannels));
    // One input value per input channel and sample: any other input size would leave
    // values unset or channels unread.
    if (input_size != in_channels)
        throw std::runtime_error ("LSTM: input_size (" + number (input_size) + ") must equal in_channels ("
                                  + number (in_channels) + ")");
}
} // namespace

//==============================================================================
std::int64_t LSTMCell::WeightCount (std::int64_t input_size, std::int64_t hidden_size)
{
    // Gate weights 4H x (I + H), 4H gate biases, then H initial hidden and H initial cell values;
    // for I = 1, H = 16 that is 1088 + 96 = 1184.
    return 4 * hidden_size * (input_size + hidden_size) + 6 * hidden_size;
}

// Advances the caller's iterator past exactly WeightCount values, so cells built one after another
// read consecutive slices of the same vector.
LSTMCell::LSTMCell (int input_size_, int hidden_size_, std::vector<float>::iterator& weights)
    : input_size (input_size_),
      hidden_size (hidden_size_),
      gate_weight (4 * hidden_size_, input_size_ + hidden_size_),
      gate_bias (4 * hidden_size_),
      xh (input_size_ + hidden_size_),
      gates (4 * hidden_size_),
      cell_state (hidden_size_)
{
    for (Eigen::Index row = 0; row < gate_weight.rows(); ++row)
        for (Eigen::Index column = 0; column < gate_weight.cols(); ++column)
            gate_weight (row, column) = *weights++;
    for (Eigen::Index k = 0; k < gate_bias.size(); ++k)
        gate_bias (k) = *weights++;

    // The input half of xh is overwritten by every Process; only the hidden half takes its initial
    // value from the weights.
    xh.setZero();
    for (int k = 0; k < hidden_size; ++k)
        xh (input_size + k) = *weights++;
    for (int k = 0; k < hidden_size; ++k)
        cell_state (k) = *weights++;
    gates.setZero();
}

bool LSTMCell::CopyStateFrom (const LSTMCell& other)
{
    if (other.input_size != input_size || other.hidden_size != hidden_size)
        return false;
    // Only the hidden half is copied, because the input half is replaced on the next Process
    // before it is read.
    xh.tail (hidden_size) = other.xh.tail (hidden_size);
    cell_state = other.cell_state;
    return true;
}

void LSTMCell::Process (const float* input)
{
    const Eigen::Index h = hidden_size;
    // The input must point at input_size floats.
    xh.head (input_size) = Eigen::Map<const Eigen::VectorXf> (input, input_size);

    gates = gate_bias;
    // noalias is sound here because gates does not appear on the right-hand side.
    gates.noalias() += gate_weight * xh;

    // Eigen's vectorised logistic and tanh: within a few units in the last place of
    // 1 / (1 + exp(-x)) and tanh(x) in single precision, and several times faster than
    // the C library called value by value, which would dominate the cost of small layers.
    auto a = gates.array();
    // Gate rows are laid out as input, forget, candidate, output, each H long; the candidate alone
    // uses tanh.
    a.head (2 * h) = a.head (2 * h).logistic(); // input and forget gates
    a.segment (2 * h, h) = a.segment (2 * h, h).tanh();
    a.tail (h) = a.tail (h).logistic();

    auto c = cell_state.array();
    // New cell state: input gate times candidate plus forget gate times the old state, then the
    // hidden state is the output gate times tanh of it.
    c = a.head (h) * a.segment (2 * h, h) + a.segment (h, h) * c;
    xh.tail (h).array() = a.tail (h) * c.tanh();
}

//==============================================================================
std::int64_t LSTM::RequiredWeightCount (int num_layers, int input_size, int hidden_size, int out_channels)
{
    const std::int64_t h = hidden_size;
    std::int64_t count = 0;
    if (num_layers > 0)
        count += LSTMCell::WeightCount (input_size, h) + (num_layers - 1) * LSTMCell::WeightCount (h, h);
    return count + std::int64_t { out_channels } * h + out_channels;
}

std::int64_t LSTM::WorkPerSample (int num_layers, int input_size, int hidden_size, int out_channels)
{
    if (num_layers == 0)
        return limits::kWorkPerLayer;
    // The gate product of each layer, its 4H activations and state update, then the head.
    const std::int64_t h = hidden_size;
    const std::int64_t layer = 4 * h * h + 8 * h + limits::kWorkPerLayer;
    // Each layer is counted as if its input were H wide (4H·2H for the product); the 4H(I − H)
    // term corrects the first layer to 4H(I + H).
    return num_layers * (layer + 4 * h * h) + 4 * h * (input_size - h) + out_channels * h + limits::kWorkPerLayer;
}

LSTM::LSTM (int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
            std::vector<float>& weights, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    check_sizes (in_channels_, num_layers, input_size, hidden_size);
    // The work of a sample here, before anything is allocated; create_dsp weighs the prewarm.
    work_per_sample = WorkPerSample (num_layers, input_size, hidden_size, out_channels_);
    check_model_work (work_per_sample, 0);
    const std::int64_t needed = RequiredWeightCount (num_layers, input_size, hidden_size, out_channels_);
    // A file holding more weights than needed is accepted; the extra values are never read.
    if (static_cast<std::int64_t> (weights.size()) < needed)
        throw std::runtime_error ("LSTM: the configuration needs " + number (needed) + " weights but the file has "
                                  + number (static_cast<std::int64_t> (weights.size())));

    // input_size equals in_channels after check_sizes, so the per-channel loop in Process stays
    // within this vector.
    input_vector.setZero (input_size);
    output_vector.setZero (out_channels_);

    auto it = weights.begin();
    // The shared iterator must visit the layers in order, since each cell takes the next slice of
    // weights.
    cells.reserve (static_cast<std::size_t> (num_layers));
    for (int layer = 0; layer < num_layers; ++layer)
        cells.emplace_back (layer == 0 ? input_size : hidden_size, hidden_size, it);

    head_weight.resize (out_channels_, hidden_size);
    for (Eigen::Index row = 0; row < head_weight.rows(); ++row)
        for (Eigen::Index column = 0; column < head_weight.cols(); ++column)
            head_weight (row, column) = *it++;
    head_bias.resize (out_channels_);
    for (Eigen::Index k = 0; k < head_bias.size(); ++k)
        head_bias (k) = *it++;

    // make_fixed_shape receives the already-filled cells and head, so it runs only after all
    // weights are read.
    if (in_channels_ == 1 && out_channels_ == 1)
        fixed_shape = make_fixed_shape (num_layers, hidden_size, cells, head_weight, head_bias);
}

LSTM::~LSTM() = default;

void LSTM::UseGeneralPath() { fixed_shape.reset(); }

bool LSTM::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const LSTM*> (&other);
    // Both models must have the same layer count and both use, or both lack, the fixed-shape path;
    // cell sizes are checked layer by layer below.
    if (from == nullptr || from->cells.size() != cells.size() || (from->fixed_shape == nullptr) != (fixed_shape == nullptr))
        return false;
    if (fixed_shape != nullptr)
        return fixed_shape->CopyStateFrom (*from->fixed_shape);
    // A size mismatch in a later layer returns false after the earlier layers have already been
    // copied.
    for (std::size_t layer = 0; layer < cells.size(); ++layer)
        if (! cells[layer].CopyStateFrom (from->cells[layer]))
            return false;
    return true;
}

void LSTM::ProcessSample()
{
    if (fixed_shape != nullptr)
    {
        output_vector (0) = fixed_shape->Step (input_vector (0));
        return;
    }
    if (cells.empty())
    {
        // Outputs beyond the channels that inputs and outputs have in common stay at zero.
        const int common = std::min (in_channels, out_channels);
        output_vector.setZero();
        output_vector.head (common) = input_vector.head (common);
        return;
    }

    cells.front().Process (input_vector.data());
    for (std::size_t layer = 1; layer < cells.size(); ++layer)
        cells[layer].Process (cells[layer - 1].HiddenData());

    output_vector = head_bias;
    output_vector.noalias() += head_weight * cells.back().GetHiddenState();
}

void LSTM::Process (float** input, float** output, int num_frames)
{
    if (fixed_shape != nullptr)
    {
        // A negative frame count is handled as zero, matching the general loop, which does nothing
        // for it.
        fixed_shape->Process (input[0], output[0], std::max (num_frames, 0));
        return;
    }
    for (int j = 0; j < num_frames; ++j)
    {
        for (int c = 0; c < in_channels; ++c)
            input_vector (c) = input[c][j];
        ProcessSample();
        for (int c = 0; c < out_channels; ++c)
            output[c][j] = output_vector (c);
    }
}

int LSTM::PrewarmSampleCount() const
{
    // The rate comes from the file: compare in double so that no value (NaN, infinity,
    // a huge rate) reaches an undefined conversion to int. create_dsp refuses counts
    // above the engine's prewarm limit.
    const double half_second = std::trunc (expected_sample_rate * 0.5);
    // At 48000 Hz this gives 24000; any rate giving under one sample, NaN included, gives 1.
    if (! (half_second >= 1.0))
        return 1;
    if (half_second >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int> (half_second);
}

//==============================================================================
std::unique_ptr<DSP> LSTMConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    // The constructor reads from this local copy of the weights through an iterator.
    return std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                   expected_sample_rate);
}

// The sample rate is unused here; whether input_size equals in_channels is checked only when the
// model is built.
std::unique_ptr<ModelConfig> create_lstm_config (const nlohmann::json& config, double)
{
    auto parsed = std::make_unique<LSTMConfig>();
    parsed->num_layers = read_int (config, "num_layers", 0, limits::kMaxLayers);
    parsed->input_size = read_int (config, "input_size", 1, limits::kMaxModelChannels);
    parsed->hidden_size = read_int (config, "hidden_size", 1, limits::kMaxLayerChannels);
    // in_channels and out_channels default to 1 when absent; the other three fields are required.
    parsed->in_channels = read_int_or (config, "in_channels", 1, 1, limits::kMaxModelChannels);
    parsed->out_channels = read_int_or (config, "out_channels", 1, 1, limits::kMaxModelChannels);
    return parsed;
}
} // namespace nam::lstm
