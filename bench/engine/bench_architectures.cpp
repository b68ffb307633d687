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

#include "../support/ModelDocuments.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/kernel_set.h"
#include "nam/lstm.h"

namespace
{
constexpr double kSampleRate = 48000.0;

using vantor::bench::convnet_document;
using vantor::bench::linear_document;
using vantor::bench::lstm_document;

enum class LstmPath
{
    fixed,
    fixed_sse,
    general
};

void run (benchmark::State& state, const nlohmann::json& doc, LstmPath path = LstmPath::fixed)
{
    const int block = static_cast<int> (state.range (0));
    if (path == LstmPath::fixed_sse)
        nam::kernels::set_widest_allowed (nam::kernels::KernelSet::portable);
    auto model = nam::create_dsp (doc, false);
    nam::kernels::set_widest_allowed (nam::kernels::KernelSet::avx512);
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
