#pragma once

// The "LSTM" architecture: a stack of long short-term memory layers and a linear output
// layer, run one sample at a time from the initial states stored in the model file.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json_fwd.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam::lstm
{
/** One LSTM layer. Gate pre-activations are four runs of H values in the order input
    gate i, forget gate f, cell candidate g, output gate o.

    Weights, in file order: the gate matrix row by row (4H rows of I + H values: the
    layer's input first, then its hidden state), the 4H gate biases, the initial hidden
    state (H values) and the initial cell state (H values). */
class LSTMCell
{
public:
    /** Reads exactly WeightCount (input_size, hidden_size) values; the caller has checked
        that they are there. [loader thread] */
    LSTMCell (int input_size, int hidden_size, std::vector<float>::iterator& weights);

    /** Values one layer reads from the weight list: 4H(I + H) + 6H. */
    static std::int64_t WeightCount (std::int64_t input_size, std::int64_t hidden_size);

    /** One time step: `input` holds the layer's I input values. Allocates nothing.
        [audio thread] */
    void Process (const float* input);

    const Eigen::MatrixXf& GetGateWeight() const { return gate_weight; }
    const Eigen::VectorXf& GetGateBias() const { return gate_bias; }
    const Eigen::VectorXf& GetCellState() const { return cell_state; }

    /** The hidden state after the last step (the initial one before any). */
    Eigen::Ref<const Eigen::VectorXf> GetHiddenState() const { return xh.tail (hidden_size); }
    const float* HiddenData() const { return xh.data() + input_size; }

    int GetInputSize() const { return input_size; }
    int GetHiddenSize() const { return hidden_size; }

    /** Takes over the hidden and cell state of a cell of the same sizes (false when they
        differ). [audio thread] */
    bool CopyStateFrom (const LSTMCell& other);

private:
    int input_size;
    int hidden_size;
    Eigen::MatrixXf gate_weight; // 4H x (I + H)
    Eigen::VectorXf gate_bias;   // 4H
    Eigen::VectorXf xh;          // the input in 0 .. I - 1, the hidden state h in I .. I + H - 1
    Eigen::VectorXf gates;       // 4H pre-activations, then activations in place
    Eigen::VectorXf cell_state;  // H
};

/** The LSTM model: layers in order, then head_weight x (last hidden state) + head_bias.
    With no layers the input channels pass straight to the outputs (surplus outputs 0)
    and the head is not applied.

    The recurrent state starts from the file's initial values and is only ever advanced:
    Reset and SetMaxBufferSize do not restore it (a Reset with prewarming runs
    PrewarmSampleCount more samples of silence). Build and Reset on the loader thread;
    Process on the audio thread, never both at once. */
class LSTM : public DSP
{
public:
    /** Throws std::runtime_error, before anything is allocated, when input_size differs
        from in_channels, a size is out of range, the work of a sample or of the prewarm
        exceeds the engine's limits (check_model_work), or `weights` holds fewer values than
        RequiredWeightCount; surplus values are ignored. [loader thread] */
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size, std::vector<float>& weights,
          double expected_sample_rate);
    ~LSTM() override;

    /** Values the layers and the head read: for every layer 4H(I + H) + 6H (I being
        input_size for the first layer and H for the others), then out_channels x H +
        out_channels for the head (read also when there are no layers). In 64 bits, so
        absurd sizes cannot wrap. */
    static std::int64_t RequiredWeightCount (int num_layers, int input_size, int hidden_size, int out_channels);

    /** Multiply-adds of one sample, as the engine's work limit counts them. */
    static std::int64_t WorkPerSample (int num_layers, int input_size, int hidden_size, int out_channels);

    /** Runs num_frames samples, one at a time. Allocates nothing. [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    /** Half a second of the expected sample rate (truncated), at least 1: 24000 at
        48 kHz, 1 when the rate is unknown. */
    int PrewarmSampleCount() const override;

    /** One time step from input_vector to output_vector. [audio thread] */
    void ProcessSample();

    /** Copies the recurrent state of every layer. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

    /** True when a fixed-shape path runs the model: one input and one output channel
        and a common layer count and hidden size, compiled for that shape. */
    bool UsesFixedShape() const { return fixed_shape != nullptr; }

    /** Drops the fixed-shape path, so the general layers run. For tests and measurements
        that compare the two; call before the first Process. [loader thread] */
    void UseGeneralPath();

    /** The fixed-shape path: the same layers and head with every size known at compile
        time. Defined in lstm.cpp. */
    class FixedShape;

private:
    Eigen::MatrixXf head_weight; // out_channels x H
    Eigen::VectorXf head_bias;   // out_channels
    std::vector<LSTMCell> cells;
    Eigen::VectorXf input_vector;
    Eigen::VectorXf output_vector;
    std::unique_ptr<FixedShape> fixed_shape; // null unless the shape has a compiled path
};

/** The configuration the registry's "LSTM" parser makes. */
class LSTMConfig : public ModelConfig
{
public:
    int num_layers = 0;
    int input_size = 1;
    int hidden_size = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reads "num_layers" (0 or more), "input_size", "hidden_size" (required) and
    "in_channels", "out_channels" (default 1), each bounded by the engine's limits. The
    JSON library's errors for a missing key or a non-number. [loader thread] */
std::unique_ptr<ModelConfig> create_lstm_config (const nlohmann::json& config, double expected_sample_rate);

/** What the model of this configuration holds (the estimator registered as "LSTM"; defined
    in lstm_estimate.cpp): its weights, twice when a fixed-shape path copies them, and each
    layer's state. Nothing grows with the block. Throws what create_lstm_config throws.
    [loader thread] */
ModelEstimate estimate_lstm_model (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::lstm
