// The signal path of a whole chain per block, and the convolver partitioning it uses.
//
// Counters: "rtf" is the share of one core the work takes in real time (time spent per second
// of audio); "peak" is the slowest single call against that call's audio duration.

#include "ChannelPath.h"
#include "Convolver.h"
#include "SplitFft.h"
#include "ParameterRamps.h"
#include "ProcessingChain.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
constexpr double rate = 48000.0;

nlohmann::json waveNet (int channels1, int channels2, int dilations1, int dilations2)
{
    const auto array = [] (int in, int channels, int head, int count, bool headBias) {
        std::vector<int> dilations;
        for (int i = 0; i < count; ++i)
            dilations.push_back (1 << i);
        return nlohmann::json { { "input_size", in }, { "condition_size", 1 }, { "channels", channels }, { "head_size", head },
                                { "kernel_size", 3 }, { "dilations", dilations }, { "activation", "Tanh" }, { "gated", false },
                                { "head_bias", headBias } };
    };
    nlohmann::json config = { { "layers", { array (1, channels1, channels2, dilations1, false), array (channels1, channels2, 1, dilations2, true) } },
                              { "head", nullptr }, { "head_scale", 0.02 } };
    std::size_t count = 1;
    for (const auto& a : config["layers"])
    {
        const std::size_t in = a["input_size"], ch = a["channels"], head = a["head_size"], layers = a["dilations"].size();
        count += in * ch + layers * (3 * ch * ch + 3 * ch + ch * ch) + ch * head + (a["head_bias"].get<bool>() ? head : 0);
    }
    std::mt19937 random (5);
    std::normal_distribution<double> normal (0.0, 0.15);
    std::vector<double> weights (count);
    for (auto& w : weights)
        w = normal (random);
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "sample_rate", rate }, { "weights", weights } };
}

/** A decaying noise response of the given length. */
juce::AudioBuffer<float> response (double seconds, unsigned seed)
{
    const int length = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> buffer (1, length);
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, normal (random) * std::exp (-3.0f * static_cast<float> (i) / static_cast<float> (length)));
    return buffer;
}

class Files
{
public:
    Files() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor2-bench-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~Files() { folder.deleteRecursively(); }

    juce::String json (const juce::String& name, const nlohmann::json& doc) const
    {
        auto f = folder.getChildFile (name);
        f.replaceWithText (doc.dump());
        return f.getFullPathName();
    }

    juce::String wav (const juce::String& name, const juce::AudioBuffer<float>& buffer) const
    {
        auto f = folder.getChildFile (name);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (f), rate, 1, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return f.getFullPathName();
    }

private:
    juce::File folder;
};

/** Per-call timing on top of the benchmark's own, for the slowest call. */
class PeakTimer
{
public:
    explicit PeakTimer (int block) : audioSeconds (block / rate) {}
    template <typename Fn>
    void time (Fn&& fn)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        worst = std::max (worst, spent.count());
    }
    void report (benchmark::State& state, int block) const
    {
        state.counters["rtf"] = benchmark::Counter (block / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.counters["peak"] = worst / audioSeconds;
    }

private:
    double audioSeconds;
    double worst = 0.0;
};

void runChain (benchmark::State& state, double responseSeconds, bool withModels = true)
{
    const int block = static_cast<int> (state.range (0));
    Files files;
    const auto amp = files.json ("amp.nam", waveNet (16, 8, 10, 10));
    const auto pedal = files.json ("pedal.nam", waveNet (12, 6, 7, 13));
    const auto a = files.wav ("a.wav", response (responseSeconds, 1));
    const auto b = files.wav ("b.wav", response (responseSeconds, 2));

    std::unique_ptr<ProcessingChain> chain;
    try
    {
        chain = buildChain ({ { withModels ? amp : juce::String(), withModels ? pedal : juce::String(), a, b }, false },
                            { .sampleRate = rate, .numChannels = 2, .maxBlock = block, .generation = 1 });
    }
    catch (const std::exception& e)
    {
        state.SkipWithError (e.what());
        return;
    }

    std::array<std::atomic<float>, numParameters> raw {};
    auto ramps = std::make_unique<ParameterRamps>();
    auto openGate = std::make_unique<SubBlock>();
    for (int p = 0; p < numParameters; ++p)
    {
        raw[(std::size_t) p] = parameterTable[(std::size_t) p].defaultValue;
        ramps->raw[(std::size_t) p] = &raw[(std::size_t) p];
    }
    prepareParameterRamps (*ramps, rate);

    juce::AudioBuffer<float> buffer (2, block);
    std::mt19937 random (9);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    // As in the audio callback, which runs the chain with denormals flushed.
    const juce::ScopedNoDenormals noDenormals;
    PeakTimer peak (block);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, normal (random));
        peak.time ([&] {
            updateParameterRamps (*ramps, block);
            std::fill_n (openGate->begin(), block, 1.0f);
            processChain (*chain, buffer, 0, block, 2, *ramps, *openGate);
        });
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    peak.report (state, block);
}

// A stereo chain: 16/8 WaveNet amplifier, 12/6 WaveNet pedal, two 500 ms responses blended.
void BM_ChainStereoTypical (benchmark::State& state) { runChain (state, 0.5); }
BENCHMARK (BM_ChainStereoTypical)->Arg (64)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);

// The path's own share: the same chain without its models.
void BM_ChainStereoWithoutModels (benchmark::State& state) { runChain (state, 0.5, false); }
BENCHMARK (BM_ChainStereoWithoutModels)->Arg (64)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);

// The worst the chain accepts: the same models with two 10-second responses.
void BM_ChainStereoTenSecondResponses (benchmark::State& state) { runChain (state, 10.0); }
BENCHMARK (BM_ChainStereoTenSecondResponses)->Arg (64)->Unit (benchmark::kMicrosecond);

// One convolver by partitioning. Arguments: response length in tenths of a second, head
// size (0 is JUCE's uniform default, anything else the head of the non-uniform scheme), block.
void BM_Convolver (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    const int head = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    juce::dsp::ConvolutionMessageQueue queue;
    auto convolution = head == 0 ? std::make_unique<juce::dsp::Convolution> (queue)
                                 : std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { head }, queue);
    convolution->loadImpulseResponse (response (seconds, 3), rate, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                      juce::dsp::Convolution::Normalise::no);
    convolution->prepare ({ rate, static_cast<juce::uint32> (block), 1 });

    std::vector<float> samples (static_cast<std::size_t> (block));
    std::mt19937 random (4);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    PeakTimer peak (block);
    for (auto _ : state)
    {
        for (auto& s : samples)
            s = normal (random);
        float* data = samples.data();
        juce::dsp::AudioBlock<float> audio (&data, 1, static_cast<std::size_t> (block));
        peak.time ([&] { convolution->process (juce::dsp::ProcessContextReplacing<float> (audio)); });
        benchmark::DoNotOptimize (data);
    }
    peak.report (state, block);
}
BENCHMARK (BM_Convolver)
    ->ArgNames ({ "tenths", "head", "block" })
    ->ArgsProduct ({ { 100 }, { 0, 256, 512, 1024, 2048, 4096 }, { 64 } })
    ->ArgsProduct ({ { 5 }, { 0, 256, 512, 1024, 2048, 4096 }, { 64, 128, 512 } })
    ->Unit (benchmark::kMicrosecond);

// One complex transform: the convolvers' own split one (`ours` 1) against JUCE's (0).
void BM_ComplexTransform (benchmark::State& state)
{
    const int size = static_cast<int> (state.range (0));
    std::vector<float> re (static_cast<std::size_t> (size)), im (re.size());
    std::vector<juce::dsp::Complex<float>> in (re.size()), out (re.size());
    std::mt19937 random (4);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    for (std::size_t i = 0; i < re.size(); ++i)
        in[i] = { re[i] = normal (random), im[i] = normal (random) };
    SplitFft ours (size);
    juce::dsp::FFT theirs (juce::roundToInt (std::log2 (size)));
    for (auto _ : state)
    {
        if (state.range (1) != 0)
            ours.forward (re.data(), im.data());
        else
            theirs.perform (in.data(), out.data(), false);
        benchmark::DoNotOptimize (re.data());
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (BM_ComplexTransform)->ArgNames ({ "size", "ours" })->ArgsProduct ({ { 64, 1024, 2048 }, { 0, 1 } });

// The four convolvers of a stereo chain with two responses, alone: JUCE's non-uniform
// convolution as the chain used it before (argument `ours` 0), against the chain's own
// convolvers with their tails spread and a quarter block apart (1). Arguments: response length
// in tenths of a second, block. Each block is timed in thread CPU time; "worst_phase" is, over
// the positions a block can take inside the 2048-sample tail period, the largest median CPU
// time over the periods, against the block's duration (the structure of the work, free of the
// spikes a loaded machine adds); "worst" is the slowest single block, spikes and all.
void BM_ChainConvolvers (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    const int block = static_cast<int> (state.range (1));
    const bool ours = state.range (2) != 0;
    constexpr int head = 2048;
    juce::dsp::ConvolutionMessageQueue queue;
    std::vector<std::unique_ptr<juce::dsp::Convolution>> before;
    std::vector<std::unique_ptr<Convolver>> after;
    for (int k = 0; k < 4; ++k)
    {
        const auto ir = response (seconds, (unsigned) (3 + k % 2));
        if (ours)
        {
            after.push_back (std::make_unique<Convolver> (ir, rate, rate, block, head, k * head / 4, queue));
            continue;
        }
        auto convolution = std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { head }, queue);
        auto copy = ir;
        convolution->loadImpulseResponse (std::move (copy), rate, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                          juce::dsp::Convolution::Normalise::no);
        convolution->prepare ({ rate, static_cast<juce::uint32> (block), 1 });
        before.push_back (std::move (convolution));
    }

    std::array<std::vector<float>, 4> samples;
    for (auto& s : samples)
        s.resize (static_cast<std::size_t> (block));
    std::mt19937 random (4);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    const auto cpu = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
    };
    const int positions = std::max (1, head / block);
    std::vector<std::vector<double>> byPosition (static_cast<std::size_t> (positions));
    double total = 0.0, worst = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        for (auto& s : samples)
            for (auto& v : s)
                v = normal (random);
        const double start = cpu();
        for (std::size_t k = 0; k < 4; ++k)
        {
            float* data = samples[k].data();
            if (ours)
                after[k]->process (data, block);
            else
            {
                juce::dsp::AudioBlock<float> audio (&data, 1, static_cast<std::size_t> (block));
                before[k]->process (juce::dsp::ProcessContextReplacing<float> (audio));
            }
        }
        const double spent = cpu() - start;
        byPosition[static_cast<std::size_t> (blocks % positions)].push_back (spent);
        total += spent;
        worst = std::max (worst, spent);
        ++blocks;
        benchmark::DoNotOptimize (samples[0].data());
    }
    const double duration = block / rate;
    double worstPhase = 0.0;
    for (auto& times : byPosition)
        if (! times.empty())
        {
            std::nth_element (times.begin(), times.begin() + static_cast<std::ptrdiff_t> (times.size() / 2), times.end());
            worstPhase = std::max (worstPhase, times[times.size() / 2]);
        }
    state.counters["rtf"] = total / (duration * static_cast<double> (blocks));
    state.counters["worst_phase"] = worstPhase / duration;
    state.counters["worst"] = worst / duration;
}
BENCHMARK (BM_ChainConvolvers)
    ->ArgNames ({ "tenths", "block", "ours" })
    ->Args ({ 5, 128, 0 })
    ->Args ({ 5, 128, 1 })
    ->Args ({ 100, 64, 0 })
    ->Args ({ 100, 64, 1 })
    ->Iterations (20000)
    ->Unit (benchmark::kMicrosecond);
} // namespace
