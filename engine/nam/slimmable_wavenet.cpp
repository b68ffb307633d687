/*
 * Turns one full WaveNet document into models that run with fewer channels per layer array, by
 * keeping the leading part of every weight block. SlimmableWavenetConfig parses the WaveNet
 * configuration, and each array's "slimmable" object, into a list of allowed channel counts.
 * SlimmableWavenet keeps the full parameters and weights and builds a wavenet::WaveNet for a
 * chosen selection with slice_layer_array_params and slice_weights. A size set on the loader
 * thread is mapped to one count per array, and that model is built and reset there, then published
 * in the staged slot. The next Process on the audio thread swaps it into the active slot and runs
 * it from then on.
 */
#include "nam/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/json_read.h"
#include "nam/limits.h"
#include "nam/wavenet_model.h"

namespace nam::slimmable_wavenet
{
namespace
{
using nlohmann::json;
using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

void check_one_count_per_array (const std::vector<LayerArrayParams>& params, const std::vector<int>& channels)
{
    // Both slicing functions take one chosen count per layer array, in array order.
    if (channels.size() != params.size())
        throw std::runtime_error ("SlimmableWavenet: " + std::to_string (channels.size()) + " channel counts for "
                                  + std::to_string (params.size()) + " layer arrays");
}

int sliced_bottleneck (const LayerArrayParams& p, int c)
{
    // With a layer1x1 the bottleneck shrinks in proportion, rounded down but at least 1.
    // Bottleneck 8 of 16 channels at c = 6 gives 48 / 16 = 3, and at c = 1 gives 0, which is
    // raised to 1. Without a layer1x1 the bottleneck becomes c itself.
    return p.layer1x1.active ? std::max (1, p.bottleneck * c / p.channels) : c;
}

// Walks the full weight vector block by block and keeps the leading part of each.
class Slicer
{
public:
    // The slicer holds a reference, so the full weights must outlive it. position only moves
    // forward, block by block, in the order the caller names the blocks.
    explicit Slicer (const std::vector<float>& weights_) : weights (weights_) {}

    /** A block of outputs x inputs x taps weights stored output by output (then input,
        then tap), then one bias per output when it has one; keeps outputs below
        keep_outputs and inputs below keep_inputs. */
    void Block (int outputs, int inputs, int taps, bool bias, int keep_outputs, int keep_inputs)
    {
        // Counted in size_t. Example: 4 outputs, 3 inputs and 2 taps with bias read 24 + 4
        // weights; keeping 2 outputs and 2 inputs keeps 2 x 2 x 2 = 8 of them and the first 2
        // biases.
        const std::size_t size = static_cast<std::size_t> (outputs) * static_cast<std::size_t> (inputs)
                                     * static_cast<std::size_t> (taps)
                                 + (bias ? static_cast<std::size_t> (outputs) : 0);
        // The size is compared against what is left rather than against position + size, and
        // position never passes the end, so the subtraction cannot wrap.
        if (size > weights.size() - position)
            throw std::runtime_error ("SlimmableWavenet: weight vector ends before the layer arrays do");
        for (int o = 0; o < outputs; ++o)
            for (int i = 0; i < inputs; ++i)
                for (int k = 0; k < taps; ++k, ++position)
                    if (o < keep_outputs && i < keep_inputs)
                        sliced.push_back (weights[position]);
        if (bias)
            for (int o = 0; o < outputs; ++o, ++position)
                if (o < keep_outputs)
                    sliced.push_back (weights[position]);
    }

    /** A FiLM from the condition to `width` rows (twice with shift): all condition inputs,
        the leading rows of the scale, and with shift of the shift, as the rows stand. */
    void FiLM (const FiLMParams& film, int condition, int width, int kept_width)
    {
        if (! film.active)
            return;
        // With shift the block is 2 x width rows and keeps the first 2 x kept_width of them: width
        // 16 with 6 kept keeps rows 0 to 11 of 32. Each row has one weight per condition input and
        // a bias.
        const int f = film.shift ? 2 : 1;
        Block (f * width, condition, 1, true, f * kept_width, condition);
    }

    std::vector<float> Finish (std::size_t trailing)
    {
        // Exactly `trailing` weights must remain after the last block, so a vector that is too
        // long is refused as well as one that is too short. The remaining weights are copied
        // unsliced.
        if (weights.size() - position != trailing)
            throw std::runtime_error ("SlimmableWavenet: weight vector does not fit the layer arrays");
        sliced.insert (sliced.end(), weights.begin() + static_cast<std::ptrdiff_t> (position), weights.end());
        // This moves the result out, so a slicer yields its weights once.
        return std::move (sliced);
    }

private:
    const std::vector<float>& weights;
    std::size_t position = 0;
    std::vector<float> sliced;
};

void check_sliceable (const LayerArrayParams& p)
{
    // slice_weights runs these checks on each array before it reads that array's weights.
    if (p.head_kernel_size != 1)
        throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 "
                                  "is not implemented)");
    if (p.groups_input > 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin > 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1.active && p.layer1x1.groups > 1)
        throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1.active && p.head1x1.groups > 1)
        throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
    // A grouped FiLM stores its weights group by group, not as the dense block the leading
    // part is cut from: slicing it would shift every later weight.
    for (const FiLMParams* film : { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                                    &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                                    &p.head1x1_post_film })
        if (film->active && film->groups > 1)
            throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");
}

// The allowed list of one layer array, from its "slimmable" object.
std::vector<int> allowed_channels (const json& layer_array, const LayerArrayParams& p)
{
    // No "slimmable" object gives an empty list, and ChannelsForSize then always keeps that array
    // at its full count.
    const json& slimmable = member_or_null (layer_array, "slimmable");
    if (! slimmable.is_object())
        return {};
    // A missing method reads as the empty string and is refused like any name other than
    // slice_channels_uniform.
    const std::string method = slimmable.value ("method", std::string());
    if (method != "slice_channels_uniform")
        throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + short_text (method) + "'");

    const json& kwargs = member_or_null (slimmable, "kwargs");
    // Without kwargs, or without its allowed_channels key, every count is allowed: 4 channels give
    // {1, 2, 3, 4}.
    if (! kwargs.is_object() || ! kwargs.contains ("allowed_channels"))
    {
        std::vector<int> every (static_cast<std::size_t> (p.channels));
        for (int c = 1; c <= p.channels; ++c)
            every[static_cast<std::size_t> (c - 1)] = c;
        return every;
    }

    const json& value = kwargs.at ("allowed_channels");
    std::vector<int> list;
    // An explicit null gives an empty list, as with no slimmable object at all.
    if (value.is_null())
        return list;
    // A single number becomes a one-entry list, which check_lists then requires to equal the full
    // count.
    if (! value.is_array())
    {
        list.push_back (read_int_value (value, "allowed_channels", 1, limits::kMaxLayerChannels));
        return list;
    }
    // The list must end with the full count and ascend, so it never needs more entries.
    if (value.size() > static_cast<std::size_t> (limits::kMaxLayerChannels))
        throw std::runtime_error ("SlimmableWavenet: allowed_channels has more than "
                                  + std::to_string (limits::kMaxLayerChannels) + " entries");
    // Each entry is range-checked here; their order and the final entry are checked in
    // check_lists.
    for (const auto& entry : value)
        list.push_back (read_int_value (entry, "allowed_channels", 1, limits::kMaxLayerChannels));
    return list;
}

int output_channels (const std::vector<LayerArrayParams>& params)
{
    return params.empty() ? 1 : params.back().head_size; // an empty list is refused right after
}

void check_lists (const std::vector<LayerArrayParams>& params, const std::vector<std::vector<int>>& lists, bool with_head)
{
    if (lists.size() != params.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    bool any = false;
    for (std::size_t i = 0; i < lists.size(); ++i)
    {
        const auto& list = lists[i];
        if (list.empty())
            continue;
        any = true;
        // Example: {2, 4, 4} fails the ascending test because 4 is not above 4, and {2, 4} for an
        // array of 8 channels fails the last-entry test.
        for (std::size_t j = 1; j < list.size(); ++j)
            if (list[j] <= list[j - 1])
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        if (list.back() != params[i].channels)
            throw std::runtime_error ("SlimmableWavenet: last allowed_channels entry must equal the full channel count for "
                                      "that array");
    }
    // If every list were empty, ChannelsForSize would pick the full counts for every size.
    if (! any)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    // This is checked after the lists, so a document with both faults reports the list fault.
    if (with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");
}
} // namespace

//==============================================================================
std::vector<LayerArrayParams> slice_layer_array_params (const std::vector<LayerArrayParams>& params,
                                                        const std::vector<int>& channels)
{
    check_one_count_per_array (params, channels);
    std::vector<LayerArrayParams> sliced = params;
    for (std::size_t i = 0; i < sliced.size(); ++i)
    {
        auto& p = sliced[i];
        const int c = channels[i];
        // The bottleneck is read from the unsliced params, so the proportion uses the full channel
        // count.
        p.bottleneck = sliced_bottleneck (params[i], c);
        p.channels = c;
        // Each array's input is the previous array's chosen count. Every array except the last has
        // the next array's count as its head output; the last keeps head_size. Example with
        // channels {8, 4}: array 0 gets head_size 4, and array 1 gets input_size 8.
        if (i > 0)
            p.input_size = channels[i - 1];
        if (i + 1 < sliced.size())
            p.head_size = channels[i + 1];
    }
    return sliced;
}

std::vector<float> slice_weights (const std::vector<LayerArrayParams>& params, const std::vector<float>& weights,
                                  const std::vector<int>& channels)
{
    check_one_count_per_array (params, channels);
    // The blocks below are named in the order the weights are stored, array after array and layer
    // after layer. Changing that order shifts every later weight.
    Slicer slicer (weights);
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const LayerArrayParams& p = params[i];
        check_sliceable (p);

        const int full = p.channels;
        const int c = channels[i];
        const int bottleneck = p.bottleneck;
        const int b = sliced_bottleneck (p, c);
        const int s = p.condition_size;
        const int h1 = p.head1x1.out_channels;

        // The rechannel block keeps c of its full rows. It keeps all inputs for the first array,
        // and for later arrays only the previous array's chosen count.
        slicer.Block (full, p.input_size, 1, false, c, i == 0 ? p.input_size : channels[i - 1]);
        for (std::size_t j = 0; j < p.dilations.size(); ++j)
        {
            const bool gated = p.gating_modes[j] != GatingMode::NONE;
            // A gated layer has twice the rows: bottleneck 8 with b = 3 gives a width of 16, of
            // which the first 6 rows are kept.
            const int width = gated ? 2 * bottleneck : bottleneck;
            const int kept_width = gated ? 2 * b : b;
            // The dilated conv has kernel_sizes[j] taps and a bias. The input mixin that follows
            // reads all s condition inputs and has no bias.
            slicer.Block (width, full, p.kernel_sizes[j], true, kept_width, c);
            slicer.Block (width, s, 1, false, kept_width, s);
            if (p.layer1x1.active)
                slicer.Block (full, bottleneck, 1, true, c, b);
            if (p.head1x1.active)
                slicer.Block (h1, bottleneck, 1, true, h1, b);
            slicer.FiLM (p.conv_pre_film, s, full, c);
            slicer.FiLM (p.conv_post_film, s, width, kept_width);
            // The input mixin pre-FiLM acts on the condition itself, so all of it is kept.
            slicer.FiLM (p.input_mixin_pre_film, s, s, s);
            slicer.FiLM (p.input_mixin_post_film, s, width, kept_width);
            slicer.FiLM (p.activation_pre_film, s, width, kept_width);
            slicer.FiLM (p.activation_post_film, s, bottleneck, b);
            if (p.layer1x1.active)
                slicer.FiLM (p.layer1x1_post_film, s, full, c);
            if (p.head1x1.active)
                slicer.FiLM (p.head1x1_post_film, s, h1, h1);
        }
        const int head_inputs = p.head1x1.active ? h1 : bottleneck;
        const int kept_head_inputs = p.head1x1.active ? h1 : b;
        // The last array's head keeps every output, so the model's output count never shrinks.
        const int kept_head = i + 1 < params.size() ? channels[i + 1] : p.head_size;
        slicer.Block (p.head_size, head_inputs, 1, p.head_bias, kept_head, kept_head_inputs);
    }
    return slicer.Finish (1); // the head scale
}

//==============================================================================
SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> params_, std::vector<std::vector<int>> lists,
                                    int in_channels_, float head_scale_, bool with_head_, nlohmann::json condition_config_,
                                    std::vector<float> weights_, double expected_sample_rate_)
    : DSP (in_channels_, output_channels (params_), expected_sample_rate_),
      params (std::move (params_)),
      per_array_allowed_channels (std::move (lists)),
      wavenet_in_channels (in_channels_),
      head_scale (head_scale_),
      with_head (with_head_),
      condition_config (std::move (condition_config_)),
      weights (std::move (weights_))
{
    // The base was built before params_ was moved from, so output_channels read the argument
    // intact. The lists are checked before any model is built. Installing the full selection then
    // leaves running and active set for every later call.
    check_lists (params, per_array_allowed_channels, with_head);
    InstallSlimModel (FullChannels());
    // Every smaller selection costs less than the full one.
    work_per_sample = running->WorkPerSample();
}

SlimmableWavenet::~SlimmableWavenet() = default;

std::vector<int> SlimmableWavenet::FullChannels() const
{
    std::vector<int> full;
    full.reserve (params.size());
    for (const auto& p : params)
        full.push_back (p.channels);
    return full;
}

std::vector<int> SlimmableWavenet::ChannelsForSize (double size) const
{
    // The host clamps the size to 0 .. 1; outside it, and for NaN, the ends of the lists
    // are taken, so no index ever leaves a list.
    const double s = std::isnan (size) ? 1.0 : std::clamp (size, 0.0, 1.0);
    std::vector<int> chosen;
    chosen.reserve (params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        // An array without a list always keeps its full count.
        if (list.empty())
        {
            chosen.push_back (params[i].channels);
            continue;
        }
        const int n = static_cast<int> (list.size());
        // The index is floor(n x s), capped at n - 1. For {2, 4, 8}: s = 0 gives 2, s = 0.4 gives
        // floor(1.2) = 1 and so 4, s = 0.7 gives 8, and s = 1 gives 3, capped to 2, which is also
        // 8.
        const int k = static_cast<int> (std::floor (n * s));
        chosen.push_back (list[static_cast<std::size_t> (std::min (n - 1, k))]);
    }
    return chosen;
}

std::vector<double> SlimmableWavenet::GetSizeBoundaries() const
{
    std::vector<double> bounds;
    for (const auto& list : per_array_allowed_channels)
    {
        const auto n = list.size();
        // i / n is where floor(n x s) steps up to i, matching ChannelsForSize. Lists of 0 or 1
        // entries add nothing.
        for (std::size_t i = 1; i < n; ++i)
            bounds.push_back (static_cast<double> (i) / static_cast<double> (n));
    }
    std::sort (bounds.begin(), bounds.end());
    // Lists of 2 and of 4 entries both give 0.5, and that value is kept once.
    bounds.erase (std::unique (bounds.begin(), bounds.end()), bounds.end());
    return bounds;
}

std::unique_ptr<DSP> SlimmableWavenet::BuildSlimModel (const std::vector<int>& channels) const
{
    // The full selection uses the stored weights and parameters as they are, without the slicer.
    const bool full = channels == FullChannels();
    std::vector<float> model_weights = full ? weights : slice_weights (params, weights, channels);
    const std::vector<LayerArrayParams> model_params = full ? params : slice_layer_array_params (params, channels);

    std::unique_ptr<DSP> condition;
    // Each built model gets its own condition model, built from the document.
    if (! condition_config.is_null())
        condition = create_dsp (condition_config);

    // The rate of the last Reset is used once a positive one has been stored; before that, the
    // expected rate is used.
    auto model = std::make_unique<wavenet::WaveNet> (wavenet_in_channels, model_params, head_scale, with_head, std::nullopt,
                                                     std::move (model_weights), std::move (condition),
                                                     stored_sample_rate > 0.0 ? stored_sample_rate : expected_sample_rate);
    // The wrapper's flag is copied, so a model built after SetPrewarmOnReset follows it.
    model->SetPrewarmOnReset (GetPrewarmOnReset());
    return model;
}

void SlimmableWavenet::InstallSlimModel (const std::vector<int>& channels)
{
    // Called from the constructor; a selection equal to the active one builds nothing.
    const auto current = active.load (std::memory_order_acquire);
    if (current != nullptr && current->channels == channels)
        return;

    // Any pending staged record is dropped first, so the next Process cannot swap in an older
    // selection over this one.
    staged.store (nullptr, std::memory_order_release);
    auto record = std::make_shared<StagedSlimModel>();
    record->model = BuildSlimModel (channels);
    record->channels = channels;
    // Before any Reset the stored size is not positive and the model stays unreset; Reset resets
    // the active model later.
    if (stored_max_buffer_size > 0)
        record->model->Reset (stored_sample_rate, stored_max_buffer_size);
    running = record->model.get();
    active.store (std::move (record), std::memory_order_release);
}

void SlimmableWavenet::StageSlimModel (const std::vector<int>& channels)
{
    // Asking for the active selection cancels any pending one.
    if (active.load (std::memory_order_acquire)->channels == channels)
    {
        staged.store (nullptr, std::memory_order_release);
        return;
    }
    // A pending record with the same channels is kept rather than rebuilt.
    if (const auto waiting = staged.load (std::memory_order_acquire); waiting != nullptr && waiting->channels == channels)
        return;

    auto record = std::make_shared<StagedSlimModel>();
    // The model is built and reset here, so Process only swaps records. A newer request replaces
    // any record that Process has not yet taken.
    record->model = BuildSlimModel (channels);
    record->channels = channels;
    if (stored_max_buffer_size > 0)
        record->model->Reset (stored_sample_rate, stored_max_buffer_size);
    // Release: Process acquires the record only after the model is built and reset.
    staged.store (std::move (record), std::memory_order_release);
}

void SlimmableWavenet::SetSlimmableSize (double size) { StageSlimModel (ChannelsForSize (size)); }

void SlimmableWavenet::Process (float** input, float** output, int num_frames)
{
    // The slot is empty on almost every block; exchanging an empty pointer allocates nothing.
    if (auto taken = staged.exchange (nullptr, std::memory_order_acq_rel))
    {
        // The new model runs from this block on, starting from the state its build and Reset left;
        // nothing of the previous model's state is carried over. active then holds the record, so
        // the model outlives the swap.
        running = taken->model.get();
        auto previous = active.exchange (std::move (taken), std::memory_order_acq_rel);
        previous.reset(); // the full-size model goes here, once its last holder lets go
    }
    running->Process (input, output, num_frames);
}

bool SlimmableWavenet::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const SlimmableWavenet*> (&other);
    // False comes back without copying when either side lacks a running model or has a switch
    // pending; otherwise the running WaveNets decide.
    if (from == nullptr || running == nullptr || from->running == nullptr)
        return false;
    // Loading the slots only compares them; the models stay held by the slots.
    if (staged.load (std::memory_order_acquire) != nullptr || from->staged.load (std::memory_order_acquire) != nullptr)
        return false;
    return running->CopyStateFrom (*from->running);
}

void SlimmableWavenet::Reset (double sample_rate, int max_buffer_size_)
{
    // The stored values are kept for models built later, which reset themselves with them; the
    // models that exist now are reset below.
    stored_sample_rate = sample_rate;
    stored_max_buffer_size = max_buffer_size_;
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    DSP::SetMaxBufferSize (max_buffer_size_);

    // The pending model is reset as well, so a swap after this Reset runs a model sized for the
    // new block.
    active.load (std::memory_order_acquire)->model->Reset (sample_rate, max_buffer_size_);
    if (const auto waiting = staged.load (std::memory_order_acquire))
        waiting->model->Reset (sample_rate, max_buffer_size_);
}

void SlimmableWavenet::Prewarm()
{
    // The wrapper's own base prewarm is not run; each model it holds prewarms itself, the pending
    // one too.
    active.load (std::memory_order_acquire)->model->Prewarm();
    if (const auto waiting = staged.load (std::memory_order_acquire))
        waiting->model->Prewarm();
}

void SlimmableWavenet::SetPrewarmOnReset (bool prewarm)
{
    // The wrapper keeps the flag so that BuildSlimModel passes it to models built later.
    DSP::SetPrewarmOnReset (prewarm);
    active.load (std::memory_order_acquire)->model->SetPrewarmOnReset (prewarm);
    if (const auto waiting = staged.load (std::memory_order_acquire))
        waiting->model->SetPrewarmOnReset (prewarm);
}

std::vector<int> SlimmableWavenet::GetActiveChannels() const { return active.load (std::memory_order_acquire)->channels; }

std::shared_ptr<SlimmableWavenet::StagedSlimModel> SlimmableWavenet::GetStagedModel() const
{
    // The returned pointer keeps the record alive even if Process takes it from the slot
    // meanwhile.
    return staged.load (std::memory_order_acquire);
}

//==============================================================================
SlimmableWavenetConfig::SlimmableWavenetConfig (nlohmann::json config_, double expected_sample_rate_)
    : config (std::move (config_)), expected_sample_rate (expected_sample_rate_)
{
}

std::unique_ptr<DSP> SlimmableWavenetConfig::Create (std::vector<float> weights, double rate)
{
    // A document with a "model" member is read from there; otherwise the whole config is the
    // WaveNet configuration.
    const json& model = config.is_object() && config.contains ("model") ? config.at ("model") : config;
    wavenet::WaveNetConfig parsed = wavenet::parse_wavenet_config (model, rate);

    // The parse succeeded, so "layers" is an array with one element per parsed array.
    const json& layers = model.at ("layers");
    std::vector<std::vector<int>> lists;
    lists.reserve (parsed.layer_array_params.size());
    for (std::size_t i = 0; i < parsed.layer_array_params.size(); ++i)
        lists.push_back (allowed_channels (layers.at (i), parsed.layer_array_params[i]));

    // Every size builds its own condition model from the document; the parsed one goes.
    const json& condition = member_or_null (model, "condition_dsp");

    return std::make_unique<SlimmableWavenet> (std::move (parsed.layer_array_params), std::move (lists), parsed.in_channels,
                                               parsed.head_scale, parsed.with_head, condition, std::move (weights), rate);
}

std::unique_ptr<ModelConfig> create_slimmable_wavenet_config (const nlohmann::json& config, double expected_sample_rate)
{
    // Nothing is parsed until Create.
    return std::make_unique<SlimmableWavenetConfig> (config, expected_sample_rate);
}
} // namespace nam::slimmable_wavenet
