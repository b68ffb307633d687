#include "nam/wavenet_chooser.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "nam/json_read.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet_a2.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_lanes.h"

namespace nam::wavenet
{
using nlohmann::json;

bool has_slimmable_layers (const json& config)
{
    const json& layers = member_or_null (config, "layers");
    if (! layers.is_array())
        return false;
    for (const auto& element : layers)
    {
        const json& slimmable = member_or_null (element, "slimmable");
        if (! slimmable.is_object())
            continue;
        const std::string method = slimmable.value ("method", std::string());
        if (method == "slice_channels_uniform")
            return true;
        if (! method.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + short_text (method) + "'");
    }
    return false;
}

std::unique_ptr<ModelConfig> create_wavenet_config (const json& config, double expected_sample_rate)
{
    if (has_slimmable_layers (config))
        return slimmable_wavenet::create_slimmable_wavenet_config (config, expected_sample_rate);

    // The configuration is parsed once: the A2 tests on the document come first (a key of
    // the wrong JSON type fails there, as in matches_a2_shape), then the parsed network.
    const int a2_channels = a2_fast::document_a2_channels (config);
    WaveNetConfig parsed = parse_wavenet_config (config, expected_sample_rate);
    if (a2_fast::parsed_as_a2 (parsed, a2_channels))
        return std::make_unique<a2_fast::A2FastConfig> (a2_channels);
    if (lanes::serves (parsed))
        return std::make_unique<lanes::LanesConfig> (std::move (parsed));
    return std::make_unique<WaveNetConfig> (std::move (parsed));
}
} // namespace nam::wavenet
