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

#include "../support/WaveNetDocuments.h"
#include "nam/block_product.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace
{
// Used both to build and reset the model and to turn frame counts into audio seconds for rtf.
constexpr double kSampleRate = 48000.0;

using vantor::bench::WaveNetShape;

// Multiply-adds per second of one large product, best of a few runs.
double measure_gemm_rate()
{
    // The rate is n^3 multiply-adds over the seconds taken: 768^3 is about 453 million, so a 20 ms
    // product gives about 22.6 G/s; keeping the highest of 8 runs means an interrupted run cannot
    // pull the reference down.
    constexpr int n = 768;
    const Eigen::MatrixXf a = Eigen::MatrixXf::Random (n, n);
    const Eigen::MatrixXf b = Eigen::MatrixXf::Random (n, n);
    Eigen::MatrixXf c (n, n);
    double best = 0.0;
    for (int run = 0; run < 8; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        c.noalias() = a * b;
        // Keeps the product from being dropped as unused.
        benchmark::DoNotOptimize (c.data());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max (best, static_cast<double> (n) * n * n / elapsed.count());
    }
    return best;
}

double gemm_rate()
{
    // Function-local static: measured once, on the first WaveNet benchmark that runs, and shared
    // by all later ones as the efficiency denominator.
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
    // Measured across the whole loop rather than per run as in measure_gemm_rate, so this counter
    // includes the benchmark's own loop overhead.
    state.counters["GMAC/s"] = static_cast<double> (n) * n * n * static_cast<double> (state.iterations()) / elapsed.count() * 1e-9;
}

void WaveNet (benchmark::State& state, const WaveNetShape& shape, nam::kernels::KernelSet kernels)
{
    // Skips kernel sets the processor cannot execute, judged by KernelSet's ordering.
    if (kernels > nam::kernels::widest_available())
        return state.SkipWithError ("this processor does not run these kernels");
    const int block = static_cast<int> (state.range (0));
    // The cap must be in force while the model is created, reset and prewarmed; it is set back to
    // avx512 afterwards so it does not carry into the next model built.
    nam::kernels::set_widest_allowed (kernels);
    auto model = nam::create_dsp (vantor::bench::documentOf (shape, 1, kSampleRate), false);
    model->Reset (kSampleRate, block);
    model->Prewarm();
    nam::kernels::set_widest_allowed (nam::kernels::KernelSet::avx512);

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
        // Process takes an array of channel pointers; one channel here.
        model->Process (&in, &out, block);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    // Each iteration is one block, so audio time is iterations times block over 48000.
    const double blocks = static_cast<double> (state.iterations());
    // Multiply-adds per frame from the shape's cost, times frames processed, over elapsed seconds.
    const double macs_per_second = static_cast<double> (vantor::bench::costOf (shape).macs) * block * blocks / elapsed.count();
    // For example 10000 blocks of 64 frames are 13.3 s of audio; if they took 0.53 s, rtf is 0.04.
    state.counters["rtf"] = elapsed.count() / (blocks * block / kSampleRate);
    state.counters["efficiency"] = macs_per_second / gemm;
    state.counters["GMAC/s"] = macs_per_second * 1e-9;
}

// Runs at static initialisation to register benchmarks before main; the bool itself is never read.
const bool registered = [] {
    benchmark::RegisterBenchmark ("EigenGemm/768", EigenGemm)->Unit (benchmark::kMillisecond);
    using nam::kernels::KernelSet;
    for (const auto& shape : vantor::bench::commonShapes())
        benchmark::RegisterBenchmark ((std::string ("WaveNet/") + shape.name).c_str(), WaveNet, shape,
                                      nam::kernels::widest_available())
            ->ArgName ("block")
            ->Arg (32)
            ->Arg (64)
            ->Arg (128)
            ->Arg (512)
            ->Unit (benchmark::kMicrosecond);
    // A host block of one frame, in each kernel build.
    for (const auto& shape : vantor::bench::commonShapes())
        for (KernelSet kernels : { KernelSet::avx512, KernelSet::avx2, KernelSet::portable })
            benchmark::RegisterBenchmark ((std::string ("WaveNet/") + shape.name + "/" + name_of (kernels)).c_str(), WaveNet,
                                          shape, kernels)
                ->ArgName ("block")
                ->Arg (1)
                ->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace
