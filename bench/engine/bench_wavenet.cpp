// WaveNet speed on the common capture shapes, with random weights, at 48 kHz.
//
// Counters:
//   rtf         processing time over audio time, one thread (0.04 is 4 % of a core);
//   efficiency  multiply-adds per second achieved, over the rate of a large single-
//               precision Eigen matrix product measured in the same run (EigenGemm).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace
{
constexpr double kSampleRate = 48000.0;

struct ArrayShape
{
    int input_size;
    int channels;
    int head_size;
    bool head_bias;
    std::vector<int> dilations;
};

struct Shape
{
    const char* name;
    std::vector<ArrayShape> arrays;
};

constexpr int kKernel = 3;

std::vector<int> octaves (int count, int first = 1)
{
    std::vector<int> d;
    for (int i = 0; i < count; ++i)
        d.push_back (first << i);
    return d;
}

// The shapes of most captures: plain Tanh layers, kernel 3, two arrays.
const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = {
        { "16/8", { { 1, 16, 8, false, octaves (10) }, { 16, 8, 1, true, octaves (10) } } },
        { "12/6", { { 1, 12, 6, false, octaves (7) }, { 12, 6, 1, true, { 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 } } } },
        { "8/4", { { 1, 8, 4, false, octaves (10) }, { 8, 4, 1, true, octaves (10) } } },
    };
    return all;
}

// Multiply-adds per frame (matrix products only) and weights of one shape.
struct Cost
{
    long long macs = 0;
    long long weights = 1; // the output scale
};

Cost cost_of (const Shape& shape)
{
    Cost cost;
    for (const auto& a : shape.arrays)
    {
        const long long c = a.channels;
        const long long layers = static_cast<long long> (a.dilations.size());
        const long long macs = a.input_size * c + layers * (c * c * kKernel + c + c * c) + c * a.head_size;
        cost.macs += macs;
        cost.weights += macs + layers * 2 * c + (a.head_bias ? a.head_size : 0);
    }
    return cost;
}

nlohmann::json document_of (const Shape& shape, unsigned seed)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const auto& a : shape.arrays)
        layers.push_back ({ { "input_size", a.input_size },
                            { "condition_size", 1 },
                            { "channels", a.channels },
                            { "head_size", a.head_size },
                            { "head_bias", a.head_bias },
                            { "kernel_size", kKernel },
                            { "dilations", a.dilations },
                            { "activation", "Tanh" },
                            { "gated", false } });

    std::mt19937 random (seed);
    std::normal_distribution<float> weight (0.0f, 0.25f);
    std::vector<float> weights (static_cast<std::size_t> (cost_of (shape).weights));
    for (auto& w : weights)
        w = weight (random);

    return { { "version", "0.5.4" },
             { "architecture", "WaveNet" },
             { "sample_rate", kSampleRate },
             { "config", { { "layers", layers }, { "head", nullptr }, { "head_scale", 0.02 } } },
             { "weights", weights } };
}

// Multiply-adds per second of one large product, best of a few runs.
double measure_gemm_rate()
{
    constexpr int n = 768;
    const Eigen::MatrixXf a = Eigen::MatrixXf::Random (n, n);
    const Eigen::MatrixXf b = Eigen::MatrixXf::Random (n, n);
    Eigen::MatrixXf c (n, n);
    double best = 0.0;
    for (int run = 0; run < 8; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        c.noalias() = a * b;
        benchmark::DoNotOptimize (c.data());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max (best, static_cast<double> (n) * n * n / elapsed.count());
    }
    return best;
}

double gemm_rate()
{
    static const double rate = measure_gemm_rate();
    return rate;
}

void EigenGemm (benchmark::State& state)
{
    constexpr int n = 768;
    const Eigen::MatrixXf a = Eigen::MatrixXf::Random (n, n);
    const Eigen::MatrixXf b = Eigen::MatrixXf::Random (n, n);
    Eigen::MatrixXf c (n, n);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        c.noalias() = a * b;
        benchmark::DoNotOptimize (c.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["GMAC/s"] = static_cast<double> (n) * n * n * static_cast<double> (state.iterations()) / elapsed.count() * 1e-9;
}

void WaveNet (benchmark::State& state, const Shape& shape)
{
    const int block = static_cast<int> (state.range (0));
    auto model = nam::create_dsp (document_of (shape, 1), false);
    model->Reset (kSampleRate, block);
    model->Prewarm();

    std::mt19937 random (2);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> input (static_cast<std::size_t> (block));
    std::vector<float> output (static_cast<std::size_t> (block));
    for (auto& x : input)
        x = noise (random);
    float* in = input.data();
    float* out = output.data();

    const double gemm = gemm_rate();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        model->Process (&in, &out, block);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    const double blocks = static_cast<double> (state.iterations());
    const double macs_per_second = static_cast<double> (cost_of (shape).macs) * block * blocks / elapsed.count();
    state.counters["rtf"] = elapsed.count() / (blocks * block / kSampleRate);
    state.counters["efficiency"] = macs_per_second / gemm;
    state.counters["GMAC/s"] = macs_per_second * 1e-9;
}

const bool registered = [] {
    benchmark::RegisterBenchmark ("EigenGemm/768", EigenGemm)->Unit (benchmark::kMillisecond);
    for (const auto& shape : shapes())
        benchmark::RegisterBenchmark ((std::string ("WaveNet/") + shape.name).c_str(), WaveNet, shape)
            ->ArgName ("block")
            ->Arg (32)
            ->Arg (64)
            ->Arg (128)
            ->Arg (512)
            ->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace
