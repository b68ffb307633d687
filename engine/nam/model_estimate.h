#pragma once

// What a whole model document will hold, worked out from the document alone before any of
// it is built: the models it makes and the floats they keep, summed through chains,
// containers and condition models. A file within every per-model limit can still ask for
// gigabytes through thousands of small models nested in one another; create_dsp weighs the
// whole document against limits::kMaxModelsPerDocument and limits::kMaxModelFloats first.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace nam
{
/** The size of one model document and everything nested in it. Sums saturate, so a
    crafted document cannot wrap them. */
struct ModelEstimate
{
    std::int64_t models = 1;           // model objects built, nested ones included
    std::int64_t fixed_floats = 0;     // weights, look-backs and everything sized once
    std::int64_t floats_per_frame = 0; // work buffers, per frame of the largest block
    int out_channels = 1;              // output channels of the model
    double sample_rate = -1.0;         // the rate the model settles on; -1 when unknown

    /** Adds other's models and floats (not its channels or rate). */
    void Add (const ModelEstimate& other);

    /** Adds `floats` to fixed_floats, saturating. */
    void AddFixed (std::int64_t floats);

    /** Adds `floats` to floats_per_frame, saturating. */
    void AddPerFrame (std::int64_t floats);

    /** Every float at blocks of `frames` frames, saturating. */
    std::int64_t FloatsAt (std::int64_t frames) const;
};

/** Works out a model from its architecture's "config" (and the document's expected sample
    rate) without building it; one per architecture, registered with its parser. Throws what
    the architecture's parser throws for a configuration it refuses. */
using ModelEstimator = std::function<ModelEstimate (const nlohmann::json& config, double expected_sample_rate)>;

/** a x b and a + b in 64 bits, saturating at a bound far above every limit. */
std::int64_t saturating_product (std::int64_t a, std::int64_t b);
std::int64_t saturating_sum (std::int64_t a, std::int64_t b);

/** The estimate of a complete document, built at the depth it will be built at (a chain's
    child, a container's submodel, a condition model; composite estimators call it for each).
    A document the estimate cannot read (not an object, an unknown architecture, a
    configuration its parser refuses, nesting beyond the engine's limit) counts as one model
    of unknown size: building it will refuse it with its own message, in its own order, and
    before it allocates anything; the rest of the document is still weighed. Only
    nam::Cancelled and std::bad_alloc pass through. [loader thread] */
ModelEstimate estimate_model_document (const nlohmann::json& document);

/** The estimate of a model from its parts, as create_dsp has read them: its architecture's
    estimator, with the document's own rate settled in. An architecture registered without
    an estimator counts as one model of unknown size. Throws what the architecture's parser
    throws, and std::runtime_error for an unknown architecture. [loader thread] */
ModelEstimate estimate_model (const std::string& architecture, const nlohmann::json& config, double expected_sample_rate);

/** f(), or one model of unknown size (with limits::kMaxModelChannels outputs) when f throws
    anything but nam::Cancelled or std::bad_alloc: what an estimator counts for a part of a
    document it cannot read. [any thread] */
ModelEstimate estimate_or_unknown (const std::function<ModelEstimate()>& f);

/** The longest block the model host gives a model of this rate (kAssumedSampleRate when
    the rate is unknown, not finite or not positive), in frames. [any thread] */
std::int64_t largest_block_frames (double sample_rate);

/** Throws std::runtime_error when the document makes more than
    limits::kMaxModelsPerDocument models, or when a document of several models holds more
    than limits::kMaxModelFloats floats at largest_block_frames of its rate; the text says
    which and how much. (A single model checks its own floats.) [any thread] */
void check_model_estimate (const ModelEstimate& estimate);
} // namespace nam
