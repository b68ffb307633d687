// Speed of the LSTM, Linear and ConvNet architectures at 48 kHz, with random weights.
//
// Counter rtf: processing time over audio time on one thread (0.01 is 1 % of a core).
// Pairs run side by side so that their ratio holds on any machine: Linear/direct and
// Linear/fft run the same 48,000-tap filter, LSTM/NxH and LSTM/NxH/general the same
// model through the fixed-shape path (with its AVX2 gate product where the processor has
// one), the same path held to SSE (/sse) and the general layers (/general).

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/lstm.h"

namespace
{
constexpr double kSampleRate = 48000.0;

std::vector<float> random_weights (std::size_t count, float scale, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> weight (0.0f, scale);
    std::vector<float> weights (count);
    for (auto& w : weights)
        w = weight (random);
    return weights;
}

nlohmann::json document (const char* architecture, nlohmann::json config, std::vector<float> weights)
{
    return { { "version", "0.5.4" },
             { "architecture", architecture },
             { "sample_rate", kSampleRate },
             { "config", std::move (config) },
             { "weights", std::move (weights) } };
}

nlohmann::json lstm_document (int hidden_size, int num_layers)
{
    const auto count = nam::lstm::LSTM::RequiredWeightCount (num_layers, 1, hidden_size, 1);
    return document ("LSTM", { { "num_layers", num_layers }, { "input_size", 1 }, { "hidden_size", hidden_size } },
                     random_weights (static_cast<std::size_t> (count), 1.0f / std::sqrt (float (hidden_size)), 1));
}

nlohmann::json linear_document (int taps, const char* implementation)
{
    auto weights = random_weights (static_cast<std::size_t> (taps), 0.01f, 2);
    return document ("Linear", { { "receptive_field", taps }, { "bias", false }, { "implementation", implementation } },
                     std::move (weights));
}

// A common ConvNet shape: 16 channels, two runs of dilations 1 to 512, batch normalisation.
nlohmann::json convnet_document()
{
    std::vector<int> dilations;
    for (int run = 0; run < 2; ++run)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back (d);
    const int channels = 16;
    std::size_t count = 0;
    for (std::size_t i = 0; i < dilations.size(); ++i)
        count += static_cast<std::size_t> (channels * (i == 0 ? 1 : channels) * 2 + 4 * channels + 1);
    count += static_cast<std::size_t> (channels + 1);
    auto weights = random_weights (count, 0.2f, 3);
    return document ("ConvNet",
                     { { "channels", channels }, { "dilations", dilations }, { "batchnorm", true }, { "activation", "Tanh" } },
                     std::move (weights));
}

enum class LstmPath
{
    fixed,
    fixed_sse,
    general
};

void run (benchmark::State& state, const nlohmann::json& doc, LstmPath path = LstmPath::fixed)
{
    const int block = static_cast<int> (state.range (0));
    nam::lstm::set_wide_kernels_enabled (path != LstmPath::fixed_sse);
    auto model = nam::create_dsp (doc, false);
    nam::lstm::set_wide_kernels_enabled (true);
    const bool general_lstm = path == LstmPath::general;
    if (general_lstm)
        dynamic_cast<nam::lstm::LSTM&> (*model).UseGeneralPath();
    model->Reset (kSampleRate, block);
    model->Prewarm();

    std::mt19937 random (4);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> input (static_cast<std::size_t> (block));
    std::vector<float> output (static_cast<std::size_t> (block));
    for (auto& x : input)
        x = noise (random);
    float* in = input.data();
    float* out = output.data();

    for (auto _ : state)
    {
        model->Process (&in, &out, block);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    state.counters["rtf"] = benchmark::Counter (block / kSampleRate,
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void add (const std::string& name, nlohmann::json doc, std::initializer_list<int> blocks, LstmPath path = LstmPath::fixed)
{
    auto* b = benchmark::RegisterBenchmark (name.c_str(), [doc, path] (benchmark::State& state) { run (state, doc, path); });
    b->ArgName ("block")->Unit (benchmark::kMicrosecond);
    for (int block : blocks)
        b->Arg (block);
}

const bool registered = [] {
    add ("LSTM/1x16", lstm_document (16, 1), { 64, 512 });
    add ("LSTM/1x16/sse", lstm_document (16, 1), { 64 }, LstmPath::fixed_sse);
    add ("LSTM/1x16/general", lstm_document (16, 1), { 64 }, LstmPath::general);
    add ("LSTM/1x32", lstm_document (32, 1), { 64, 512 });
    add ("LSTM/1x32/sse", lstm_document (32, 1), { 64 }, LstmPath::fixed_sse);
    add ("LSTM/1x32/general", lstm_document (32, 1), { 64 }, LstmPath::general);
    add ("LSTM/2x16", lstm_document (16, 2), { 64 });
    add ("Linear/48000/fft", linear_document (48000, "auto"), { 1, 64, 512 });
    add ("Linear/48000/direct", linear_document (48000, "direct"), { 64 });
    add ("Linear/1024/direct", linear_document (1024, "auto"), { 64 });
    add ("ConvNet/16x20", convnet_document(), { 64, 512 });
    return true;
}();
} // namespace
