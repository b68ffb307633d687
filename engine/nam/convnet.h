#pragma once

// The "ConvNet" architecture: a stack of two-tap dilated causal convolutions, each with
// an optional folded batch normalisation and an activation, and a per-sample linear head.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json_fwd.hpp>

#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam::convnet
{
/** Batch normalisation folded into one scale and offset per channel: reads running_mean,
    running_var, weight and bias (channels values each), then eps, and keeps
    scale = weight / sqrt(eps + running_var), loc = bias - running_mean x scale. */
class BatchNorm
{
public:
    BatchNorm() = default;

    /** Reads 4 x channels + 1 values; the caller has checked they are there. [loader thread] */
    BatchNorm (int channels, std::vector<float>::iterator& weights);

    /** Row r of columns first_column .. end_column - 1 becomes value x scale[r] + loc[r].
        [audio thread] */
    void Process (Eigen::MatrixXf& x, int first_column, int end_column) const;

    /** scale and loc padded for the product kernel, which applies them to a convolution's
        sums (Conv1D::ProcessFused). */
    const float* PackedScale() const { return packed_scale.data(); }
    const float* PackedLoc() const { return packed_loc.data(); }

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf loc;
    std::vector<float> packed_scale;
    std::vector<float> packed_loc;
};

/** The output layer: weight (out_channels x channels, read row by row), then bias. */
class ConvNetHead
{
public:
    ConvNetHead() = default;
    ConvNetHead (int in_channels, int out_channels, std::vector<float>::iterator& weights);

    /** output's first (end_column - first_column) columns = weight x input's columns
        first_column .. end_column - 1, plus bias. Allocates nothing. [audio thread] */
    void Process (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int first_column, int end_column) const;

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

/** One dilation of the stack. The convolution's own output buffer carries the block's
    result: batch normalisation and activation are applied to it in place. */
struct ConvNetBlock
{
    Conv1D conv;
    BatchNorm batchnorm;
    bool do_batchnorm = false;
    std::shared_ptr<activations::Activation> activation;
    // The activation the convolution applies to its sums, when it is one the kernel knows.
    kernels::FusedActivation fused_activation = kernels::FusedActivation::none;
    float fused_slope = 0.0f;
};

/** The ConvNet model. Each convolution keeps its own past input, so a block only ever
    computes the frames of the current call.

    Build on the loader thread; Reset (or SetMaxBufferSize) before the first Process,
    which runs on the audio thread, never at the same time. */
class ConvNet : public Buffer
{
public:
    /** Throws std::runtime_error before any weight is read or any layer allocated when
        dilations is empty, a size is out of range, a channel count is not a multiple of
        groups, the model would exceed the engine's memory limit, or the weight count
        differs from what the configuration needs ("Didn't touch all the weights when
        initializing ConvNet" for surplus weights). [loader thread] */
    ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
             const activations::ActivationConfig& activation, std::vector<float>& weights, double expected_sample_rate,
             int groups);

    /** Values the blocks and the head read, in 64 bits; the configuration must be valid
        (positive sizes, channel counts divisible by groups). */
    static std::int64_t RequiredWeightCount (int in_channels, int out_channels, int channels,
                                             const std::vector<int>& dilations, bool batchnorm, int groups);

    /** A block longer than the max buffer size is processed in pieces of that size;
        before any sizing the output is silence. Allocates nothing. [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    /** Sizes every buffer for blocks of up to max_buffer_size frames (the input history
        too, so Process never grows it) and clears every convolution's history. Throws
        std::runtime_error when the buffers would exceed the engine's memory limit.
        [loader thread] */
    void SetMaxBufferSize (int max_buffer_size) override;

    /** 1 + the sum of the dilations. */
    int PrewarmSampleCount() const override { return prewarm_samples; }

    /** Copies the input history and every convolution's history. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

private:
    // What the checks of a configuration found, before anything was allocated.
    struct Layout
    {
        int receptive_field = 0;
        std::int64_t fixed_floats = 0;
        std::int64_t floats_per_frame = 0;
        std::int64_t work_per_sample = 0;
    };

    static Layout CheckLayout (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                               bool batchnorm, int groups, std::size_t weight_count);

    ConvNet (const Layout& layout, int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
             bool batchnorm, const activations::ActivationConfig& activation, std::vector<float>& weights,
             double expected_sample_rate, int groups);

    void ProcessBlock (float** input, float** output, int num_frames);

    std::vector<ConvNetBlock> blocks;
    Eigen::MatrixXf block_input;  // in_channels x max buffer size: the frames of this call
    Eigen::MatrixXf head_output;  // out_channels x max buffer size
    ConvNetHead head;
    int prewarm_samples = 1;
    std::int64_t fixed_floats = 0;     // weights, folded normalisation and look-backs
    std::int64_t floats_per_frame = 0; // per frame of the largest block
};

/** The configuration the registry's "ConvNet" parser makes. */
class ConvNetConfig : public ModelConfig
{
public:
    int channels = 1;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reads "channels", "dilations", "batchnorm", "activation" (required, in this order)
    and "groups", "in_channels", "out_channels" (default 1), each bounded by the engine's
    limits. The JSON library's errors for missing keys and wrong types; std::runtime_error
    for an empty or over-long "dilations" and out-of-range sizes. [loader thread] */
ConvNetConfig parse_convnet_config (const nlohmann::json& config);

std::unique_ptr<ModelConfig> create_convnet_config (const nlohmann::json& config, double expected_sample_rate);

/** What the model of this configuration holds (the estimator registered as "ConvNet"): the
    footprint the model weighs itself by. Throws what parsing or the model's own size checks
    throw. [loader thread] */
ModelEstimate estimate_convnet_model (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::convnet
