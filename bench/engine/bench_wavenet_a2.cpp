// The A2 fast WaveNet beside the general WaveNet on the same document (random weights,
// 48 kHz), for 3 and 8 channels, with each build of the fast path's kernels (AVX-512, AVX2,
// portable SSE2); the model host gets the widest the processor runs.
//
// Counters:
//   rtf          processing time over audio time, one thread (0.02 is 2 % of a core);
//   vs_general   how many times faster than the general WaveNet on the same document and
//                block size, both timed here the same way (best of several runs), so the
//                ratio holds even when the machine is busy.

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "nam/block_product.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_a2.h"
#include "nam/wavenet_config.h"

namespace
{
// Used for building, resetting and the rtf counter of every model here.
constexpr double kSampleRate = 48000.0;
namespace a2 = nam::wavenet::a2_fast;

// One layer array of 23 layers, each with a LeakyReLU of slope 0.01, a 1x1 layer, bottleneck equal
// to channels, and a 16-tap head with bias, scaled by 0.5.
nlohmann::json a2_config (int channels)
{
    nlohmann::json activations = nlohmann::json::array();
    // The 23 here must match the 23 entries of kernels and dilations below.
    for (int i = 0; i < 23; ++i)
        activations.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    const std::vector<int> kernels { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    const std::vector<int> dilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    nlohmann::json layer = { { "input_size", 1 },
                             { "condition_size", 1 },
                             { "channels", channels },
                             { "bottleneck", channels },
                             { "kernel_sizes", kernels },
                             { "dilations", dilations },
                             { "activation", activations },
                             { "layer1x1", { { "active", true }, { "groups", 1 } } },
                             { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    return { { "layers", nlohmann::json::array ({ layer }) }, { "head_scale", 0.5 } };
}

std::vector<float> random_weights (int channels)
{
    // A fixed seed gives the same weights on every call, so the general and fast models compared
    // by vs_general carry identical weights.
    std::mt19937 random (1);
    std::normal_distribution<float> weight (0.0f, 0.15f);
    // The weight count depends only on channels: 3 gets 1871, and every other count, here only 8,
    // gets 12146.
    std::vector<float> weights (channels == 3 ? 1871 : 12146);
    for (auto& w : weights)
        w = weight (random);
    return weights;
}

enum class Path
{
    general,
    fast_portable,
    fast_avx2,
    fast_avx512,
};

nam::kernels::KernelSet kernels_of (Path path)
{
    // General falls to portable here, but callers only consult this for the fast paths.
    return path == Path::fast_avx512 ? nam::kernels::KernelSet::avx512 : path == Path::fast_avx2 ? nam::kernels::KernelSet::avx2 : nam::kernels::KernelSet::portable;
}

std::unique_ptr<nam::DSP> make_model (int channels, Path path, int block)
{
    const auto config = a2_config (channels);
    std::unique_ptr<nam::DSP> model;
    if (path == Path::general)
        model = nam::wavenet::parse_wavenet_config (config, kSampleRate).Create (random_weights (channels), kSampleRate);
    else
    {
        // The cap applies while the fast model is created and is put back to avx512 straight
        // after, so the general model and later builds are not limited by it.
        nam::kernels::set_widest_allowed (kernels_of (path));
        model = a2::create_a2_fast_config (config)->Create (random_weights (channels), kSampleRate);
        nam::kernels::set_widest_allowed (nam::kernels::KernelSet::avx512);
    }
    // With prewarm on reset turned off, the explicit Prewarm below runs once.
    model->SetPrewarmOnReset (false);
    model->Reset (kSampleRate, block);
    model->Prewarm();
    return model;
}

struct Io
{
    // Input is seeded noise, the same for every model and block size; output starts zeroed.
    explicit Io (int block) : input (static_cast<std::size_t> (block)), output (static_cast<std::size_t> (block))
    {
        std::mt19937 random (2);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (auto& x : input)
            x = noise (random);
    }
    std::vector<float> input;
    std::vector<float> output;
};

// Seconds per block, best of several runs of 200 blocks.
double seconds_per_block (nam::DSP& model, int block)
{
    Io io (block);
    float* in = io.input.data();
    float* out = io.output.data();
    // Starts huge so the first run always replaces it; keeping the minimum per-block time over 7
    // runs of 200 blocks discards runs slowed by other load.
    double best = 1e30;
    for (int run = 0; run < 7; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i)
            model.Process (&in, &out, block);
        benchmark::DoNotOptimize (out);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min (best, elapsed.count() / 200.0);
    }
    return best;
}

void WaveNetA2 (benchmark::State& state, int channels, Path path)
{
    const int block = static_cast<int> (state.range (0));
    // Checked before building so an unsupported build is skipped without creating a model.
    if (path != Path::general && kernels_of (path) > nam::kernels::widest_available())
    {
        // Seeded with 2, so every shape, kernel build and block size is fed the same noise; the
        // input is filled once and reused for every block, and each block's output overwrites the
        // last.
        state.SkipWithError ("this processor or build does not run these kernels");
        return;
    }
    auto model = make_model (channels, path, block);
    Io io (block);
    float* in = io.input.data();
    float* out = io.output.data();

    for (auto _ : state)
    {
        model->Process (&in, &out, block);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }

    // Iteration-invariant rate with invert gives seconds per iteration over audio seconds per
    // block: a 64-frame block is 1.33 ms of audio, so 26.7 us per block reads 0.02.
    state.counters["rtf"] = benchmark::Counter (block / kSampleRate, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
    if (path != Path::general)
    {
        // Built and timed after the benchmark loop, so its cost stays out of the measured time.
        auto general = make_model (channels, Path::general, block);
        // General time over fast time, both from seconds_per_block: 40 us against 10 us gives 4.
        state.counters["vs_general"] = seconds_per_block (*general, block) / seconds_per_block (*model, block);
    }
}

const bool registered = [] {
    // Two channel counts by four paths, each at four block sizes, for 32 benchmarks.
    for (int channels : { 3, 8 })
        for (const auto& [name, path] : { std::pair { "general", Path::general }, std::pair { "fast_avx512", Path::fast_avx512 },
                                          std::pair { "fast_avx2", Path::fast_avx2 }, std::pair { "fast_portable", Path::fast_portable } })
            benchmark::RegisterBenchmark (("WaveNetA2/" + std::to_string (channels) + "ch/" + name).c_str(), WaveNetA2,
                                          channels, path)
                ->ArgName ("block")
                ->Arg (32)
                ->Arg (64)
                ->Arg (128)
                ->Arg (512)
                ->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace
