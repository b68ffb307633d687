#pragma once

// Which WaveNet implementation serves a configuration: the size-selectable one when a layer
// array asks to be slimmed, the fixed-shape A2 fast path when the configuration has one of
// its shapes, the WaveNet with frames across the lanes when every layer array is of the
// plain kind it computes, the general model otherwise. Kept apart from the configuration
// parser so that the parser depends on no model class.

#include <memory>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"

namespace nam::wavenet
{
/** The parser registered as "WaveNet": picks the implementation that serves the
    configuration, then parses it. [loader thread] */
std::unique_ptr<ModelConfig> create_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

/** True when a layer array asks to be slimmed by a known method; throws
    std::runtime_error for an unknown method. */
bool has_slimmable_layers (const nlohmann::json& config);

/** What the model of this configuration holds (the estimator registered as "WaveNet"), for
    whichever implementation serves it: the general WaveNet's footprint, which no faster form
    exceeds, and the weight vector it is built from; for a slimmable WaveNet the
    full-size network and the smaller one it stages, and the weights it keeps; and the
    condition model, of which a slimmable WaveNet builds one per network. Throws for a
    configuration the chooser refuses before it builds anything; a condition model or layer
    arrays the estimate cannot read count as a model of unknown size. [loader thread] */
ModelEstimate estimate_wavenet_model (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::wavenet
