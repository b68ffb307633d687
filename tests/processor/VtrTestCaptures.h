#pragma once

// Tiny WaveNet captures of the two shapes a VTR amp accepts, written by the tests, and a
// scratch folder for the files they write.

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantor::test
{
enum class CaptureShape
{
    small, // one layer array of 3 channels
    large  // two layer arrays of 12 and then 6 channels
};

inline nlohmann::json layerArray (int inputSize, int channels, int headSize, std::vector<int> dilations, bool headBias)
{
    return { { "input_size", inputSize }, { "condition_size", 1 }, { "channels", channels },
             { "head_size", headSize },   { "kernel_size", 3 },    { "dilations", dilations },
             { "activation", "Tanh" },    { "gated", false },      { "head_bias", headBias } };
}

/** Weights a non-gated WaveNet of these layer arrays reads: per array the input 1x1, per
    layer the dilated convolution with bias, the condition mix-in and the 1x1 with bias,
    then the head 1x1; and the head scale at the end. */
inline std::size_t waveNetWeightCount (const nlohmann::json& config)
{
    std::size_t count = 1;
    for (const auto& array : config.at ("layers"))
    {
        const std::size_t in = array.at ("input_size"), ch = array.at ("channels"), head = array.at ("head_size");
        const std::size_t kernel = array.at ("kernel_size"), condition = array.at ("condition_size");
        const std::size_t layers = array.at ("dilations").size();
        count += in * ch + layers * (kernel * ch * ch + ch + condition * ch + ch * ch + ch) + ch * head;
        if (array.at ("head_bias").get<bool>())
            count += head;
    }
    return count;
}

/** A complete, loadable capture; `seed` varies the weights so captures differ. */
inline nlohmann::json tinyCapture (CaptureShape shape, double sampleRate = 48000.0, int seed = 0)
{
    nlohmann::json config;
    if (shape == CaptureShape::small)
        // A braced list of one JSON value is that value under clang, not an array of it.
        config["layers"] = nlohmann::json::array ({ layerArray (1, 3, 1, { 1, 2 }, true) });
    else
        config["layers"] = nlohmann::json::array ({ layerArray (1, 12, 6, { 1, 2 }, false), layerArray (12, 6, 1, { 1, 4 }, true) });
    config["head"] = nullptr;
    config["head_scale"] = 0.02;

    std::vector<double> weights (waveNetWeightCount (config));
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.01 * static_cast<double> (static_cast<int> ((i * 37 + static_cast<std::size_t> (seed) * 11) % 17) - 8);

    return { { "version", "0.5.4" },     { "architecture", "WaveNet" }, { "config", config },
             { "sample_rate", sampleRate }, { "weights", weights },     { "metadata", { { "name", "tiny" } } } };
}

/** A folder of its own under the system's temporary folder, deleted with its contents. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor2-vtr-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File write (const juce::String& name, const std::string& bytes) const
    {
        auto f = file (name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }

    juce::File writeJson (const juce::String& name, const nlohmann::json& document) const
    {
        return write (name, document.dump());
    }

    const juce::File folder;
};
} // namespace vantor::test
