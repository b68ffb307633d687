// The whole effect in a host: processBlock of the stereo plug-in layout at 48 kHz with a 16/8
// WaveNet amplifier, a 12/6 WaveNet pedal and two 500 ms impulse responses blended, and the
// time to build that chain.
//
// Counters:
//   rtf       processing time over audio time, one thread
//   p99       99th-percentile block time over the block's duration
//   worst     slowest block over the block's duration
//   build_ms  prepareToPlay with all four files (read, build, prewarm, install)

#include "../support/WaveNetDocuments.h"
#include "VantorAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace
{
// Writes the four test files into a temporary folder once per process, then on each run builds a
// processor from them, times prepareToPlay on the wall clock, and times each processBlock
// separately. Buffer filling happens outside the timed span, and each block's time is both
// reported to the benchmark as manual time and kept for the summary counters computed after the
// loop.
constexpr double rate = 48000.0;

// Constructed once as a static, so the files are written on first use and the folder is removed at
// process exit.
struct Files
{
    Files()
    {
        dir.createDirectory();
        std::ofstream (amp.getFullPathName().toStdString()) << vantor::bench::documentOf (vantor::bench::shapeNamed ("16/8"), 1).dump();
        std::ofstream (pedal.getFullPathName().toStdString()) << vantor::bench::documentOf (vantor::bench::shapeNamed ("12/6"), 2).dump();
        writeResponse (irA, 3);
        writeResponse (irB, 4);
    }
    ~Files() { dir.deleteRecursively(); }

    static void writeResponse (const juce::File& file, int seed)
    {
        // At 48 kHz, half a second is 24,000 samples per channel.
        const int length = (int) (rate * 0.5);
        juce::AudioBuffer<float> ir (2, length);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ir.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-8.0f * (float) i / (float) length));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (ir, 0, length);
    }

    // dir must stay declared before the child files, because members initialise in declaration
    // order and the others are derived from it.
    juce::File dir = juce::File::createTempFile ("vantor2-bench");
    juce::File amp = dir.getChildFile ("amp.nam"), pedal = dir.getChildFile ("pedal.nam");
    juce::File irA = dir.getChildFile ("a.wav"), irB = dir.getChildFile ("b.wav");
};

void ProcessBlock (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static Files files;
    const int block = (int) state.range (0);

    // Set before constructing the processor so it takes the VST3 wrapper's stereo layout.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    VantorAudioProcessor p;
    p.loadModelFile (FileSlot::amplifier, files.amp);
    p.loadModelFile (FileSlot::pedal, files.pedal);
    p.loadImpulseResponse (FileSlot::responseA, files.irA);
    p.loadImpulseResponse (FileSlot::responseB, files.irB);

    const auto startBuild = std::chrono::steady_clock::now();
    p.prepareToPlay (rate, block);
    const double buildMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - startBuild).count();
    // A non-empty status message means a load or build failed, so the run is skipped rather than
    // timing a broken chain.
    if (p.getStatusMessage().isNotEmpty())
    {
        state.SkipWithError (p.getStatusMessage().toRawUTF8());
        return;
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (5);
    std::vector<double> times;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
        const auto t0 = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        // Needed because UseManualTime is set, which keeps the noise filling out of the reported
        // time.
        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }

    std::sort (times.begin(), times.end());
    const double blockSeconds = block / rate;
    double total = 0.0;
    for (double t : times)
        total += t;
    // For example, at 128 frames a block lasts about 2.667 ms, so a mean of 0.32 ms per block
    // gives an rtf of 0.12.
    state.counters["rtf"] = total / (blockSeconds * (double) times.size());
    // With 1,000 sorted times, the index is (size_t) (0.99 × 999) = 989.
    state.counters["p99"] = times[(size_t) (0.99 * (double) (times.size() - 1))] / blockSeconds;
    state.counters["worst"] = times.back() / blockSeconds;
    state.counters["build_ms"] = buildMs;
    p.releaseResources();
}
} // namespace

BENCHMARK (ProcessBlock)->Arg (64)->Arg (128)->Arg (512)->UseManualTime()->MinTime (2.0)->Unit (benchmark::kMicrosecond);
