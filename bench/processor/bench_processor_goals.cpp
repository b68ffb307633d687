// The processor's speed goals at 48 kHz, one row per goal with the goal in its label:
// the stereo chain (16/8 WaveNet amplifier, 12/6 WaveNet pedal, two 500 ms responses blended)
// through processChain and through the plug-in's processBlock at 1, 16, 64, 128 and 512 frames,
// the same chain with two 10-second responses, the case of one signal on both channels, the
// phases of loading a real 16/8 capture and the rebuild of the whole chain.
// scripts/bench.sh builds the shipped configuration and runs these rows.
//
// Every block is timed in the thread's own CPU time, so a block that the scheduler of a loaded
// machine holds back does not count as slow. Counters:
//   rtf      CPU time over audio time, one thread (0.12 is 12 % of a core), from a second run
//            of as many blocks with the clock read only at its ends
//   rtf_timed  the same from the per-block times, which include reading the clock twice per
//            block (a system call in this virtual machine, about 1.6 us each: at 1-frame
//            blocks rtf_timed comes out about a third above rtf)
//   worst    the slowest block's CPU time over that block's duration
//   over25   share of blocks whose CPU time is above 25 % of their duration
//   over100  share of blocks whose CPU time is above their duration (each one a drop-out)
//   worst_kept   the slowest block among those during which the thread was not preempted: on
//            this loaded virtual machine the largest spikes (up to 20 times a block's
//            duration in thread CPU time, far beyond its work) came with a preemption, while
//            spikes of one to three times also come without one
//   preempted    share of blocks during which the thread was preempted
//   worst_phase  over the positions a block can take in the convolvers' 2048-sample tail
//            period, the largest median CPU time (over the periods) against the block's
//            duration: the structure of the work, free of the spikes a loaded machine adds
//   *_ms     load phases in milliseconds of thread CPU time (total_wall_ms and cold_wall_ms
//            the same loads in wall time), cold_* the first load in the process; the
//            rebuild in wall time (cpu_ms: the building thread's CPU time)

#include "../support/WaveNetDocuments.h"
#include "ChannelPath.h"
#include "ModelFile.h"
#include "WholeFile.h"
#include "nam/limits.h"
#include "ParameterRamps.h"
#include "ProcessingChain.h"
#include "VantorAudioProcessor.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double wallMs (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - since).count();
}

/** Per-block CPU times against the block's duration. */
class BlockTimes
{
public:
    BlockTimes (int block, int64_t blocks) : duration (block / rate), positions (std::max (1, 2048 / block))
    {
        times.reserve ((size_t) blocks);
    }

    template <typename Fn>
    void time (Fn&& fn)
    {
        rusage before {}, after {};
        getrusage (RUSAGE_THREAD, &before);
        const double start = threadSeconds();
        fn();
        const double spent = threadSeconds() - start;
        getrusage (RUSAGE_THREAD, &after);
        if (after.ru_nivcsw != before.ru_nivcsw)
            ++preempted;
        else
            worstKept = std::max (worstKept, spent);
        total += spent;
        worst = std::max (worst, spent);
        over25 += spent > 0.25 * duration ? 1 : 0;
        over100 += spent > duration ? 1 : 0;
        ++blocks;
        times.push_back (spent);
    }

    /** `whole`: the CPU time of a run of as many blocks timed only at its ends. */
    void report (benchmark::State& state, double whole) const
    {
        if (blocks == 0)
            return;
        state.counters["rtf"] = whole / (duration * (double) blocks);
        state.counters["rtf_timed"] = total / (duration * (double) blocks);
        state.counters["worst"] = worst / duration;
        state.counters["worst_kept"] = worstKept / duration;
        state.counters["preempted"] = (double) preempted / (double) blocks;
        state.counters["over25"] = (double) over25 / (double) blocks;
        state.counters["over100"] = (double) over100 / (double) blocks;
        state.counters["worst_phase"] = worstPhase() / duration;
    }

private:
    double worstPhase() const
    {
        double result = 0.0;
        std::vector<double> atPosition;
        for (int p = 0; p < positions; ++p)
        {
            atPosition.clear();
            for (size_t i = (size_t) p; i < times.size(); i += (size_t) positions)
                atPosition.push_back (times[i]);
            if (atPosition.empty())
                continue;
            const auto middle = atPosition.begin() + (std::ptrdiff_t) (atPosition.size() / 2);
            std::nth_element (atPosition.begin(), middle, atPosition.end());
            result = std::max (result, *middle);
        }
        return result;
    }

    double duration;
    int positions;
    double total = 0.0, worst = 0.0, worstKept = 0.0;
    long blocks = 0, over25 = 0, over100 = 0, preempted = 0;
    std::vector<double> times;
};

/** Test files of the chain, written once per process. */
struct Files
{
    Files()
    {
        dir.createDirectory();
        std::ofstream (amp.getFullPathName().toStdString()) << vantor::bench::documentOf (vantor::bench::shapeNamed ("16/8"), 1).dump();
        std::ofstream (pedal.getFullPathName().toStdString()) << vantor::bench::documentOf (vantor::bench::shapeNamed ("12/6"), 2).dump();
        writeResponse (irA, 0.5, 3);
        writeResponse (irB, 0.5, 4);
        writeResponse (longA, 10.0, 5);
        writeResponse (longB, 10.0, 6);
    }
    ~Files() { dir.deleteRecursively(); }

    static void writeResponse (const juce::File& file, double seconds, int seed)
    {
        const int length = (int) (rate * seconds);
        juce::AudioBuffer<float> ir (2, length);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ir.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-8.0f * (float) i / (float) length));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (ir, 0, length);
    }

    static const Files& get()
    {
        static const Files files;
        return files;
    }

    std::array<juce::String, 4> paths (bool longResponses) const
    {
        return { amp.getFullPathName(), pedal.getFullPathName(), (longResponses ? longA : irA).getFullPathName(),
                 (longResponses ? longB : irB).getFullPathName() };
    }

    juce::File dir = juce::File::createTempFile ("vantor2-bench-goals");
    juce::File amp = dir.getChildFile ("amp.nam"), pedal = dir.getChildFile ("pedal.nam");
    juce::File irA = dir.getChildFile ("a.wav"), irB = dir.getChildFile ("b.wav");
    juce::File longA = dir.getChildFile ("long-a.wav"), longB = dir.getChildFile ("long-b.wav");
};

/** Thread CPU time of fn (0) .. fn (blocks - 1), the clock read once before and once after. */
template <typename Fn>
double wholeRun (int64_t blocks, Fn&& fn)
{
    const double start = threadSeconds();
    for (int64_t i = 0; i < blocks; ++i)
        fn (i);
    return threadSeconds() - start;
}

/** Blocks of noise of the given length, `seconds` of audio in all. */
int64_t blocksFor (int block, double seconds) { return std::max<int64_t> (1, (int64_t) (seconds * rate / block)); }

// The signal path alone, as the audio callback runs it per sub-block.
void Chain (benchmark::State& state, bool longResponses, const char* goal)
{
    const int block = (int) state.range (0);
    std::unique_ptr<ProcessingChain> chain;
    try
    {
        chain = buildChain ({ Files::get().paths (longResponses), false }, { .sampleRate = rate, .numChannels = 2, .maxBlock = block, .generation = 1 });
    }
    catch (const std::exception& e)
    {
        return state.SkipWithError (e.what());
    }

    std::array<std::atomic<float>, numParameters> raw {};
    auto ramps = std::make_unique<ParameterRamps>();
    auto openGate = std::make_unique<SubBlock>();
    for (int p = 0; p < numParameters; ++p)
    {
        raw[(size_t) p] = parameterTable[(size_t) p].defaultValue;
        ramps->raw[(size_t) p] = &raw[(size_t) p];
    }
    prepareParameterRamps (*ramps, rate);

    juce::AudioBuffer<float> buffer (2, block);
    std::mt19937 random (9);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    const juce::ScopedNoDenormals noDenormals;
    BlockTimes times (block, state.max_iterations);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, normal (random));
        times.time ([&] {
            updateParameterRamps (*ramps, block);
            std::fill_n (openGate->begin(), block, 1.0f);
            processChain (*chain, buffer, 0, block, 2, *ramps, *openGate);
        });
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const int64_t blocks = state.iterations();
    std::vector<float> noise ((size_t) (2 * block * blocks));
    for (auto& x : noise)
        x = normal (random);
    const double whole = wholeRun (blocks, [&] (int64_t i) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, noise.data() + (2 * i + c) * block, block);
        updateParameterRamps (*ramps, block);
        std::fill_n (openGate->begin(), block, 1.0f);
        processChain (*chain, buffer, 0, block, 2, *ramps, *openGate);
    });
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
    times.report (state, whole);
    state.SetLabel (goal);
}

// The whole plug-in in a stereo insert: processBlock with the chain built by prepareToPlay.
// With `sameSignal` both input channels carry the same samples (a mono track into a stereo
// insert, or the standalone program's mono input).
void ProcessBlock (benchmark::State& state, bool sameSignal, const char* goal)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int block = (int) state.range (0);
    const auto paths = Files::get().paths (false);

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    VantorAudioProcessor p;
    p.loadModelFile (FileSlot::amplifier, juce::File (paths[0]));
    p.loadModelFile (FileSlot::pedal, juce::File (paths[1]));
    p.loadImpulseResponse (FileSlot::responseA, juce::File (paths[2]));
    p.loadImpulseResponse (FileSlot::responseB, juce::File (paths[3]));
    p.prepareToPlay (rate, block);
    if (p.getStatusMessage().isNotEmpty())
        return state.SkipWithError (p.getStatusMessage().toRawUTF8());

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (5);
    BlockTimes times (block, state.max_iterations);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            const float left = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (0, i, left);
            buffer.setSample (1, i, sameSignal ? left : 0.2f * (random.nextFloat() * 2.0f - 1.0f));
        }
        times.time ([&] { p.processBlock (buffer, midi); });
    }

    const int64_t blocks = state.iterations();
    std::vector<float> noise ((size_t) (2 * block * blocks));
    for (size_t i = 0; i < noise.size(); i += 2)
    {
        noise[i] = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        noise[i + 1] = sameSignal ? noise[i] : 0.2f * (random.nextFloat() * 2.0f - 1.0f);
    }
    const double whole = wholeRun (blocks, [&] (int64_t i) {
        const float* frames = noise.data() + 2 * i * block;
        for (int k = 0; k < block; ++k)
        {
            buffer.setSample (0, k, frames[2 * k]);
            buffer.setSample (1, k, frames[2 * k + 1]);
        }
        p.processBlock (buffer, midi);
    });
    times.report (state, whole);
    state.SetLabel (goal);
    p.releaseResources();
}

// Loading a real 16/8 capture the way the loader does, phase by phase: reading the file,
// parsing its JSON, building the model, sizing it (reset), prewarming it and its first block.
void Load (benchmark::State& state)
{
    const juce::File file (juce::String (VANTOR2_REALDATA_DIR) + "/wavenet-16x8-0.5.0.nam");
    if (! file.existsAsFile())
        return state.SkipWithError (("real captures not found: " + file.getFullPathName()).toRawUTF8());
    constexpr int frames = 512;
    std::vector<float> in ((size_t) frames, 0.0f), out ((size_t) frames, 0.0f);

    std::array<double, 6> sums {}, cold {};
    double wallSum = 0.0, coldWall = 0.0;
    bool first = true;
    long loads = 0;
    for (auto _ : state)
    {
        std::array<double, 6> ms {};
        const auto wallStart = std::chrono::steady_clock::now();
        double t = threadSeconds();
        const auto phase = [&] (int i) {
            const double now = threadSeconds();
            ms[(size_t) i] = 1000.0 * (now - t);
            t = now;
        };
        juce::MemoryBlock bytes;
        vantor::readWholeFile (file, nam::limits::kMaxModelFileBytes, bytes);
        phase (0);
        const auto parsed = vantor::parseNamJson (bytes, 1000, "deep");
        phase (1);
        nam::ModelData data; // as the model host builds it
        auto model = nam::create_dsp (parsed, data, false);
        phase (2);
        model->SetPrewarmOnReset (false);
        model->Reset (rate, frames);
        phase (3);
        model->Prewarm();
        phase (4);
        float* inputs[] = { in.data() };
        float* outputs[] = { out.data() };
        model->Process (inputs, outputs, frames);
        phase (5);
        benchmark::DoNotOptimize (out.data());
        const double wall = wallMs (wallStart);
        wallSum += wall;
        if (first)
        {
            cold = ms;
            coldWall = wall;
        }
        first = false;
        for (size_t i = 0; i < ms.size(); ++i)
            sums[i] += ms[i];
        ++loads;
        state.PauseTiming(); // freeing the model is not part of loading it
        model.reset();
        state.ResumeTiming();
    }
    static const char* names[] = { "read", "parse", "build", "reset", "prewarm", "first_block" };
    double total = 0.0, coldTotal = 0.0;
    for (size_t i = 0; i < sums.size(); ++i)
    {
        state.counters[std::string (names[i]) + "_ms"] = sums[i] / (double) loads;
        total += sums[i] / (double) loads;
        coldTotal += cold[i];
    }
    state.counters["total_ms"] = total;
    state.counters["total_wall_ms"] = wallSum / (double) loads;
    state.counters["cold_total_ms"] = coldTotal;
    state.counters["cold_wall_ms"] = coldWall;
    for (size_t i = 0; i < cold.size(); ++i)
        state.counters["cold_" + std::string (names[i]) + "_ms"] = cold[i];
    state.SetLabel ("goal: total <= 8 ms warm, <= 15 ms cold");
}

// Building the whole stereo chain from its four files, as the loader does after a change.
void ChainRebuild (benchmark::State& state)
{
    const auto paths = Files::get().paths (false);
    double sum = 0.0, slowest = 0.0, cpuSum = 0.0;
    long builds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        std::unique_ptr<ProcessingChain> chain;
        try
        {
            chain = buildChain ({ paths, false }, { .sampleRate = rate, .numChannels = 2, .maxBlock = 128, .generation = 1 });
        }
        catch (const std::exception& e)
        {
            return state.SkipWithError (e.what());
        }
        const double ms = wallMs (start);
        cpuSum += 1000.0 * (threadSeconds() - cpuStart);
        sum += ms;
        slowest = std::max (slowest, ms);
        ++builds;
        state.PauseTiming(); // deleting a chain happens later, on the loader thread
        chain.reset();
        state.ResumeTiming();
    }
    state.counters["build_ms"] = sum / (double) builds;
    state.counters["slowest_ms"] = slowest;
    state.counters["cpu_ms"] = cpuSum / (double) builds;
    state.SetLabel ("goal: < 100 ms");
}

const char* chainGoal (int block)
{
    switch (block)
    {
        case 1: return "goal: real time (rtf < 1)";
        case 16: return "goal: rtf <= 2 x the 128-frame row";
        case 128: return "goal: rtf <= 0.12, worst < 0.25";
        default: return "goal: worst < 0.25";
    }
}

const bool registered = [] {
    for (int block : { 1, 16, 64, 128, 512 })
    {
        const auto blocks = blocksFor (block, block == 1 ? 1.0 : block == 16 ? 4.0 : 10.0);
        benchmark::RegisterBenchmark ("Goal/Chain", Chain, false, chainGoal (block))
            ->Arg (block)
            ->Iterations (blocks)
            ->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark ("Goal/ProcessBlock", ProcessBlock, false, chainGoal (block))
            ->Arg (block)
            ->Iterations (blocks)
            ->Unit (benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark ("Goal/ChainTenSecondResponses", Chain, true, "goal: worst < 1 (no block over its duration)")
        ->Arg (64)
        ->Iterations (blocksFor (64, 20.0))
        ->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("Goal/ProcessBlockSameSignal", ProcessBlock, true,
                                  "goal: one model pass for both channels (against Goal/ProcessBlock/128)")
        ->Arg (128)
        ->Iterations (blocksFor (128, 10.0))
        ->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("Goal/Load/16x8-real", Load)->Iterations (20)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Goal/ChainRebuild", ChainRebuild)->Iterations (5)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
