#pragma once

// The checks a WaveNet's shapes, limits and weight count pass before anything is built, in
// one place: the general WaveNet runs them first in its constructor, and every faster form
// of the same network runs them the same way, so that all refuse a file with the same words
// and the same first error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nam/dsp.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_footprint.h"

namespace nam::wavenet
{
/** What check_wavenet weighed on the way. */
struct CheckedWaveNet
{
    Footprint footprint;
    std::int64_t work_per_sample = 0; // the condition model's included
    std::int64_t prewarm_samples = 0; // PrewarmSampleCount, within limits::kMaxPrewarmSamples
};

/** The model's output channels: the post-stack head's when there is one, else the last
    layer array's head size. Throws std::runtime_error when there is no layer array.
    [any thread] */
int wavenet_output_channels (const std::vector<LayerArrayParams>& arrays, bool with_head,
                             const std::optional<HeadConfig>& head_config);

/** Every check of the general WaveNet's constructor after its base's (the channel counts,
    nam::DSP), in the constructor's order, building nothing: at least one layer array; a
    condition model with the model's inputs; the size, prewarm and work within the engine's
    limits; a post-stack head that fits the last array; for each array, the condition rows,
    its own checks (LayerArray::Check) and inputs and head accumulator that fit the array
    before it; then `weight_count` equal to what the model takes. Throws the constructor's
    std::runtime_error (std::invalid_argument from the layers). [loader thread] */
CheckedWaveNet check_wavenet (int in_channels, const std::vector<LayerArrayParams>& arrays, bool with_head,
                              const std::optional<HeadConfig>& head_config, const DSP* condition_dsp,
                              std::size_t weight_count);
} // namespace nam::wavenet
