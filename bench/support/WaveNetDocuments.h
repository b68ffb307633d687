/*
 * Describes WaveNet networks as lists of layer arrays, counts each shape's multiply-adds and
 * weights, and builds a JSON document whose weight vector has exactly that many entries.
 * commonShapes holds the named shapes and shapeNamed looks one up. documentOf writes the config
 * from a shape and sizes its random weights with costOf, so the config and the weight count come
 * from the same numbers.
 */
#pragma once

// WaveNet documents of the common capture shapes with random weights, for benchmarks.

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace vantor::bench
{
// One layer array: its input width, its channel count, its head width, whether the head has a
// bias, and one layer per dilation.
struct ArrayShape
{
    int inputSize;
    int channels;
    int headSize;
    bool headBias;
    std::vector<int> dilations;
};

struct WaveNetShape
{
    const char* name;
    std::vector<ArrayShape> arrays;
};

// Powers of two starting at 1, e.g. count 10 gives 1, 2, 4, ..., 512.
inline std::vector<int> octaves (int count)
{
    std::vector<int> d;
    for (int i = 0; i < count; ++i)
        d.push_back (1 << i);
    return d;
}

/** "16/8", "12/6" and "8/4": plain Tanh layers, kernel 3, two arrays. */
inline const std::vector<WaveNetShape>& commonShapes()
{
    // Built once, on the first call; the second array of "12/6" lists its 13 dilations explicitly
    // instead of using octaves.
    static const std::vector<WaveNetShape> all = {
        { "16/8", { { 1, 16, 8, false, octaves (10) }, { 16, 8, 1, true, octaves (10) } } },
        { "12/6", { { 1, 12, 6, false, octaves (7) }, { 12, 6, 1, true, { 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 } } } },
        { "8/4", { { 1, 8, 4, false, octaves (10) }, { 8, 4, 1, true, octaves (10) } } },
    };
    return all;
}

inline const WaveNetShape& shapeNamed (const std::string& name)
{
    for (const auto& s : commonShapes())
        if (name == s.name)
            return s;
    // An unknown name does not fail; it falls back to the first shape, "16/8".
    return commonShapes().front();
}

constexpr int kernelSize = 3;

/** Multiply-adds per frame of the matrix products, and the weight count. */
struct WaveNetCost
{
    long long macs = 0;
    long long weights = 1; // the output scale
};

inline WaveNetCost costOf (const WaveNetShape& shape)
{
    WaveNetCost cost;
    for (const auto& a : shape.arrays)
    {
        const long long c = a.channels;
        const long long layers = (long long) a.dilations.size();
        // Input projection, then per layer a kernel-3 convolution, a c term and a c-by-c product,
        // then the head. For the first array of "16/8": 16 + 10*(768+16+256) + 128 = 10544.
        const long long macs = a.inputSize * c + layers * (c * c * kernelSize + c + c * c) + c * a.headSize;
        cost.macs += macs;
        // Every multiply-add has one weight; each layer adds 2c more, plus the head bias if
        // present. The first array of "16/8" therefore has 10544 + 320 = 10864 weights.
        cost.weights += macs + layers * 2 * c + (a.headBias ? a.headSize : 0);
    }
    return cost;
}

inline nlohmann::json documentOf (const WaveNetShape& shape, unsigned seed, double sampleRate = 48000.0)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const auto& a : shape.arrays)
        layers.push_back ({ { "input_size", a.inputSize },
                            { "condition_size", 1 },
                            { "channels", a.channels },
                            { "head_size", a.headSize },
                            { "head_bias", a.headBias },
                            { "kernel_size", kernelSize },
                            { "dilations", a.dilations },
                            { "activation", "Tanh" },
                            { "gated", false } });

    // The caller picks the seed; the weight count comes from costOf, so it always agrees with the
    // layers written above.
    std::mt19937 random (seed);
    std::normal_distribution<float> weight (0.0f, 0.25f);
    std::vector<float> weights ((size_t) costOf (shape).weights);
    for (auto& w : weights)
        w = weight (random);

    return { { "version", "0.5.4" },
             { "architecture", "WaveNet" },
             { "sample_rate", sampleRate },
             { "config", { { "layers", layers }, { "head", nullptr }, { "head_scale", 0.02 } } },
             { "weights", weights } };
}
} // namespace vantor::bench
