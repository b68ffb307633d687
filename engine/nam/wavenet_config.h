#pragma once

// The parsed description of a WaveNet: its layer arrays, optional post-stack head and
// optional condition model, read from the "config" object of a "WaveNet" document.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/get_dsp.h"

namespace nam::wavenet
{
/** How a layer turns its pre-activation into its output. */
enum class GatingMode
{
    NONE = 0,    // the activation alone
    GATED = 1,   // activation of the top half times the gate of the bottom half
    BLENDED = 2, // the top half blended with its activation by the gate
};

/** A feature-wise modulation by the condition: scale, and shift when `shift`. */
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/** One layer array. Plain record; the constructor stores the fields and refuses
    inconsistent per-layer lists with std::invalid_argument. */
struct LayerArrayParams
{
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                      int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                      std::vector<activations::ActivationConfig> activation_configs,
                      std::vector<GatingMode> gating_modes, bool head_bias, int groups_input,
                      int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                      std::vector<activations::ActivationConfig> secondary_activation_configs,
                      FiLMParams conv_pre_film, FiLMParams conv_post_film, FiLMParams input_mixin_pre_film,
                      FiLMParams input_mixin_post_film, FiLMParams activation_pre_film,
                      FiLMParams activation_post_film, FiLMParams layer1x1_post_film,
                      FiLMParams head1x1_post_film);

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations; // its length is the number of layers
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs; // read by gated and blended layers only
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;
};

/** The post-stack head: convolutions with an activation before each. */
struct HeadConfig
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

class WaveNetConfig : public ModelConfig
{
public:
    /** Builds a nam::wavenet::WaveNet and moves the condition model into it, so a second
        Create builds a model without one. [loader thread] */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f; // replaced by the last weight when the model is built
    bool with_head = false;
    std::optional<HeadConfig> head_config;
    std::unique_ptr<DSP> condition_dsp;
};

/** Reads and checks a WaveNet configuration; builds its condition model, if any, first.
    Throws on the first fault found. [loader thread] */
WaveNetConfig parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

/** parse_wavenet_config without the condition model ("condition_dsp" is not read; the
    result has none): the layer arrays, head and input channels, with the same checks.
    [any thread] */
WaveNetConfig parse_wavenet_layout (const nlohmann::json& config);

/** "none", "gated" or "blended"; throws std::runtime_error for anything else. */
GatingMode parse_gating_mode (const std::string& name);

/** The FiLM under `key` of a layer array object: inactive when absent or false. */
FiLMParams parse_film_params (const nlohmann::json& layer_array, const std::string& key);
} // namespace nam::wavenet
