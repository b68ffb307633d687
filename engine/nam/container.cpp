#include "container.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "json_read.h"

namespace nam::container
{
namespace
{
std::string format_rate (double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}

// Runs every constructor check in order and returns the rate the container expects. It
// runs before the DSP base exists, because the base needs the settled rate.
double check_submodels (const std::vector<Submodel>& submodels, double expected_sample_rate)
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");

    for (std::size_t i = 1; i < submodels.size(); ++i)
        if (submodels[i - 1].max_value >= submodels[i].max_value)
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");

    if (submodels.back().max_value < 1.0)
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    // A document without a rate takes the first submodel rate it meets, so submodels of
    // different rates are refused even then: the host would otherwise play all of them
    // at the one rate it reads from the container.
    double rate = expected_sample_rate;
    for (const auto& entry : submodels)
    {
        const double submodel_rate = entry.model->GetExpectedSampleRate();
        if (submodel_rate == -1.0)
            continue;
        if (rate == -1.0)
            rate = submodel_rate;
        else if (submodel_rate != rate)
            throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected " + format_rate (rate)
                                      + ", got " + format_rate (submodel_rate) + ")");
    }

    // The container hands its one input and one output array to whichever submodel is
    // active; a submodel of more channels would read and write past them.
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        const auto& model = *submodels[i].model;
        if (model.NumInputChannels() != 1 || model.NumOutputChannels() != 1)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i) + " must have one input and one output channel (has "
                                      + std::to_string (model.NumInputChannels()) + " and "
                                      + std::to_string (model.NumOutputChannels()) + ")");
    }
    return rate;
}
} // namespace

ContainerModel::ContainerModel (std::vector<Submodel> submodels_, double expected_sample_rate_)
    : DSP (1, 1, check_submodels (submodels_, expected_sample_rate_)), submodels (std::move (submodels_))
{
    active.store (submodels.size() - 1, std::memory_order_release);
    // Any submodel may come to play: the container costs what its dearest one costs.
    for (const auto& entry : submodels)
        work_per_sample = std::max (work_per_sample, entry.model->WorkPerSample());
}

ContainerModel::~ContainerModel()
{
    // In entry order, which std::vector's own destruction does not promise.
    for (auto& entry : submodels)
        entry.model.reset();
}

// The audio thread loads the index with acquire: a submodel becomes active only after its
// Reset finished on the building thread (release store below), so Process sees it sized.
void ContainerModel::Prewarm() { submodels[active.load (std::memory_order_acquire)].model->Prewarm(); }

void ContainerModel::Process (float** input, float** output, int num_frames)
{
    submodels[active.load (std::memory_order_acquire)].model->Process (input, output, num_frames);
}

bool ContainerModel::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const ContainerModel*> (&other);
    if (from == nullptr || from->submodels.size() != submodels.size())
        return false;
    const auto index = active.load (std::memory_order_acquire);
    if (from->active.load (std::memory_order_acquire) != index)
        return false;
    return submodels[index].model->CopyStateFrom (*from->submodels[index].model);
}

int ContainerModel::PrewarmSampleCount() const
{
    return submodels[active.load (std::memory_order_acquire)].model->PrewarmSampleCount();
}

void ContainerModel::Reset (double sample_rate, int max_buffer_size_)
{
    const std::lock_guard lock (switch_mutex);
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    SetMaxBufferSize (max_buffer_size_);
    submodels[active.load (std::memory_order_relaxed)].model->Reset (sample_rate, max_buffer_size_);
}

void ContainerModel::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    for (auto& entry : submodels)
        entry.model->SetPrewarmOnReset (prewarm);
}

std::size_t ContainerModel::index_for (double size) const
{
    for (std::size_t i = 0; i < submodels.size(); ++i)
        if (size < submodels[i].max_value)
            return i;
    return submodels.size() - 1; // at or above every bound, or NaN
}

double ContainerModel::stored_sample_rate() const
{
    return has_external_sample_rate ? external_sample_rate : expected_sample_rate;
}

void ContainerModel::SetSlimmableSize (double size)
{
    const auto wanted = index_for (size);
    if (wanted == active.load (std::memory_order_acquire))
        return;

    const std::lock_guard lock (switch_mutex);
    if (wanted == active.load (std::memory_order_relaxed))
        return;

    // Reset before publishing: a throwing Reset leaves the old submodel active.
    submodels[wanted].model->Reset (stored_sample_rate(), max_buffer_size);
    active.store (wanted, std::memory_order_release);
}

std::vector<double> ContainerModel::GetSizeBoundaries() const
{
    std::vector<double> bounds;
    bounds.reserve (submodels.size() - 1);
    for (std::size_t i = 0; i + 1 < submodels.size(); ++i)
        bounds.push_back (submodels[i].max_value);
    return bounds;
}

//==============================================================================
ContainerConfig::ContainerConfig (nlohmann::json config_, double expected_sample_rate_)
    : config (std::move (config_)), expected_sample_rate (expected_sample_rate_)
{
}

std::unique_ptr<DSP> ContainerConfig::Create (std::vector<float>, double rate)
{
    static const nlohmann::json absent;
    const auto found = config.is_object() ? config.find ("submodels") : config.end();
    const auto& list = config.is_object() && found != config.end() ? *found : absent;
    if (! list.is_array() || list.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> submodels;
    submodels.reserve (list.size());
    for (const auto& element : list)
    {
        Submodel entry;
        entry.max_value = read_number (element.at ("max_value"));
        entry.model = create_dsp (element.at ("model"));
        submodels.push_back (std::move (entry));
    }
    return std::make_unique<ContainerModel> (std::move (submodels), rate);
}

ModelEstimate estimate_container_model (const nlohmann::json& config, double)
{
    const nlohmann::json& list = member_or_null (config, "submodels");
    if (! list.is_array() || list.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    ModelEstimate estimate;
    for (const auto& element : list)
    {
        const auto submodel = estimate_model_document (member_or_null (element, "model"));
        estimate.Add (submodel);
        if (estimate.sample_rate == -1.0)
            estimate.sample_rate = submodel.sample_rate;
    }
    return estimate;
}

std::unique_ptr<ModelConfig> create_container_config (const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<ContainerConfig> (config, expected_sample_rate);
}
} // namespace nam::container
