// Cost of the model host: the rate island around a WaveNet at 44.1 kHz host / 48 kHz
// model, against the same model alone, and the time to load a capture file.
//
// Counters:
//   rtf   processing time over audio time, one thread. ModelAlone runs the model at
//         48 kHz in blocks of 139 frames (what 128 host frames at 44.1 kHz become), Host
//         runs the whole host at 44.1 kHz in blocks of 128, IslandOnly the island around
//         a model that does nothing; all describe one second of audio, so the island's
//         share is IslandOnly / ModelAlone and Host / ModelAlone - 1.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../support/WaveNetDocuments.h"
#include "ModelFile.h"
#include "WholeFile.h"
#include "nam/limits.h"
#include "NamModelHost.h"
#include "RateIsland.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace
{
constexpr double hostRate = 44100.0;
constexpr double modelRate = 48000.0;
constexpr int hostBlock = 128;
constexpr int modelBlock = 139; // 128 x 48000 / 44100 = 139.3

using vantor::bench::WaveNetShape;

nlohmann::json documentOf (const WaveNetShape& shape) { return vantor::bench::documentOf (shape, 1, modelRate); }

std::vector<float> noise (int n)
{
    std::mt19937 random (2);
    std::uniform_real_distribution<float> value (-0.5f, 0.5f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = value (random);
    return x;
}

void setRtf (benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["rtf"] = benchmark::Counter (audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ModelAlone (benchmark::State& state, const WaveNetShape& shape)
{
    auto model = nam::create_dsp (documentOf (shape), false);
    model->Reset (modelRate, modelBlock);
    model->Prewarm();
    auto input = noise (modelBlock);
    std::vector<float> output ((size_t) modelBlock);
    float* in = input.data();
    float* out = output.data();
    for (auto _ : state)
    {
        model->Process (&in, &out, modelBlock);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    setRtf (state, modelBlock / modelRate);
}

void Host (benchmark::State& state, const WaveNetShape& shape)
{
    std::string error;
    auto host = createModelHost (documentOf (shape), "bench", hostRate, hostBlock, 1.0, error);
    if (host == nullptr)
        return state.SkipWithError (error.c_str());
    auto input = noise (hostBlock);
    std::vector<float> output ((size_t) hostBlock);
    for (auto _ : state)
    {
        host->process (input.data(), output.data(), hostBlock);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    setRtf (state, hostBlock / hostRate);
}

// The island alone: resampling, filters and queues around a model that only copies.
void IslandOnly (benchmark::State& state)
{
    const int capacity = (int) std::ceil (hostBlock * modelRate / hostRate) + 64;
    nam::DSP passThrough (1, 1, modelRate);
    passThrough.Reset (modelRate, capacity);
    RateIsland island;
    island.prime (passThrough, hostRate, modelRate, hostBlock, capacity);
    auto input = noise (hostBlock);
    std::vector<float> in ((size_t) hostBlock), out ((size_t) hostBlock);
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), in.begin());
        island.render (in.data(), out.data(), hostBlock);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setRtf (state, hostBlock / hostRate);
}

// Parse, build, prewarm and warm-up of a capture file, as the loader thread does it.
void LoadFile (benchmark::State& state, const WaveNetShape& shape)
{
    const auto path = std::filesystem::temp_directory_path() / ("vantor2-bench-" + std::to_string (::getpid()) + ".nam");
    std::ofstream (path) << documentOf (shape).dump (2);
    const double rate = (double) state.range (0);
    for (auto _ : state)
    {
        std::string error;
        auto host = loadNamFile (juce::File (path.string()), rate, 512, 1.0, error);
        if (host == nullptr)
        {
            state.SkipWithError (error.c_str());
            break;
        }
        benchmark::DoNotOptimize (host.get());
        state.PauseTiming(); // freeing the model is not part of loading it
        host.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove (path);
}

// The same for the real captures of the real-data folder, when it is there.
void LoadRealFile (benchmark::State& state, const std::string& path)
{
    const double rate = (double) state.range (0);
    for (auto _ : state)
    {
        std::string error;
        auto host = loadNamFile (juce::File (path), rate, 512, 1.0, error);
        if (host == nullptr)
        {
            state.SkipWithError (error.c_str());
            break;
        }
        benchmark::DoNotOptimize (host.get());
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}

// The shares of a load: reading and parsing the file, and building the model without
// prewarming it; the rest of LoadFile is prewarm and warm-up.
void ParseFile (benchmark::State& state, const WaveNetShape& shape)
{
    const auto path = std::filesystem::temp_directory_path() / ("vantor2-bench-parse-" + std::to_string (::getpid()) + ".nam");
    std::ofstream (path) << documentOf (shape).dump (2);
    const juce::File file (path.string());
    for (auto _ : state)
    {
        juce::MemoryBlock bytes;
        vantor::readWholeFile (file, nam::limits::kMaxModelFileBytes, bytes);
        auto parsed = vantor::parseNamJson (bytes, 1000, "deep");
        benchmark::DoNotOptimize (parsed);
    }
    std::filesystem::remove (path);
}

void BuildModel (benchmark::State& state, const WaveNetShape& shape)
{
    const auto document = documentOf (shape);
    for (auto _ : state)
    {
        auto model = nam::create_dsp (document, false);
        benchmark::DoNotOptimize (model.get());
    }
}

const bool registered = [] {
    for (const char* shapeName : { "16/8", "8/4" })
    {
        const auto& shape = vantor::bench::shapeNamed (shapeName);
        const std::string name = shape.name;
        benchmark::RegisterBenchmark (("ModelAlone/" + name).c_str(), ModelAlone, shape)->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark (("Host44k1/" + name).c_str(), Host, shape)->Unit (benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark ("IslandOnly", IslandOnly)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("LoadFile/16/8", LoadFile, vantor::bench::shapeNamed ("16/8"))
        ->ArgName ("host")
        ->Arg (48000)
        ->Arg (44100)
        ->Unit (benchmark::kMillisecond);
    for (const char* name : { "wavenet-16x8-0.5.0.nam", "wavenet-12x6-0.5.4-loudness.nam" })
    {
        const auto path = std::filesystem::path (VANTOR2_REALDATA_DIR) / name;
        if (std::filesystem::exists (path))
            benchmark::RegisterBenchmark ((std::string ("LoadFile/real/") + name).c_str(), LoadRealFile, path.string())
                ->ArgName ("host")
                ->Arg (48000)
                ->Arg (44100)
                ->Unit (benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark ("ParseFile/16/8", ParseFile, vantor::bench::shapeNamed ("16/8"))->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BuildModel/16/8", BuildModel, vantor::bench::shapeNamed ("16/8"))->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
