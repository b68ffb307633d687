#pragma once

#include <array>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/conv1x1.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_film.h"
#include "nam/wavenet_gating.h"
#include "nam/wavenet_view.h"

namespace nam::wavenet
{
/** What one layer is built from: its array's shared settings and its own entries. */
struct LayerParams
{
    int condition_size = 1;
    int channels = 1;
    int bottleneck = 1;
    int kernel_size = 1;
    int dilation = 1;
    activations::ActivationConfig activation_config;
    GatingMode gating_mode = GatingMode::NONE;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation_config;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;

    /** Layer `index` of an array. */
    static LayerParams FromArray (const LayerArrayParams& array, std::size_t index);
};

/** One WaveNet layer: a dilated convolution of the residual stream plus a 1x1 mix of the
    condition, an activation (plain, gated or blended), an optional 1x1 back into the
    residual stream, an optional 1x1 toward the head, and up to eight FiLMs.

    Built, given weights and sized on the loader thread; Process on the audio thread. */
class Layer
{
public:
    /** Throws for group counts that do not divide the channels, an unknown activation, a
        bottleneck different from the channels without layer 1x1, and FiLMs placed after a
        1x1 that does not exist. [loader thread] */
    explicit Layer (const LayerParams& params);

    /** The constructor's checks, in its order, building nothing: throws what the
        constructor throws for these parameters. [loader thread] */
    static void Check (const LayerParams& params);

    Layer (Layer&&) noexcept = default;
    Layer& operator= (Layer&&) noexcept = default;
    Layer (const Layer&) = delete;
    Layer& operator= (const Layer&) = delete;

    /** Takes, in order: conv, input mixin, layer 1x1, head 1x1, then every present FiLM.
        [loader thread] */
    void SetWeights (std::vector<float>::iterator& weights);

    /** Sizes every buffer and clears the convolution history. With `shared_output`, the
        layer writes its output there instead of into a matrix of its own: the caller
        sizes it (`channels` rows, max_buffer_size columns) and keeps it alive, and no
        layer that reads this one's output may share it. With `shared_conv_output` (rows:
        the convolution's out channels) the convolution's result, which the layer and its
        head contribution use only until the next layer runs, goes there. With `history`
        (GetConv().HistoryFloats floats, kept alive by the caller) the convolution keeps its
        history there. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size, Eigen::MatrixXf* shared_output = nullptr,
                           Eigen::MatrixXf* shared_conv_output = nullptr, float* history = nullptr);

    /** x: `channels` rows; condition: `condition_size` rows; num_frames at most the max
        buffer size. Allocates nothing. [audio thread] */
    void Process (const ConstView& x, const ConstView& condition, int num_frames);

    /** The input of the next layer (the first num_frames columns). */
    const Eigen::MatrixXf& GetOutput() const { return shared_output != nullptr ? *shared_output : layer_output; }

    /** What this layer adds to its array's head accumulator: the activated signal, or the
        head 1x1 output when there is one (the first num_frames columns). */
    ConstView GetHeadContribution() const;

    Conv1D& GetConv() { return conv; }
    const Conv1D& GetConv() const { return conv; }

private:
    // The eight FiLM positions, in the order the layer builds them and takes their weights.
    std::array<std::unique_ptr<FiLM>*, 8> Films();

    void ApplyFiLM (const std::unique_ptr<FiLM>& film, View signal, const ConstView& condition, int num_frames);
    // The activation or gate on the pre-activation z; a plain activation already applied by the
    // fused convolution is not applied again.
    void Activate (Eigen::MatrixXf& z, int num_frames, bool activation_fused);
    // Everything after the activation: its FiLM, the 1x1s and the residual sum.
    void FinishLayer (const ConstView& x, const ConstView& condition, int num_frames);
    Eigen::MatrixXf& Output() { return shared_output != nullptr ? *shared_output : layer_output; }
    // The layer 1x1 adds the residual itself, straight into the layer's output.
    bool WritesResidualDirectly() const;

    Conv1D conv;
    Conv1x1 input_mixin;
    std::unique_ptr<Conv1x1> layer1x1;
    std::unique_ptr<Conv1x1> head1x1;
    Eigen::MatrixXf layer_output;
    Eigen::MatrixXf* shared_output = nullptr;
    std::shared_ptr<activations::Activation> activation;
    GatingMode gating_mode;
    int bottleneck;
    std::unique_ptr<GatingActivation> gating_activation;
    std::unique_ptr<BlendingActivation> blending_activation;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;

    // Without FiLMs before the activation, the convolution, the input mixin, their sum and
    // (for an activation the kernel knows) the activation run as one product.
    bool fuse_convolution = false;
    kernels::FusedActivation fused_activation = kernels::FusedActivation::none;
    float fused_slope = 0.0f;
};
} // namespace nam::wavenet
