#include "VtrCapture.h"

#include "FileLimits.h"
#include "ModelFile.h"
#include "ModelRefusals.h"
#include "NamModelHost.h"

#include "nam/get_dsp.h"
#include "nam/json_read.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

const std::array<std::string_view, 42> vtrConfigKeys {
    "layers", "head", "head_scale", "in_channels", "input_size", "condition_size", "channels", "bottleneck",
    "dilations", "kernel_size", "kernel_sizes", "activation", "secondary_activation", "gated", "gating_mode",
    "groups_input", "groups_input_mixin", "head_size", "head_bias", "head_dilation", "out_channels", "bias",
    "layer1x1", "head1x1", "active", "groups", "shift", "conv_pre_film", "conv_post_film",
    "input_mixin_pre_film", "input_mixin_post_film", "activation_pre_film", "activation_post_film",
    "layer1x1_post_film", "head1x1_post_film", "type", "negative_slope", "negative_slopes", "min_val",
    "max_val", "min_slope", "max_slope"
};

namespace
{
using namespace vantor::limits;

[[noreturn]] void throwNotCompatible()
{
    throw std::runtime_error ("This file is not compatible with VTR. Try another NAM file.");
}

/** "channels" read as an int the way the WaveNet reader reads it (a float truncated toward
    zero), but range-checked before the conversion so a huge float is never converted.
    Returns 0 for anything outside 1..vtrMaxChannels. Non-numbers raise the JSON type error. */
int readChannels (const nlohmann::json& layerArray)
{
    const double value = nam::read_number (layerArray.at ("channels"));
    if (! (value >= 1.0 && value < vtrMaxChannels + 1.0))
        return 0;
    return static_cast<int> (value);
}

/** A dilation must be written as an integer; a floating number such as 2.0 is refused. */
bool isValidDilation (const nlohmann::json& entry)
{
    if (entry.is_number_unsigned())
    {
        const auto value = entry.get<std::uint64_t>();
        return value >= 1 && value <= static_cast<std::uint64_t> (vtrMaxDilation);
    }
    if (entry.is_number_integer())
    {
        const auto value = entry.get<std::int64_t>();
        return value >= 1 && value <= vtrMaxDilation;
    }
    return false;
}

double readSampleRate (const nlohmann::json& model)
{
    const auto found = model.find ("sample_rate");
    return found == model.end() ? 0.0 : nam::read_number (*found);
}
} // namespace

void validateVtrModel (const nlohmann::json& model)
{
    if (! model.is_object())
        throwNotCompatible();

    const auto weights = model.find ("weights");
    if (weights == model.end() || ! weights->is_array() || weights->empty() || weights->size() > vtrMaxWeights)
        throwNotCompatible();

    for (const auto& weight : *weights)
    {
        // Integers are always finite; only floats can carry an infinity or NaN, and the
        // parser never makes those, but a model built in code could.
        if (! weight.is_number() || (weight.is_number_float() && ! std::isfinite (weight.get<double>())))
            throwNotCompatible();
    }

    if (model.value ("architecture", std::string()) != "WaveNet")
        throwNotCompatible();

    const auto& layers = model.at ("config").at ("layers");
    if (! layers.is_array() || layers.empty() || layers.size() > vtrMaxLayerArrays)
        throwNotCompatible();

    std::int64_t dilationSum = 0;
    for (const auto& layerArray : layers)
    {
        const int channels = readChannels (layerArray);
        const auto& dilations = layerArray.at ("dilations");

        if (channels == 0 || ! dilations.is_array() || dilations.empty() || dilations.size() > vtrMaxDilationsPerArray)
            throwNotCompatible();

        for (const auto& dilation : dilations)
        {
            if (! isValidDilation (dilation))
                throwNotCompatible();
            dilationSum += dilation.get<std::int64_t>();
        }
    }

    if (dilationSum > vtrMaxDilationSum)
        throwNotCompatible();

    const double sampleRate = readSampleRate (model);
    if (! (std::isfinite (sampleRate) && sampleRate >= vtrMinSampleRate && sampleRate <= vtrMaxSampleRate))
        throw std::runtime_error ("The capture needs a valid sample rate between 8 and 192 kHz.");
}

nlohmann::json sanitiseCapture (const nlohmann::json& model)
{
    validateVtrModel (model);

    const auto& config = model.at ("config");
    const auto& layers = config.at ("layers");

    // The blend plays captures side by side with one fixed cost per shape, so only the two
    // shapes it was tuned for are taken.
    const bool smallShape = layers.size() == 1 && readChannels (layers[0]) == 3;
    const bool largeShape = layers.size() == 2 && readChannels (layers[0]) == 12 && readChannels (layers[1]) == 6;
    if (! smallShape && ! largeShape)
        throwNotCompatible();

    if (const auto condition = config.find ("condition_dsp"); condition != config.end() && ! condition->is_null())
        throwNotCompatible();

    for (const auto& layerArray : layers)
        if (const auto slimmable = layerArray.find ("slimmable"); slimmable != layerArray.end() && ! slimmable->is_null())
            throwNotCompatible();

    nlohmann::json result = nlohmann::json::object();
    result["version"] = model.at ("version");
    result["architecture"] = "WaveNet";
    result["sample_rate"] = model.at ("sample_rate");
    result["config"] = copyWhitelistedConfig (config);
    result["weights"] = model.at ("weights");
    return result;
}

nlohmann::json copyWhitelistedConfig (const nlohmann::json& value)
{
    if (value.is_array())
    {
        auto copy = nlohmann::json::array();
        for (const auto& element : value)
            copy.push_back (copyWhitelistedConfig (element));
        return copy;
    }

    if (value.is_object())
    {
        auto copy = nlohmann::json::object();
        for (const auto key : vtrConfigKeys)
        {
            const std::string name (key);
            if (const auto found = value.find (name); found != value.end())
                copy[name] = copyWhitelistedConfig (*found);
        }
        return copy;
    }

    return value;
}

namespace
{
/** The submodel a size-selectable container plays at its smallest size: the entry with
    the smallest finite "max_value" (the first of equals), with the container's "version"
    and "sample_rate" filled in where the submodel lacks them. */
nlohmann::json smallestSubmodel (const nlohmann::json& container)
{
    const auto& submodels = container.at ("config").at ("submodels");
    if (! submodels.is_array() || submodels.empty())
        throw std::runtime_error ("Capture has no usable model.");

    const nlohmann::json* chosen = nullptr;
    double smallest = 0.0;
    for (const auto& entry : submodels)
    {
        const double maxValue = nam::read_number (entry.at ("max_value"));
        if (std::isfinite (maxValue) && (chosen == nullptr || maxValue < smallest))
        {
            chosen = &entry;
            smallest = maxValue;
        }
    }
    if (chosen == nullptr)
        throw std::runtime_error ("Capture has no usable model.");

    auto model = chosen->at ("model");
    for (const char* key : { "version", "sample_rate" })
        if (! model.contains (key) && container.contains (key))
            model[key] = container.at (key);
    return model;
}

nlohmann::json loadCapture (const juce::File& file)
{
    auto document = vantor::parseJson (readModelFile (file));
    const juce::ErasedScopeGuard release { [&] { vantor::releaseJson (document); } };

    for (int descent = 0;; ++descent)
    {
        // A VTR amp plays no level from a capture's metadata (the stored capture keeps none),
        // but a level no real capture states marks the file as damaged or crafted, and the
        // NAM engine refuses it: so is it here, in the NAM engine's sentence, at every level.
        try
        {
            nam::read_metadata_levels (nam::member_or_null (document, "metadata"));
        }
        catch (const nam::ModelRefused& refused)
        {
            throw std::runtime_error (file.getFileName().toStdString() + ": " + describeRefusal (refused));
        }

        const auto architecture = document.value ("architecture", std::string());
        if (architecture != "SlimmableContainer")
        {
            if (architecture != "WaveNet")
                throw std::runtime_error ("This capture is not supported in VTR mode. Use NAM mode for this file.");
            break;
        }
        if (descent > vtrMaxContainerDescent)
            throw std::runtime_error ("Unsupported nested capture.");
        document = smallestSubmodel (document);
    }

    auto sanitised = sanitiseCapture (document);
    vantor::releaseJson (document); // the original may be large; only the sanitised copy goes on

    // Build it once, at its own rate (so without a rate island), exactly as the VTR engine
    // will: a capture that passes every rule but does not load is refused here, not when
    // the user has already saved it into a bundle.
    std::string error;
    const auto host = createModelHost (sanitised, file.getFileNameWithoutExtension().toStdString(),
                                       sanitised.at ("sample_rate").get<double>(), 256, 0.0, error);
    if (host == nullptr)
        throw std::runtime_error ("This NAM file is not compatible with VTR. Try another file or use NAM mode.");

    return sanitised;
}
} // namespace

nlohmann::json loadCaptureForVtr (const juce::File& file)
{
    try
    {
        return loadCapture (file);
    }
    catch (const nlohmann::json::exception&)
    {
        throw std::runtime_error ("This NAM file is damaged or is not compatible with VTR.");
    }
}
