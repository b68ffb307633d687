#include "get_dsp.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "json_read.h"
#include "limits.h"
#include "model_refused.h"
#include "version.h"

namespace nam
{
namespace
{
// create_dsp calls nested on this thread right now (composites build nested documents
// through create_dsp); bounded by limits::kMaxModelNestingDepth.
thread_local int create_dsp_depth = 0;

// A document that is not an object gets the library's own error for a string index on a
// non-object: the const operator[] throws type_error 305 ("cannot use operator[] with a
// string argument with ...") for every non-object, which is documented behaviour.
void require_object (const nlohmann::json& model)
{
    if (! model.is_object())
        (void) model["version"];
}

// A missing "version", "architecture" or "config" is reported in the words used for missing
// weights: "Corrupted model file is missing weights.".
const nlohmann::json& required_key (const nlohmann::json& model, const char* key)
{
    const auto it = model.find (key);
    if (it == model.end())
        throw std::runtime_error (std::string ("Corrupted model file is missing ") + key + ".");
    return *it;
}

void read_document (const nlohmann::json& model, const std::vector<float>* parsed_weights, ModelData& out);

std::unique_ptr<DSP> build (const nlohmann::json& model, const std::vector<float>* parsed_weights, ModelData& data,
                            std::optional<bool> prewarm, bool keep_weights)
{
    throw_if_cancelled();
    read_document (model, parsed_weights, data);

    ModelData copy_storage;
    ModelData* source = &data;
    if (keep_weights)
    {
        copy_storage = data; // the caller's record keeps its weights
        source = &copy_storage;
    }

    if (! prewarm.has_value())
        return create_dsp_from_model_data (*source);

    const PrewarmDefaultScope scope (*prewarm);
    auto dsp = create_dsp_from_model_data (*source);
    // The returned model carries the requested value, like every model built inside the scope.
    dsp->SetPrewarmOnReset (*prewarm);
    return dsp;
}
} // namespace

//==============================================================================
NestingLevel::NestingLevel()
{
    if (create_dsp_depth >= limits::kMaxModelNestingDepth)
        throw std::runtime_error ("create_dsp: model documents nested more than " + std::to_string (limits::kMaxModelNestingDepth)
                                  + " levels deep");
    ++create_dsp_depth;
}

NestingLevel::~NestingLevel() { --create_dsp_depth; }

int NestingLevel::Depth() { return create_dsp_depth; }

//==============================================================================
ConfigParserRegistry& config_parser_registry()
{
    // Built-in architectures are registered explicitly on first use; thread-safe by the
    // rules for function-local statics.
    static ConfigParserRegistry registry = [] {
        ConfigParserRegistry r;
        register_builtin_architectures (r);
        return r;
    }();
    return registry;
}

void register_config_parser (ConfigParserRegistry& registry, const std::string& name, ConfigParser parser, ModelEstimator estimate)
{
    if (registry.find (name) != registry.end())
        throw std::runtime_error ("Config parser already registered for: " + short_text (name));
    registry.emplace (name, Architecture (std::move (parser), std::move (estimate)));
}

ConfigParserRegistrar::ConfigParserRegistrar (const std::string& name, ConfigParser parser)
{
    register_config_parser (config_parser_registry(), name, std::move (parser));
}

std::unique_ptr<ModelConfig> create_model_config (const std::string& architecture,
                                                  const nlohmann::json& config,
                                                  double expected_sample_rate)
{
    const auto& registry = config_parser_registry();
    const auto it = registry.find (architecture);
    if (it == registry.end())
        throw std::runtime_error ("No config parser registered for architecture: " + short_text (architecture));
    auto model_config = it->second.parser (config, expected_sample_rate);
    if (model_config == nullptr)
        throw std::runtime_error ("create_model_config: parser returned no configuration");
    return model_config;
}

//==============================================================================
std::vector<float> read_weights (const nlohmann::json& model)
{
    if (! model.is_object())
        throw std::runtime_error ("Corrupted model file is missing weights.");
    const auto it = model.find ("weights");
    if (it == model.end())
        throw std::runtime_error ("Corrupted model file is missing weights.");

    const nlohmann::json& weights = *it;
    if (! weights.is_array())
        throw nlohmann::json::type_error::create (302, "type must be array, but is " + std::string (weights.type_name()), &weights);

    std::vector<float> out;
    out.reserve (weights.size());
    for (const auto& weight : weights)
    {
        // Millions of weights take a while to convert: look at the flag every thousand or so.
        if ((out.size() & 0x3ff) == 0)
            throw_if_cancelled();
        const double value = read_number (weight);
        // A weight beyond float's range would be an infinity in every output it reaches.
        if (! fits_float (value))
        {
            const auto name = "weight " + std::to_string (out.size());
            throw ModelRefused ("Model weights: " + name + " is not a finite 32-bit float (" + number_text (value) + ")",
                                { .reason = ModelRefused::Reason::number_beyond_float, .key = name, .value = value });
        }
        out.push_back (static_cast<float> (value));
    }
    return out;
}

double read_expected_sample_rate (const nlohmann::json& model)
{
    const auto it = model.find ("sample_rate");
    if (it == model.end())
        return -1.0;
    return read_number (*it);
}

namespace
{
std::optional<double> metadata_number (const nlohmann::json& metadata, const std::string& key)
{
    if (! metadata.is_object())
        return std::nullopt;
    const auto it = metadata.find (key);
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    return read_number (*it);
}
} // namespace

std::optional<double> read_metadata_number (const ModelData& data, const std::string& key)
{
    return metadata_number (data.metadata, key);
}

MetadataLevels read_metadata_levels (const nlohmann::json& metadata)
{
    const auto read = [&metadata] (const char* key, double min_value, double max_value)
    {
        const auto value = metadata_number (metadata, key);
        // Written so that NaN, were a parser ever to make one, is refused too.
        if (value.has_value() && ! (*value >= min_value && *value <= max_value))
            throw ModelRefused (std::string ("Model metadata: '") + key + "' of " + number_text (*value) + " is outside ["
                                    + number_text (min_value) + ", " + number_text (max_value) + "]",
                                { .reason = ModelRefused::Reason::level_outside_range,
                                  .key = key,
                                  .value = *value,
                                  .lowest = min_value,
                                  .highest = max_value });
        return value;
    };
    MetadataLevels levels;
    levels.loudness = read ("loudness", limits::kMinLoudnessDb, limits::kMaxLoudnessDb);
    levels.input_level = read ("input_level_dbu", limits::kMinLevelDbu, limits::kMaxLevelDbu);
    levels.output_level = read ("output_level_dbu", limits::kMinLevelDbu, limits::kMaxLevelDbu);
    return levels;
}

void read_model_data (const nlohmann::json& model, ModelData& out) { read_document (model, nullptr, out); }

namespace
{
// parsed_weights: the document's "weights", converted while it was parsed (and absent
// from it), or null to read them from the document.
void read_document (const nlohmann::json& model, const std::vector<float>* parsed_weights, ModelData& out)
{
    require_object (model);

    // 1. The version decides before anything else is read.
    const nlohmann::json& version = required_key (model, "version");
    const auto version_text = version.get<std::string>();
    check_config_version (version_text);

    // Copying a JSON value recurses once per level: bound the depth before any copy.
    check_json_depth (model);

    nlohmann::json config = required_key (model, "config");
    std::vector<float> weights = parsed_weights != nullptr ? *parsed_weights : read_weights (model);
    auto architecture = required_key (model, "architecture").get<std::string>();
    const auto metadata = model.find ("metadata");
    const double expected_sample_rate = read_expected_sample_rate (model);

    out.version = version_text;
    out.architecture = std::move (architecture);
    out.config = std::move (config);
    out.metadata = metadata == model.end() ? nlohmann::json() : *metadata;
    out.weights = std::move (weights);
    out.expected_sample_rate = expected_sample_rate;
}
} // namespace

std::unique_ptr<DSP> create_dsp_from_model_data (ModelData& data)
{
    check_config_version (data.version);

    // Refused before anything is built: the processor turns these into gains.
    const MetadataLevels levels = read_metadata_levels (data.metadata);

    // The whole document is weighed before any of it is built: nested documents are built
    // one by one inside their parents, each within the per-model limits, so only here can
    // the sum be refused before it is allocated.
    if (NestingLevel::Depth() <= 1)
        check_model_estimate (estimate_or_unknown ([&data] { return estimate_model (data.architecture, data.config, data.expected_sample_rate); }));

    auto dsp = create_model_config (data.architecture, data.config, data.expected_sample_rate)
                   ->Create (std::move (data.weights), data.expected_sample_rate);
    data.weights.clear(); // moved-from: make "left empty" hold whatever the library did
    if (dsp == nullptr)
        throw std::runtime_error ("create_dsp: architecture built no model");

    check_prewarm_sample_count (dsp->PrewarmSampleCount());
    check_model_work (dsp->WorkPerSample(), dsp->PrewarmSampleCount());

    if (levels.loudness)
        dsp->SetLoudness (*levels.loudness);
    if (levels.input_level)
        dsp->SetInputLevel (*levels.input_level);
    if (levels.output_level)
        dsp->SetOutputLevel (*levels.output_level);
    return dsp;
}

std::unique_ptr<DSP> create_dsp (const nlohmann::json& model, std::optional<bool> prewarm)
{
    const NestingLevel nesting;
    ModelData data;
    return build (model, nullptr, data, prewarm, false);
}

std::unique_ptr<DSP> create_dsp (const nlohmann::json& model, ModelData& out_data, std::optional<bool> prewarm)
{
    const NestingLevel nesting;
    return build (model, nullptr, out_data, prewarm, true);
}

std::unique_ptr<DSP> create_dsp (const ParsedModel& model, ModelData& out_data, std::optional<bool> prewarm)
{
    const NestingLevel nesting;
    return build (model.document, model.weights ? &*model.weights : nullptr, out_data, prewarm, true);
}
} // namespace nam
