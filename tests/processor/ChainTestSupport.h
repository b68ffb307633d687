#pragma once

// Helpers of the chain tests: scratch files (responses, small WaveNet models), a chain with its
// own parameter values and ramps, and level measurement.

#include "ChannelPath.h"
#include "FileRefused.h"
#include "ParameterRamps.h"
#include "ProcessingChain.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vantor::test::chain
{
/** A folder of its own under the temporary folder, deleted with its contents. */
class Scratch
{
public:
    Scratch() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor2-chain-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~Scratch() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File writeText (const juce::String& name, const std::string& text) const
    {
        auto f = file (name);
        f.replaceWithText (juce::String::fromUTF8 (text.c_str(), static_cast<int> (text.size())));
        return f;
    }

    /** A WAV file of the given channels; 32-bit float unless bits says otherwise. */
    juce::File writeWav (const juce::String& name, const std::vector<std::vector<float>>& channels, double rate, int bits = 32) const
    {
        auto f = file (name);
        f.deleteFile();
        juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels.front().size()));
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, channels[(size_t) c][(size_t) i]);

        juce::WavAudioFormat wav;
        // The writer owns the stream; 32-bit WAV is written as floating point.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return f;
    }

    juce::File writeJson (const juce::String& name, const nlohmann::json& document) const { return writeText (name, document.dump()); }

private:
    juce::File folder;
};

/** An impulse of the given height at `at`, in a response of `length` samples. */
inline std::vector<float> impulse (int length, int at, float height = 1.0f)
{
    std::vector<float> v ((size_t) length, 0.0f);
    v[(size_t) at] = height;
    return v;
}

/** A one-array WaveNet whose output is scale x tanh(input): one layer of kernel 1 that passes
    channel 0 through its activation into the head, everything else zero. Near-linear for
    small signals, with no delay of its own. `channels` 3 makes it a valid small VTR capture. */
inline nlohmann::json tanhWaveNet (double scale, double sampleRate = 48000.0, int channels = 1, nlohmann::json metadata = nullptr)
{
    const nlohmann::json array = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", channels },
                                   { "head_size", 1 },  { "kernel_size", 1 },    { "dilations", { 1 } },
                                   { "activation", "Tanh" }, { "gated", false }, { "head_bias", true } };
    const auto C = (size_t) channels;
    std::vector<double> weights;
    const auto put = [&] (size_t count, bool firstIsOne) {
        for (size_t i = 0; i < count; ++i)
            weights.push_back (firstIsOne && i == 0 ? 1.0 : 0.0);
    };
    put (C, true);      // input 1x1
    put (C * C, true);  // layer convolution
    put (C, false);     // its bias
    put (C, false);     // condition mix-in
    put (C * C, false); // layer 1x1
    put (C, false);     // its bias
    put (C, true);      // head 1x1
    put (1, false);     // head bias
    weights.push_back (scale);

    nlohmann::json doc = { { "version", "0.5.4" }, { "architecture", "WaveNet" },
                           { "config", { { "layers", { array } }, { "head", nullptr }, { "head_scale", 1.0 } } },
                           { "sample_rate", sampleRate }, { "weights", weights } };
    if (! metadata.is_null())
        doc["metadata"] = metadata;
    return doc;
}

/** A standard two-array WaveNet (kernel 3, Tanh, not gated) with seeded small random weights:
    16/8 with ten dilations each is the common full-size capture, 12/6 a lighter one. */
inline nlohmann::json randomWaveNet (int channels1, int channels2, std::vector<int> dilations1, std::vector<int> dilations2, unsigned seed = 1)
{
    const auto array = [] (int in, int channels, int head, const std::vector<int>& dilations, bool headBias) {
        return nlohmann::json { { "input_size", in }, { "condition_size", 1 }, { "channels", channels },
                                { "head_size", head }, { "kernel_size", 3 }, { "dilations", dilations },
                                { "activation", "Tanh" }, { "gated", false }, { "head_bias", headBias } };
    };
    nlohmann::json config = { { "layers", { array (1, channels1, channels2, dilations1, false), array (channels1, channels2, 1, dilations2, true) } },
                              { "head", nullptr }, { "head_scale", 0.02 } };
    size_t count = 1;
    for (const auto& a : config["layers"])
    {
        const size_t in = a["input_size"], ch = a["channels"], head = a["head_size"], layers = a["dilations"].size();
        count += in * ch + layers * (3 * ch * ch + ch + ch + ch * ch + ch) + ch * head + (a["head_bias"].get<bool>() ? head : 0);
    }
    std::mt19937 random (seed);
    std::normal_distribution<double> normal (0.0, 0.15);
    std::vector<double> weights (count);
    for (auto& w : weights)
        w = normal (random);
    weights.back() = 0.02;
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "sample_rate", 48000 }, { "weights", weights } };
}

inline std::vector<int> dilationRun (int count)
{
    std::vector<int> d;
    for (int i = 0; i < count; ++i)
        d.push_back (1 << i);
    return d;
}

/** The four file paths in slot order: amplifier, pedal, response A, response B. */
inline std::array<juce::String, 4> files (const juce::String& amp = juce::String(), const juce::String& pedal = juce::String(),
                                          const juce::String& a = juce::String(), const juce::String& b = juce::String())
{
    return { amp, pedal, a, b };
}

/** buildChain as the loader thread reads its outcome: a refused file gives null with the
    refusal's sentence in `message`; any other exception passes through. */
inline std::unique_ptr<ProcessingChain> buildOrRefuse (const FileSlots::Selection& selection, const ChainSettings& settings,
                                                       juce::String& message)
{
    try
    {
        return buildChain (selection, settings);
    }
    catch (const FileRefused& refused)
    {
        message = refused.sentence();
    }
    return nullptr;
}

/** A chain with its own parameter values and ramps, run the way the audio callback runs it. */
struct Rig
{
    std::array<std::atomic<float>, numParameters> raw {};
    std::unique_ptr<ParameterRamps> ramps = std::make_unique<ParameterRamps>();
    std::unique_ptr<ProcessingChain> chain;
    float gate = 1.0f; // the noise gate's gain on every sample
    SubBlock gateGains {};

    Rig()
    {
        for (int p = 0; p < numParameters; ++p)
        {
            raw[(size_t) p] = parameterTable[(size_t) p].defaultValue;
            ramps->raw[(size_t) p] = &raw[(size_t) p];
        }
    }

    void set (int parameter, float value) { raw[(size_t) parameter] = value; }

    /** Builds the chain; the ramps start at the present values, so nothing ramps in. */
    void build (double rate, std::array<juce::String, 4> paths = {}, int channels = 2, int maxBlock = 512, bool vtr = false, bool standalone = false,
                float slim = 1.0f)
    {
        chain = buildChain ({ paths, vtr }, { .sampleRate = rate, .numChannels = channels, .maxBlock = maxBlock, .standalone = standalone,
                                              .slim = slim, .generation = 1 });
        prepareParameterRamps (*ramps, rate);
    }

    /** Processes the buffer in place in sub-blocks of at most `block` samples. */
    void run (juce::AudioBuffer<float>& buffer, int block = 0)
    {
        if (block <= 0)
            block = chain->maxBlock;
        for (int start = 0; start < buffer.getNumSamples(); start += block)
        {
            const int n = std::min (block, buffer.getNumSamples() - start);
            updateParameterRamps (*ramps, n);
            std::fill_n (gateGains.begin(), n, gate);
            processChain (*chain, buffer, start, n, buffer.getNumChannels(), *ramps, gateGains);
        }
    }

    /** Runs a signal through every channel and returns the output of channel `c`. */
    std::vector<float> runSignal (const std::vector<float>& input, int c = 0, int channels = 1)
    {
        juce::AudioBuffer<float> buffer (channels, (int) input.size());
        for (int ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < input.size(); ++i)
                buffer.setSample (ch, (int) i, input[i]);
        run (buffer);
        return { buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples() };
    }
};

inline std::vector<float> sine (double frequency, double rate, int length, float amplitude = 0.1f)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
    return v;
}

inline double rms (const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (to - from));
}

/** Gain in dB from input to output, over the last quarter of the signal (the filters have settled). */
inline double gainDb (const std::vector<float>& in, const std::vector<float>& out)
{
    const size_t from = in.size() * 3 / 4;
    return 20.0 * std::log10 (rms (out, from, out.size()) / rms (in, from, in.size()));
}

/** Index of the largest magnitude. */
inline int peakIndex (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
} // namespace vantor::test::chain
