// A slimmable WaveNet file loaded with a slim value plays the reduced network: the host's
// warm-up installs the size it chose.

#include <gtest/gtest.h>

#include "NamModelHost.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet_config.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;

// One array of 8 channels that also runs at 2 and 4.
json slimmableConfig (int channels, bool slimmable)
{
    // Bottleneck equals channels, so slicing channels shrinks the whole array; the same layer
    // built with 4 channels and no slimmable block describes the reduced network exactly.
    json layer = { { "input_size", 1 },          { "condition_size", 1 },          { "channels", channels },
                   { "bottleneck", channels },   { "kernel_size", 2 },             { "dilations", { 1, 2 } },
                   { "activation", "Tanh" },     { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } } };
    if (slimmable)
        layer["slimmable"] = { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", { 2, 4, 8 } } } } };
    return { { "layers", { layer } }, { "head_scale", 1.0 } };
}

json documentOf (const json& config, const std::vector<float>& weights)
{
    // Wraps a config and flat weights into a loadable WaveNet document at 48 kHz.
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 48000.0 }, { "config", config }, { "weights", weights } };
}

// Plays in blocks of 256, matching the block size passed to loadNamFile; the input must be a
// multiple of 256 long (4096 = 16 blocks).
std::vector<float> play (NamModelHost& host, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    for (std::size_t done = 0; done < input.size(); done += 256)
        host.process (input.data() + done, output.data() + done, 256);
    return output;
}

TEST (NamModelHostSlim, LoadNamFileWithSlimHalfPlaysTheReducedWaveNet)
{
    // A fixed seed makes the weights the same on every run.
    std::mt19937 random (4);
    std::vector<float> weights (450);
    for (auto& w : weights)
        w = std::normal_distribution<float> (0.0f, 0.3f) (random);

    // Slim 0.5 picks the middle entry of the three, 4 channels.
    const json full = slimmableConfig (8, true);
    const auto params = nam::wavenet::parse_wavenet_config (full, 48000.0).layer_array_params;
    // slice_weights keeps only the weights that belong to a 4-channel network, so the reduced file
    // holds exactly what the slimmed host should play.
    const json reduced = documentOf (slimmableConfig (4, false), nam::slimmable_wavenet::slice_weights (params, weights, { 4 }));

    const auto folder = std::filesystem::temp_directory_path() / ("vantor2-slim-" + std::to_string (random()));
    std::filesystem::create_directories (folder);
    const auto write = [&] (const char* name, const json& doc) {
        std::ofstream (folder / name) << doc.dump();
        return juce::File ((folder / name).string());
    };
    const auto fullPath = write ("full.nam", documentOf (full, weights));
    const auto reducedPath = write ("reduced.nam", reduced);

    std::string error;
    // The same full file is loaded twice, at slim 0.5 and at 1.0, and the reduced file at 1.0
    // serves as the reference.
    auto slim = loadNamFile (fullPath, 48000.0, 256, 0.5, error);
    ASSERT_NE (slim, nullptr) << error;
    EXPECT_TRUE (slim->isSlimmable());
    auto direct = loadNamFile (reducedPath, 48000.0, 256, 1.0, error);
    ASSERT_NE (direct, nullptr) << error;
    auto whole = loadNamFile (fullPath, 48000.0, 256, 1.0, error);
    ASSERT_NE (whole, nullptr) << error;
    // The files are removed before playing, so all three hosts play from what they loaded.
    std::filesystem::remove_all (folder);

    std::vector<float> input (4096);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.4f * std::sin (0.03f * static_cast<float> (i));

    const auto slimOutput = play (*slim, input);
    // Slim output must equal the reduced network's sample for sample, and differ from the full
    // network's, which shows the slim value took effect.
    EXPECT_EQ (slimOutput, play (*direct, input));
    EXPECT_NE (slimOutput, play (*whole, input));
}
} // namespace
