#pragma once

// The A2 fast WaveNet: one fixed WaveNet shape (a single array of 23 LeakyReLU layers with
// layer 1x1s and a 16-tap head), unrolled for 3 and 8 channels. The "WaveNet" parser sends
// a configuration here when it has exactly that shape; the model then gives the same
// samples as the general WaveNet from the same weight vector, several times faster.

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nam/get_dsp.h"

namespace nam::wavenet
{
class WaveNetConfig;
}

namespace nam::wavenet::a2_fast
{
/** True when `config` (a WaveNet "config" object) has the A2 shape and the general
    WaveNet parser reads it as the same network; then writes the channel count (3 or 8)
    to *channels when channels is not null. A key read with a default that holds a value
    of another JSON type raises the library's type error. [loader thread] */
bool matches_a2_shape (const nlohmann::json& config, int* channels);

/** matches_a2_shape in its two halves, for a caller that parses the configuration anyway:
    the tests on the document itself give the channel count (0 when they fail; the same JSON
    type errors), then `parsed` (what parse_wavenet_config read from the same document) must
    describe that network. [loader thread] */
int document_a2_channels (const nlohmann::json& config);
bool parsed_as_a2 (const WaveNetConfig& parsed, int channels);

/** The parsed A2 configuration: only the channel count. */
struct A2FastConfig : public ModelConfig
{
    explicit A2FastConfig (int channels_) : channels (channels_) {}

    /** An A2FastModel of `channels` channels (3 or 8) that copies `weights` into its own
        storage. Throws std::runtime_error "A2FastConfig: unsupported channel count N" for
        any other count, and the model's weight-stream errors. [loader thread] */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    int channels;
};

/** Runs the shape test again and makes the A2FastConfig; a configuration that fails it
    raises std::runtime_error "create_a2_fast_config: config does not match A2 shape".
    The sample rate reaches Create. [loader thread] */
std::unique_ptr<ModelConfig> create_a2_fast_config (const nlohmann::json& config);

} // namespace nam::wavenet::a2_fast
