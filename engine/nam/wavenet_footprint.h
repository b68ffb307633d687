#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nam/wavenet_config.h"

namespace nam::wavenet
{
/** What a WaveNet needs, worked out from its configuration before anything is allocated,
    and the checks that keep a model file within the engine's limits: a file of a few
    kilobytes must not reach gigabytes, or hours of work, through many wide, grouped or
    heavily dilated layers that each stay within the per-layer limits. [loader thread] */
struct Footprint
{
    /** Sums the pieces of the layer arrays, the post-stack head (when given), the
        conditioning rows and the condition model's per-channel arrays. */
    Footprint (const std::vector<LayerArrayParams>& arrays, const std::optional<HeadConfig>& head, int in_channels,
               int condition_outputs);

    std::int64_t weights = 1;          // values taken from the weight vector (the output scale too)
    std::int64_t fixed_floats = 0;     // weight matrices and the look-back of every history
    std::int64_t floats_per_frame = 0; // work buffers, per frame of the largest block
    std::int64_t multiply_adds = 0;    // per frame: the matrix products as they are computed, and
                                       // limits::kWorkPerLayer for each layer and head convolution
    std::int64_t prewarm_span = 0;     // silent frames until every history is steady

    /** Throws std::runtime_error when the floats independent of the block size exceed
        limits::kMaxModelFloats. */
    void CheckFixedFloats() const { CheckFloats (fixed_floats); }

    /** Throws std::runtime_error when `floats` exceed limits::kMaxModelFloats. */
    static void CheckFloats (std::int64_t floats);

private:
    void AddConv1x1 (std::int64_t in, std::int64_t out, bool bias, std::int64_t groups);
    void AddConv1D (std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t dilation, bool bias,
                    std::int64_t groups);
    void AddFiLM (std::int64_t condition, std::int64_t dim, const FiLMParams& film);
    void AddLayerArray (const LayerArrayParams& p);
    void AddHead (const HeadConfig& head);
};
} // namespace nam::wavenet
