#pragma once

// The slimmable WaveNet: a WaveNet file whose layer arrays also run at smaller channel
// counts, each using the leading part of every weight block. For a size from 0 to 1 the
// model picks a count per array, cuts those weights out of the full vector and builds an
// ordinary WaveNet of that size, which then does all the processing.

#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/slimmable.h"
#include "nam/wavenet_config.h"

namespace nam::slimmable_wavenet
{
/** The parameters of the smaller network: for array i with chosen count c_i, channels
    c_i; the bottleneck scaled by c_i / channels (at least 1) when the array's layer 1x1 is
    active, else c_i; the input size c_(i-1) for every array but the first; the head size
    c_(i+1) for every array but the last. Everything else is copied. Throws
    std::runtime_error when `channels` does not hold one count per array. [any thread] */
std::vector<wavenet::LayerArrayParams> slice_layer_array_params (const std::vector<wavenet::LayerArrayParams>& params,
                                                                 const std::vector<int>& channels);

/** The weights of the smaller network of slice_layer_array_params, taken from `weights`
    (the full network's, in the general WaveNet's order): of every block the outputs and
    inputs the smaller network has, which are always the leading ones, so a gated layer
    keeps the first 2 x b rows of its convolution and mixin, and a FiLM with shift the
    first 2 x (new width) rows. Throws std::runtime_error for what cannot be sliced (a
    head kernel size other than 1, grouped convolutions, 1x1s or FiLMs) and for a weight
    vector that does not fit the parameters. [any thread] */
std::vector<float> slice_weights (const std::vector<wavenet::LayerArrayParams>& params, const std::vector<float>& weights,
                                  const std::vector<int>& channels);

class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    /** A built model of one size waiting to be installed, or the installed one. */
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels; // one count per layer array
    };

    /** Checks the lists (one per layer array; a non-empty list strictly ascending and
        ending with the array's channel count; at least one non-empty) and refuses a
        post-stack head, all with std::runtime_error; then builds the full-size WaveNet,
        which checks the weight count. condition_config is a complete .nam document, or
        null. [loader thread] */
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> params, std::vector<std::vector<int>> per_array_allowed_channels,
                      int in_channels, float head_scale, bool with_head, nlohmann::json condition_config,
                      std::vector<float> weights, double expected_sample_rate);
    ~SlimmableWavenet() override;

    /** Prewarms the active model, then a waiting one. [loader thread] */
    void Prewarm() override;

    /** Installs a waiting model first (the previous one is released here, and destroyed
        when nothing else holds it), then runs the active model. [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    /** Stores the rate and largest block and resets the active model and a waiting one.
        [loader thread] Not while Process runs. */
    void Reset (double sample_rate, int max_buffer_size) override;

    /** Stores the flag and passes it on to the active model and a waiting one.
        [loader thread] */
    void SetPrewarmOnReset (bool prewarm) override;

    /** Copies the running model's state from other's running model, which must be of the
        same size. Both must have installed what they run: a model still waiting in either
        slot makes this false. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

    /** Picks a channel count per array (entry floor(n x size) of a list of n, clamped to
        the list; NaN counts as the full size, a negative size as 0) and builds and stages
        that model, reset with the stored rate and block size; the active model's own
        counts clear the slot instead. Throws the slicing refusals and any build error,
        leaving the slot and the active model as they were. [loader thread] Another
        thread's Process may run meanwhile; it installs the model once it is staged. */
    void SetSlimmableSize (double size) override;

    /** For every list of n >= 2 entries the sizes i / n (i = 1 .. n - 1), ascending, each
        value once. [any thread] */
    std::vector<double> GetSizeBoundaries() const override;

    /** For tests: the channel counts of the active model, and the record waiting in the
        slot (null when empty). [loader thread] */
    std::vector<int> GetActiveChannels() const;
    std::shared_ptr<StagedSlimModel> GetStagedModel() const;

private:
    std::vector<int> ChannelsForSize (double size) const;
    std::vector<int> FullChannels() const;
    void StageSlimModel (const std::vector<int>& channels);
    void InstallSlimModel (const std::vector<int>& channels);
    std::unique_ptr<DSP> BuildSlimModel (const std::vector<int>& channels) const;

    std::vector<wavenet::LayerArrayParams> params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_config;
    std::vector<float> weights;

    // The installed model. Only Process replaces it once the model is built; the building
    // thread reads it to compare channel counts, so it is exchanged atomically too.
    std::atomic<std::shared_ptr<StagedSlimModel>> active;
    DSP* running = nullptr; // active's model, for the audio thread without reference counting
    std::atomic<std::shared_ptr<StagedSlimModel>> staged;

    double stored_sample_rate = 0.0;
    int stored_max_buffer_size = 0;
};

/** The parsed configuration: copies of the "config" object and the rate. */
struct SlimmableWavenetConfig : public ModelConfig
{
    SlimmableWavenetConfig (nlohmann::json config_, double expected_sample_rate_);

    /** Parses the WaveNet configuration ("model" when the object holds one, else the
        object itself) with all the general WaveNet's checks, derives each array's allowed
        channel list and builds the SlimmableWavenet. Throws std::runtime_error
        "SlimmableWavenet: unsupported slimmable method '...'" for a "slimmable" object of
        another method, the JSON library's type error for a count that is not a number, and
        every WaveNet and constructor error. [loader thread] */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config;
    double expected_sample_rate;
};

/** The configuration the "WaveNet" parser returns when a layer array is slimmable; checks
    nothing. [loader thread] */
std::unique_ptr<ModelConfig> create_slimmable_wavenet_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::slimmable_wavenet
