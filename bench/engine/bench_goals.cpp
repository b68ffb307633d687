// The engine's speed goals at 48 kHz and 64-frame blocks, one row per model, each with its
// goal, in every kernel build the processor runs (the widest is what a user gets), beside
// the multiply-add peak of each build measured in the same run. scripts/bench_engine.sh
// builds the shipped configuration and runs these rows.
//
// Counters:
//   rtf         processing time over audio time, one thread (0.02 is 2 % of a core);
//   goal        the largest rtf the row aims at;
//   efficiency  WaveNet multiply-adds per second over the FmaPeak of the build in use
//               (goal: 0.50 for 16/8, 0.35 for 12/6 and 8/4).

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../support/ModelDocuments.h"
#include "../support/WaveNetDocuments.h"
#include "nam/block_product.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace
{
using nam::kernels::KernelSet;

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 64;

//==============================================================================
// Multiply-add peak of each build: twelve independent chains of v = v * m + a, enough to
// fill both multiply-add units through their latency. The portable build has no fused
// instruction, so there a multiply-add is a multiplication and an addition.
#if defined(__GNUC__) && defined(__x86_64__)
typedef float V4 __attribute__ ((vector_size (16)));
typedef float V8 __attribute__ ((vector_size (32)));
typedef float V16 __attribute__ ((vector_size (64)));

template <typename V>
[[gnu::always_inline]] inline double multiply_adds (long iterations)
{
    V acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = V {} + (1.0f + 0.001f * static_cast<float> (i));
    const V m = V {} + 0.99999f;
    const V a = V {} + 0.00001f;
    for (long it = 0; it < iterations; ++it)
        for (auto& v : acc)
            v = v * m + a;
    float sink = 0.0f;
    for (auto& v : acc)
        sink += v[0];
    benchmark::DoNotOptimize (sink);
    return static_cast<double> (iterations) * 12.0 * static_cast<double> (sizeof (V) / sizeof (float));
}

double multiply_adds_portable (long iterations) { return multiply_adds<V4> (iterations); }

[[gnu::target ("avx2,fma"), gnu::optimize ("fp-contract=fast")]] double multiply_adds_avx2 (long iterations)
{
    return multiply_adds<V8> (iterations);
}

[[gnu::target ("avx512f,avx512vl,avx2,fma"), gnu::optimize ("fp-contract=fast")]] double multiply_adds_avx512 (long iterations)
{
    return multiply_adds<V16> (iterations);
}

double multiply_adds_with (KernelSet kernels, long iterations)
{
    switch (kernels)
    {
        case KernelSet::avx512: return multiply_adds_avx512 (iterations);
        case KernelSet::avx2: return multiply_adds_avx2 (iterations);
        case KernelSet::portable: break;
    }
    return multiply_adds_portable (iterations);
}
#else
double multiply_adds_with (KernelSet, long iterations)
{
    float v = 1.0f;
    for (long it = 0; it < iterations; ++it)
        v = v * 0.99999f + 0.00001f;
    benchmark::DoNotOptimize (v);
    return static_cast<double> (iterations);
}
#endif

// Best of a few runs, so that a busy moment does not lower the peak.
double peak_rate (KernelSet kernels)
{
    static double rates[3] = {};
    double& rate = rates[static_cast<int> (kernels)];
    if (rate > 0.0)
        return rate;
    for (int run = 0; run < 16; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        const double done = multiply_adds_with (kernels, 1 << 18);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        rate = std::max (rate, done / elapsed.count());
    }
    return rate;
}

bool runs (benchmark::State& state, KernelSet kernels)
{
    if (kernels <= nam::kernels::widest_available())
        return true;
    state.SkipWithError ("this processor does not run these kernels");
    return false;
}

void FmaPeak (benchmark::State& state, KernelSet kernels)
{
    if (! runs (state, kernels))
        return;
    double done = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        done += multiply_adds_with (kernels, 1 << 16);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["GMAC/s"] = done / elapsed.count() * 1e-9;
}

//==============================================================================
void Model (benchmark::State& state, const nlohmann::json& document, KernelSet kernels, double goal, long long macs)
{
    if (! runs (state, kernels))
        return;
    nam::kernels::set_widest_allowed (kernels);
    auto model = nam::create_dsp (document, false);
    model->Reset (kSampleRate, kBlock);
    model->Prewarm();
    nam::kernels::set_widest_allowed (KernelSet::avx512);

    std::vector<float> input (kBlock), output (kBlock);
    for (int i = 0; i < kBlock; ++i)
        input[static_cast<std::size_t> (i)] = 0.3f * static_cast<float> ((i * 7919) % 101 - 50) / 50.0f;
    float* in = input.data();
    float* out = output.data();

    const double peak = peak_rate (kernels);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        model->Process (&in, &out, kBlock);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double frames = static_cast<double> (state.iterations()) * kBlock;
    state.counters["rtf"] = elapsed.count() / (frames / kSampleRate);
    state.counters["goal"] = goal;
    if (macs > 0)
        state.counters["efficiency"] = static_cast<double> (macs) * frames / elapsed.count() / peak;
}

const bool registered = [] {
    const KernelSet builds[] = { KernelSet::avx512, KernelSet::avx2, KernelSet::portable };
    for (KernelSet kernels : builds)
        benchmark::RegisterBenchmark ((std::string ("FmaPeak/") + name_of (kernels)).c_str(), FmaPeak, kernels)
            ->Unit (benchmark::kMicrosecond);

    struct Row
    {
        const char* name;
        nlohmann::json document;
        double goal;
        long long macs;
    };
    const auto& shapes = vantor::bench::commonShapes();
    const std::vector<Row> rows = {
        { "Goal/WaveNet/16-8", vantor::bench::documentOf (shapes[0], 1), 0.020, vantor::bench::costOf (shapes[0]).macs },
        { "Goal/WaveNet/12-6", vantor::bench::documentOf (shapes[1], 1), 0.014, vantor::bench::costOf (shapes[1]).macs },
        { "Goal/WaveNet/8-4", vantor::bench::documentOf (shapes[2], 1), 0.007, vantor::bench::costOf (shapes[2]).macs },
        { "Goal/ConvNet/16x20", vantor::bench::convnet_document(), 0.025, 0 },
    };
    for (const auto& row : rows)
        for (KernelSet kernels : builds)
            benchmark::RegisterBenchmark ((std::string (row.name) + "/" + name_of (kernels)).c_str(), Model, row.document,
                                          kernels, row.goal, row.macs)
                ->Unit (benchmark::kMicrosecond);

    // The LSTM picks its own fixed-shape step by processor; one row each.
    const KernelSet widest = nam::kernels::widest_available();
    benchmark::RegisterBenchmark ("Goal/LSTM/1x32", Model, vantor::bench::lstm_document (32, 1), widest, 0.005, 0LL)
        ->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("Goal/LSTM/1x16", Model, vantor::bench::lstm_document (16, 1), widest, 0.0030, 0LL)
        ->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace
