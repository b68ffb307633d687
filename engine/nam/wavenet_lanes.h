#pragma once

// The WaveNet with frames across the vector lanes: the same network as the general WaveNet
// for the configurations real captures use (layer arrays of plain, ungated layers with
// their rechannel, input mixin, layer and head 1x1s and head convolutions), with every
// signal stored channel by channel so that a vector holds consecutive frames of one channel.
// Layers of any width then fill whole vectors, each weight is broadcast over a run of
// frames, and an activation costs one vector operation per channel for 8 or 16 frames.
// The "WaveNet" parser sends a configuration here when it has this shape; the model gives
// the samples of the general WaveNet within single-precision rounding.

#include <memory>
#include <vector>

#include "nam/get_dsp.h"
#include "nam/wavenet_config.h"

namespace nam::wavenet::lanes
{
/** True when this model plays `config` as the general WaveNet does: no condition model, no
    post-stack head, and in every layer array no FiLM, no gating or blending, groups of 1,
    kernels of one tap or more, and activations the kernels apply themselves (Tanh, ReLU,
    LeakyReLU, Hardtanh, Fasttanh). Configurations the general WaveNet refuses may pass;
    Create refuses them with its errors. [loader thread] */
bool serves (const WaveNetConfig& config);

/** A parsed configuration that `serves` accepts. */
class LanesConfig : public ModelConfig
{
public:
    explicit LanesConfig (WaveNetConfig parsed);

    /** Checks the configuration and the weights as the general WaveNet does (throwing its
        errors), then builds the model. [loader thread] */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

private:
    WaveNetConfig general;
};
} // namespace nam::wavenet::lanes
