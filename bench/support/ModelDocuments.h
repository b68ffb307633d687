/*
 * Builds benchmark model documents for LSTM, Linear and ConvNet networks as JSON, with normally
 * distributed random weights. Each builder works out how many weights its configuration needs,
 * draws exactly that many, and passes the config and weights to document(), which adds the shared
 * top-level fields. Each builder uses its own fixed seed, so repeated calls in one build return
 * identical documents.
 */
#pragma once

// LSTM, Linear and ConvNet documents of common shapes with random weights, for benchmarks.

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/lstm.h"

namespace vantor::bench
{
inline std::vector<float> random_weights (std::size_t count, float scale, unsigned seed)
{
    // A seeded generator makes the output repeatable: the same count, scale and seed give the same
    // weights.
    std::mt19937 random (seed);
    std::normal_distribution<float> weight (0.0f, scale);
    std::vector<float> weights (count);
    for (auto& w : weights)
        w = weight (random);
    return weights;
}

// The config and weights are moved into the result; sample_rate is fixed here, unlike the WaveNet
// builder, which takes it as an argument.
inline nlohmann::json document (const char* architecture, nlohmann::json config, std::vector<float> weights)
{
    return { { "version", "0.5.4" },
             { "architecture", architecture },
             { "sample_rate", 48000.0 },
             { "config", std::move (config) },
             { "weights", std::move (weights) } };
}

inline nlohmann::json lstm_document (int hidden_size, int num_layers)
{
    // The count comes from the LSTM code itself, so the weight vector always matches what the
    // model expects for this layer count and hidden size.
    const auto count = nam::lstm::LSTM::RequiredWeightCount (num_layers, 1, hidden_size, 1);
    // The spread shrinks with width, e.g. hidden_size 16 gives a standard deviation of 1/4 = 0.25.
    return document ("LSTM", { { "num_layers", num_layers }, { "input_size", 1 }, { "hidden_size", hidden_size } },
                     random_weights (static_cast<std::size_t> (count), 1.0f / std::sqrt (float (hidden_size)), 1));
}

inline nlohmann::json linear_document (int taps, const char* implementation)
{
    // No bias, so the weight count equals the tap count.
    auto weights = random_weights (static_cast<std::size_t> (taps), 0.01f, 2);
    return document ("Linear", { { "receptive_field", taps }, { "bias", false }, { "implementation", implementation } },
                     std::move (weights));
}

// A common ConvNet shape: 16 channels, two runs of dilations 1 to 512, batch normalisation.
inline nlohmann::json convnet_document()
{
    // Two runs of doublings from 1 to 512 give 10 dilations each, 20 in all.
    std::vector<int> dilations;
    for (int run = 0; run < 2; ++run)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back (d);
    const int channels = 16;
    std::size_t count = 0;
    for (std::size_t i = 0; i < dilations.size(); ++i)
        count += static_cast<std::size_t> (channels * (i == 0 ? 1 : channels) * 2 + 4 * channels + 1);
    // The final 17 weights bring the total to 97 + 19*577 + 17 = 11077.
    count += static_cast<std::size_t> (channels + 1);
    auto weights = random_weights (count, 0.2f, 3);
    return document ("ConvNet",
                     { { "channels", channels }, { "dilations", dilations }, { "batchnorm", true }, { "activation", "Tanh" } },
                     std::move (weights));
}
} // namespace vantor::bench
