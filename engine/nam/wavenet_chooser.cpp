/*
 * Chooses and sizes the WaveNet implementation for a configuration document. Both
 * create_wavenet_config and estimate_wavenet_model call has_slimmable_layers first, so an unknown
 * slimming method is refused before anything else is read. create_wavenet_config then tries, in
 * order, the slimmable form, the A2 fast path, the lanes form and the general WaveNetConfig. The
 * estimate always measures the general layout instead, counting two full networks and two
 * condition models for a slimmable model.
 */
#include "nam/wavenet_chooser.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "nam/json_read.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet_a2.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_footprint.h"
#include "nam/wavenet_lanes.h"

namespace nam::wavenet
{
using nlohmann::json;

bool has_slimmable_layers (const json& config)
{
    const json& layers = member_or_null (config, "layers");
    if (! layers.is_array())
        return false;
    // Layer arrays are scanned in order, and the first known method returns at once. An unknown
    // method in a later array goes unseen here.
    for (const auto& element : layers)
    {
        const json& slimmable = member_or_null (element, "slimmable");
        if (! slimmable.is_object())
            continue;
        const std::string method = slimmable.value ("method", std::string());
        if (method == "slice_channels_uniform")
            return true;
        // An absent or empty method is passed over, as is a "slimmable" value that is not an
        // object.
        if (! method.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + short_text (method) + "'");
    }
    return false;
}

// The sample rate is not read; the estimate depends on the document alone.
ModelEstimate estimate_wavenet_model (const json& config, double)
{
    const bool slimmable = has_slimmable_layers (config);
    // A slimmable document keeps its network under "model" when that key exists; otherwise the
    // document itself is measured.
    const json& model = slimmable && config.is_object() && config.contains ("model") ? config.at ("model") : config;

    const json& condition_document = member_or_null (model, "condition_dsp");
    const bool conditioned = ! condition_document.is_null();
    const ModelEstimate condition = conditioned ? estimate_model_document (condition_document) : ModelEstimate {};

    // Networks of the full size the model holds at once.
    const int networks = slimmable ? 2 : 1;
    // Only the layout is parsed, so no condition model is built here; its size comes from
    // estimate_model_document instead.
    ModelEstimate estimate = estimate_or_unknown ([&] {
        const WaveNetConfig layout = parse_wavenet_layout (model);
        const Footprint footprint (layout.layer_array_params, layout.with_head ? layout.head_config : std::nullopt,
                                   layout.in_channels, conditioned ? condition.out_channels : 0);
        ModelEstimate e;
        e.out_channels = layout.with_head && layout.head_config.has_value() ? layout.head_config->out_channels
                                                                            : layout.layer_array_params.back().head_size;
        // The networks, and the weight vector they are built from (a slimmable WaveNet keeps it).
        e.AddFixed (saturating_product (networks, footprint.fixed_floats));
        // The weights are counted once, not per network, because a single vector is kept.
        e.AddFixed (footprint.weights);
        e.AddPerFrame (saturating_product (networks, footprint.floats_per_frame));
        return e;
    });
    // For a slimmable model this is 3: one count plus two networks.
    if (slimmable)
        estimate.models = 1 + networks;
    // Added once per network, so twice for a slimmable model.
    if (conditioned)
        for (int n = 0; n < networks; ++n)
            estimate.Add (condition);
    return estimate;
}

std::unique_ptr<ModelConfig> create_wavenet_config (const json& config, double expected_sample_rate)
{
    if (has_slimmable_layers (config))
        return slimmable_wavenet::create_slimmable_wavenet_config (config, expected_sample_rate);

    // The configuration is parsed once: the A2 tests on the document come first (a key of
    // the wrong JSON type fails there, as in matches_a2_shape), then the parsed network.
    const int a2_channels = a2_fast::document_a2_channels (config);
    WaveNetConfig parsed = parse_wavenet_config (config, expected_sample_rate);
    // On the A2 path only the channel count is kept; the parsed configuration, with any condition
    // model it built, is dropped on return.
    if (a2_fast::parsed_as_a2 (parsed, a2_channels))
        return std::make_unique<a2_fast::A2FastConfig> (a2_channels);
    if (lanes::serves (parsed))
        return std::make_unique<lanes::LanesConfig> (std::move (parsed));
    return std::make_unique<WaveNetConfig> (std::move (parsed));
}
} // namespace nam::wavenet
