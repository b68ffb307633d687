#pragma once

// The "Sequential" architecture: complete models chained in one document, each child's
// output the next child's input. Children are built by create_dsp, so any registered
// architecture, a Sequential one included, can be a child.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam::sequential
{
/** The chain. Its input channels are the first child's, its outputs the last child's;
    its rate is the document's, or else the first known rate of a child.

    Build on the loader thread; Reset there (it sizes the links and resets every child,
    then prewarms the whole chain at once when the chain's flag holds); Process on the
    audio thread, never at the same time. */
class SequentialModel : public DSP
{
public:
    /** Takes the children over. Throws std::runtime_error for an empty list, a null
        child, children whose known sample rates differ (from each other or from a known
        expected_sample_rate), or a child whose output channel count is not the next
        child's input count. [loader thread] */
    SequentialModel (std::vector<std::unique_ptr<DSP>> children, double expected_sample_rate);
    ~SequentialModel() override;

    /** The base prewarm over the whole chain, so each child settles on what its
        predecessor makes of silence. A child not yet sized for the chain's block (no
        Reset before) is sized first. [loader thread] */
    void Prewarm() override;

    /** Throws std::runtime_error for num_frames below 0 or above the max buffer size of
        the last Reset, before any child runs. Children write straight into the next
        child's input arrays; allocates nothing. [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    /** The sum of the children's counts, saturating at the largest int. */
    int PrewarmSampleCount() const override;

    /** Sizes the links, resets every child with its own prewarm switched off (restoring
        each child's flag afterwards, also when a child throws), then prewarms the chain
        when its own flag holds. [loader thread] */
    void Reset (double sample_rate, int max_buffer_size) override;

    /** Sets the flag on the chain and on every child. */
    void SetPrewarmOnReset (bool prewarm) override;

    /** Sizes the link buffers between the children; the children get their sizes from
        Reset. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size) override;

    /** Copies every child's state from the matching child. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

    std::size_t NumChildren() const { return children.size(); }
    DSP& GetChild (std::size_t index) { return *children[index]; }

private:
    struct Shape
    {
        int in_channels;
        int out_channels;
        double sample_rate;
    };

    /** Checks the list and settles the rate before the base class is built. */
    static Shape CheckChildren (const std::vector<std::unique_ptr<DSP>>& children, double expected_sample_rate);

    SequentialModel (const Shape& shape, std::vector<std::unique_ptr<DSP>>&& children);

    std::vector<std::unique_ptr<DSP>> children;
    std::vector<std::vector<std::vector<float>>> intermediate_buffers; // per link, per channel
    std::vector<std::vector<float*>> intermediate_pointers;
};

/** Holds a copy of the "config"; the children are built by Create. */
class SequentialConfig : public ModelConfig
{
public:
    explicit SequentialConfig (nlohmann::json config_) : config (std::move (config_)) {}

    /** Refuses non-empty top-level weights ("Sequential: top-level weights must be empty;
        weights belong to the child models"), then builds the children and the chain.
        [loader thread] */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config;
};

/** Empty list: "Sequential: 'models' must be a non-empty array"; a null entry:
    "SequentialModel: null model provided". */
void check_sequential_models (const std::vector<std::unique_ptr<DSP>>& models);

/** Builds every child document of config["models"] with create_dsp, in order. Throws
    std::runtime_error for a missing, non-array or empty "models", more than
    limits::kMaxSequentialModels of them, or a child that is not a complete document; whatever building a child throws passes through. [loader thread] */
std::vector<std::unique_ptr<DSP>> parse_sequential_models (const nlohmann::json& config);

/** The parser registered as "Sequential"; reads nothing yet. */
std::unique_ptr<ModelConfig> create_sequential_config (const nlohmann::json& config, double expected_sample_rate);

/** What the chain of this configuration holds (the estimator registered as "Sequential"):
    every child, weighed by estimate_model_document, and the link buffers between them; its
    rate is the first child rate known. Throws std::runtime_error for a "models" list that
    parse_sequential_models refuses before it builds any child. [loader thread] */
ModelEstimate estimate_sequential_model (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::sequential
