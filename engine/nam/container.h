#pragma once

// The "SlimmableContainer" architecture: a list of complete models of increasing size,
// of which one, chosen by the size value, does all the work.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"
#include "get_dsp.h"
#include "slimmable.h"

namespace nam::container
{
/** One entry: the model serving sizes below max_value (and at or above the previous
    entry's max_value). */
struct Submodel
{
    double max_value = 1.0;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    /** Takes the submodels over and checks them, throwing std::runtime_error: at least
        one; max_value strictly ascending, the last at least 1.0; every submodel with one
        input and one output channel (the container hands its mono arrays to whichever
        submodel is active); sample rates that agree. The container's rate is
        expected_sample_rate, or when that is -1 (unknown) the first known submodel rate,
        so a document without a rate still refuses submodels of different rates. The
        last (full-size) submodel starts active. [loader thread] */
    ContainerModel (std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    // Forwarded to the active submodel, without the lock. [audio thread for Process]
    void Prewarm() override;
    void Process (float** input, float** output, int num_frames) override;
    int PrewarmSampleCount() const override;

    /** Stores the rate and the largest block, then resets the active submodel only;
        the container does not prewarm by itself (the submodel's own flag decides).
        [loader thread] Not while Process runs. */
    void Reset (double sample_rate, int max_buffer_size) override;

    /** Stores the flag and sets it on every submodel. [loader thread] */
    void SetPrewarmOnReset (bool prewarm) override;

    /** Copies the active submodel's state from other's, which must have the same one
        active; the other submodels keep theirs. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

    /** Activates the first submodel whose max_value is above size (the last when none
        is, NaN included), resetting it first with the container's rate and largest
        block; keeping the active one does nothing. The submodel left keeps its state.
        [loader thread] Must not switch back to a submodel a running Process may still
        be inside. */
    void SetSlimmableSize (double size) override;

    /** max_value of every submodel but the last. */
    std::vector<double> GetSizeBoundaries() const override;

    /** For tests: the active submodel's index. [any thread] */
    std::size_t GetActiveIndex() const { return active.load (std::memory_order_acquire); }

private:
    std::size_t index_for (double size) const;
    double stored_sample_rate() const;

    std::vector<Submodel> submodels;
    std::atomic<std::size_t> active { 0 };
    std::mutex switch_mutex; // serialises Reset and switching; Process never takes it
};

/** The parsed "config" of a container document: copies of the configuration and rate. */
struct ContainerConfig : public ModelConfig
{
    ContainerConfig (nlohmann::json config_, double expected_sample_rate_);

    /** Builds every submodel of "submodels" with create_dsp, then the container; the
        weights are ignored. Throws std::runtime_error "SlimmableContainer: 'submodels'
        must be a non-empty array", the JSON library's errors for a malformed entry, and
        whatever building a submodel throws. [loader thread] */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config;
    double expected_sample_rate;
};

/** The parser registered as "SlimmableContainer"; checks nothing. */
std::unique_ptr<ModelConfig> create_container_config (const nlohmann::json& config, double expected_sample_rate);

/** What the container of this configuration holds (the estimator registered as
    "SlimmableContainer"): every submodel, since all are built and any may be sized, each
    weighed by estimate_model_document; its rate is the first submodel rate known. Throws
    std::runtime_error when "submodels" is not a non-empty array. [loader thread] */
ModelEstimate estimate_container_model (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::container
