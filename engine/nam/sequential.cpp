/*
 * Builds and runs a chain of complete models from one document, each child's output feeding the
 * next child's input. checked_model_list guards the "models" array before
 * estimate_sequential_model weighs the children or parse_sequential_models builds them with
 * create_dsp. SequentialConfig::Create hands the built children to SequentialModel, which settles
 * its shape and rate in CheckChildren before its base is built and keeps one set of buffers for
 * each link between neighbours. Process runs the children in order, each writing into the link the
 * next one reads.
 */
#include "nam/sequential.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "nam/limits.h"

namespace nam::sequential
{
namespace
{
// Written as a standard stream writes a double by default: 48000, 44100, 1e+06.
std::string rate_text (double rate)
{
    // Default stream formatting keeps six significant digits, so 48000.12 and 48000.1 both read
    // 48000.1 in the mismatch message.
    std::ostringstream out;
    out << rate;
    return out.str();
}
} // namespace

void check_sequential_models (const std::vector<std::unique_ptr<DSP>>& models)
{
    if (models.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    for (const auto& model : models)
        if (model == nullptr)
            throw std::runtime_error ("SequentialModel: null model provided");
}

namespace
{
// The checks of the list that come before any child is built.
const nlohmann::json& checked_model_list (const nlohmann::json& config)
{
    // The checks run in this order and before any child is read, so a list longer than
    // kMaxSequentialModels is refused without weighing or building a single child.
    if (! config.is_object() || ! config.contains ("models"))
        throw std::runtime_error ("Sequential: config must contain a 'models' array");
    const auto& models = config.at ("models");
    if (! models.is_array() || models.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    if (models.size() > static_cast<std::size_t> (limits::kMaxSequentialModels))
        throw std::runtime_error ("Sequential: more than " + std::to_string (limits::kMaxSequentialModels) + " models");
    return models;
}
} // namespace

ModelEstimate estimate_sequential_model (const nlohmann::json& config, double)
{
    const auto& models = checked_model_list (config);
    ModelEstimate estimate;
    // Example: children with 2, 1 and 1 output channels add link space for 2 channels and then 1
    // channel per frame, and leave out_channels at 1. Nothing is added after the last child, whose
    // output is the caller's buffer. The expected rate argument is ignored.
    for (std::size_t i = 0; i < models.size(); ++i)
    {
        const auto child = estimate_model_document (models[i]);
        estimate.Add (child);
        // While the estimate's rate is still -1 (unknown), the child's rate is taken. After that,
        // later children's rates are not compared here; CheckChildren compares them when the chain
        // is built.
        if (estimate.sample_rate == -1.0)
            estimate.sample_rate = child.sample_rate;
        // The link to the next child: one block per output channel of this one.
        if (i + 1 < models.size())
            estimate.AddPerFrame (child.out_channels);
        estimate.out_channels = child.out_channels;
    }
    return estimate;
}

std::vector<std::unique_ptr<DSP>> parse_sequential_models (const nlohmann::json& config)
{
    const auto& models = checked_model_list (config);

    static const std::array<const char*, 4> required_keys { "version", "architecture", "config", "weights" };
    std::vector<std::unique_ptr<DSP>> children;
    children.reserve (models.size());
    for (const auto& element : models)
    {
        const bool complete = element.is_object()
                              && std::all_of (required_keys.begin(), required_keys.end(),
                                              [&] (const char* key) { return element.contains (key); });
        if (! complete)
            throw std::runtime_error ("Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
        // Children are built in list order. If one throws, the children already built are
        // destroyed with the vector as the exception passes through.
        children.push_back (create_dsp (element));
    }
    return children;
}

//==============================================================================
SequentialModel::Shape SequentialModel::CheckChildren (const std::vector<std::unique_ptr<DSP>>& children,
                                                       double expected_sample_rate)
{
    check_sequential_models (children);
    // -1 stands for an unknown rate, and a known expected rate is the one the children must match.
    // Example: with expected -1 and children at 48000, -1 and 44100, the first child sets 48000,
    // the second is skipped, and the third throws "expected 48000, got 44100".
    double rate = expected_sample_rate;
    for (const auto& child : children)
    {
        const double r = child->GetExpectedSampleRate();
        if (r == -1.0)
            continue;
        if (rate == -1.0)
            rate = r;
        else if (r != rate)
            throw std::runtime_error ("SequentialModel: submodel sample rate mismatch (expected " + rate_text (rate)
                                      + ", got " + rate_text (r) + ")");
    }
    return { children.front()->NumInputChannels(), children.back()->NumOutputChannels(), rate };
}

// std::move here only casts, so CheckChildren reads children_ before the target constructor takes
// it over; the base DSP needs the checked shape, hence the delegated call.
SequentialModel::SequentialModel (std::vector<std::unique_ptr<DSP>> children_, double expected_sample_rate_)
    : SequentialModel (CheckChildren (children_, expected_sample_rate_), std::move (children_))
{
}

SequentialModel::SequentialModel (const Shape& shape, std::vector<std::unique_ptr<DSP>>&& children_)
    : DSP (shape.in_channels, shape.out_channels, shape.sample_rate), children (std::move (children_))
{
    // Child i reads exactly the channel arrays that child i - 1 writes, so each neighbouring pair
    // must agree; a throw here destroys the children already taken over.
    for (std::size_t i = 1; i < children.size(); ++i)
    {
        const int outputs = children[i - 1]->NumOutputChannels();
        const int inputs = children[i]->NumInputChannels();
        if (outputs != inputs)
            throw std::runtime_error ("SequentialModel: channel mismatch between submodels " + std::to_string (i - 1) + " and "
                                      + std::to_string (i) + " (" + std::to_string (outputs) + " output channels versus "
                                      + std::to_string (inputs) + " input channels)");
    }
    // Every child runs on every sample, and the chain prewarms the sum of the children's
    // counts through all of them: a chain of children that each pass the limits alone can
    // still cost minutes together.
    for (const auto& child : children)
        work_per_sample += child->WorkPerSample();
    check_model_work (work_per_sample, PrewarmSampleCount());

    // The links exist from the start, so that a block of 0 frames before any Reset finds them.
    SetMaxBufferSize (0);
}

SequentialModel::~SequentialModel()
{
    intermediate_pointers.clear();
    intermediate_buffers.clear();
    children.clear();
}

void SequentialModel::SetMaxBufferSize (int max_buffer_size_)
{
    DSP::SetMaxBufferSize (max_buffer_size_);
    // This cannot underflow, because the constructor refuses an empty list. A single child gives 0
    // links and writes straight to the caller's output.
    const auto links = children.size() - 1;
    const auto frames = static_cast<std::size_t> (std::max (max_buffer_size_, 0));
    intermediate_buffers.resize (links);
    intermediate_pointers.resize (links);
    for (std::size_t i = 0; i < links; ++i)
    {
        const auto channels = static_cast<std::size_t> (children[i]->NumOutputChannels());
        intermediate_buffers[i].resize (channels);
        intermediate_pointers[i].resize (channels);
        for (std::size_t c = 0; c < channels; ++c)
        {
            // resize fills only new samples with zeros and may move the storage, so each pointer
            // is taken again after it.
            intermediate_buffers[i][c].resize (frames, 0.0f);
            intermediate_pointers[i][c] = intermediate_buffers[i][c].data();
        }
    }
}

void SequentialModel::Reset (double sample_rate, int max_buffer_size_)
{
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    SetMaxBufferSize (max_buffer_size_);

    std::vector<bool> saved_flags;
    saved_flags.reserve (children.size());
    for (auto& child : children)
    {
        saved_flags.push_back (child->GetPrewarmOnReset());
        child->SetPrewarmOnReset (false);
    }
    auto restore_flags = [&] {
        for (std::size_t i = 0; i < children.size(); ++i)
            children[i]->SetPrewarmOnReset (saved_flags[i]);
    };

    // restore_flags runs on both paths, so a child that throws leaves every child's flag as it was
    // before this Reset.
    try
    {
        for (auto& child : children)
            child->Reset (sample_rate, max_buffer_size_);
    }
    catch (...)
    {
        restore_flags();
        throw;
    }
    restore_flags();

    // The chain prewarms as a whole, so each child settles on what its predecessor makes
    // of silence rather than on silence.
    if (prewarm_on_reset)
        Prewarm();
}

void SequentialModel::Prewarm()
{
    // With no Reset yet, max_buffer_size is still 0 from the constructor, so the chain and its
    // links are sized to 4096 frames first.
    if (max_buffer_size <= 0)
        SetMaxBufferSize (4096);
    // A chain prewarmed before any Reset would hand its children blocks they were never
    // sized for.
    for (auto& child : children)
        if (child->GetMaxBufferSize() < max_buffer_size)
            child->SetMaxBufferSize (max_buffer_size);
    DSP::Prewarm();
}

void SequentialModel::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    for (auto& child : children)
        child->SetPrewarmOnReset (prewarm);
}

int SequentialModel::PrewarmSampleCount() const
{
    // The sum is kept in 64 bits so it cannot overflow before the test. Example: two children of
    // 2,000,000,000 samples each reach 4,000,000,000 on the second addition, which is past the
    // largest int, so the count saturates there.
    constexpr std::int64_t largest = std::numeric_limits<int>::max();
    std::int64_t sum = 0;
    for (const auto& child : children)
    {
        sum += child->PrewarmSampleCount();
        if (sum >= largest)
            return static_cast<int> (largest);
    }
    return static_cast<int> (std::max<std::int64_t> (sum, std::numeric_limits<int>::min()));
}

void SequentialModel::Process (float** input, float** output, int num_frames)
{
    // Both checks come before any child runs, so a refused block leaves every child's state as it
    // was. Until a Reset, max_buffer_size is 0, so only a block of 0 frames passes.
    if (num_frames < 0)
        throw std::runtime_error ("SequentialModel: num_frames cannot be negative");
    if (num_frames > max_buffer_size)
        throw std::runtime_error ("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");

    float** in = input;
    const std::size_t last = children.size() - 1;
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        // Example with three children: child 0 writes link 0, child 1 reads link 0 and writes link
        // 1, and child 2 reads link 1 and writes the caller's output.
        float** out = i == last ? output : intermediate_pointers[i].data();
        children[i]->Process (in, out, num_frames);
        in = out;
    }
}

bool SequentialModel::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const SequentialModel*> (&other);
    if (from == nullptr || from->children.size() != children.size())
        return false;
    // The loop stops at the first child that refuses. The children before it have already taken
    // the other chain's state when false comes back.
    for (std::size_t i = 0; i < children.size(); ++i)
        if (! children[i]->CopyStateFrom (*from->children[i]))
            return false;
    return true;
}

//==============================================================================
std::unique_ptr<DSP> SequentialConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    if (! weights.empty())
        throw std::runtime_error ("Sequential: top-level weights must be empty; weights belong to the child models");
    // The children are parsed here rather than in create_sequential_config, which reads nothing of
    // the document.
    auto children = parse_sequential_models (config);
    return std::make_unique<SequentialModel> (std::move (children), expected_sample_rate);
}

std::unique_ptr<ModelConfig> create_sequential_config (const nlohmann::json& config, double)
{
    return std::make_unique<SequentialConfig> (config);
}
} // namespace nam::sequential
