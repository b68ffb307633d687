#include "ChannelPath.h"

#include "FileLimits.h"
#include "NamModelHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Models keep state (histories, recurrent cells), so a NaN that reached one could silence it for
// good; they only ever see finite samples, and what they return is checked the same way.
// Returns whether any sample was replaced.
bool zeroNonFinite (float* samples, int n) noexcept
{
    bool replaced = false;
    for (int k = 0; k < n; ++k)
        if (! std::isfinite (samples[k]))
        {
            samples[k] = 0.0f;
            replaced = true;
        }
    return replaced;
}

const float* gains (const ParameterRamps& ramps, int g) noexcept
{
    return ramps.gains[static_cast<std::size_t> (g)].data();
}

/** Runs the model in place; when its output is not finite, the slot's bit goes into the
    chain's silencedModels for the processor to tell the user. */
void runModel (ProcessingChain& chain, FileSlot slot, NamModelHost& model, float* samples, int n) noexcept
{
    zeroNonFinite (samples, n);
    model.process (samples, samples, n);
    if (zeroNonFinite (samples, n))
        chain.silencedModels |= silencedBit (slot);
}

Biquad toBiquad (const std::array<float, 6>& coefficients) noexcept
{
    Biquad b;
    b.setCoefficients (coefficients);
    return b;
}

Biquad designFilter (int filter, float v, double sampleRate) noexcept
{
    using Maker = juce::dsp::IIR::ArrayCoefficients<float>;
    // Keeps every corner below Nyquist at any host rate.
    const auto cap = static_cast<float> (0.45 * sampleRate);
    constexpr float shelfQ = 0.707f;

    switch (filter)
    {
        case filterPedalTone:
            return toBiquad (Maker::makeLowPass (sampleRate, std::min (500.0f + 4500.0f * v, cap)));
        case filterBass:
            return toBiquad (Maker::makeLowShelf (sampleRate, std::min (150.0f, cap), shelfQ, decibelsToGain ((v - 5.0f) * 4.0f)));
        case filterMiddle:
        {
            const float dB = (v - 5.0f) * 3.0f;
            // A cut is narrower than a boost, so cutting does not hollow out the whole mid range.
            return toBiquad (Maker::makePeakFilter (sampleRate, std::min (425.0f, cap), dB < 0.0f ? 1.5f : 0.7f, decibelsToGain (dB)));
        }
        case filterTreble:
            return toBiquad (Maker::makeHighShelf (sampleRate, std::min (1800.0f, cap), shelfQ, decibelsToGain ((v - 5.0f) * 2.0f)));
        case filterHighCut:
            if (v <= 0.0f)
                return {};
            return toBiquad (Maker::makeLowPass (sampleRate, std::min (20000.0f * std::pow (0.1f, v / 10.0f), cap)));
        case filterPresence:
        default:
            return toBiquad (Maker::makeHighShelf (sampleRate, std::min (4000.0f, cap), shelfQ, decibelsToGain ((v - 5.0f) * 2.0f)));
    }
}

struct FilterBinding
{
    int parameter;
    int biquad;
};

// In the order of ProcessingChain::filterValues.
constexpr std::array<FilterBinding, numFilterValues> filterBindings { {
    { pPedalTone, biquadPedalTone },
    { pBass, biquadBass },
    { pMiddle, biquadMiddle },
    { pTreble, biquadTreble },
    { pHighCut, biquadTame },
    { pPresence, biquadPresence },
} };

/** Level offsets of the output modes, all taken from channel 0's models. */
struct LevelOffsets
{
    float pedalInput = 0.0f;
    float pedalOutput = 0.0f;
    float ampInput = 0.0f;
    float ampLevel = 1.0f; // linear
    float outputLimit = vantor::limits::maxOutputSample;
};

LevelOffsets levelOffsets (const ChannelChain& first, ParameterRamps& ramps) noexcept
{
    enum { raw, normalized, calibrated };
    const auto& current = ramps.current;
    const int mode = static_cast<int> (std::lround (current[pOutputMode]));
    const float cal = current[pInputCalibration];
    LevelOffsets offsets;

    if (first.pedal != nullptr && mode == calibrated)
    {
        const auto& info = first.pedal->getInfo();
        if (info.input_level_dbu.has_value())
            offsets.pedalInput = cal - static_cast<float> (*info.input_level_dbu);
        if (info.output_level_dbu.has_value())
            offsets.pedalOutput = static_cast<float> (*info.output_level_dbu) - cal;
    }

    if (first.amp != nullptr)
    {
        const auto& info = first.amp->getInfo();
        float levelDb = 0.0f;
        if (mode == calibrated && info.input_level_dbu.has_value())
            offsets.ampInput = cal - static_cast<float> (*info.input_level_dbu);
        if (mode == normalized && info.loudness.has_value())
            levelDb = -18.0f - static_cast<float> (*info.loudness);
        if (mode == calibrated && info.output_level_dbu.has_value())
            levelDb = static_cast<float> (*info.output_level_dbu) - cal;
        offsets.ampLevel = ramps.ampLevel (levelDb);
    }

    // Each decibel the calibration goes below its default raises the output of every capture
    // that states an output level by a decibel: that gain is the design's, not the file's, and
    // with it a real capture of 30 dBu levels as pedal and amplifier reached +118 dBFS at
    // -60 dBu. The last guard moves up with it, stage by stage.
    const auto hasOutputLevel = [] (const std::unique_ptr<NamModelHost>& model)
    { return model != nullptr && model->getInfo().output_level_dbu.has_value(); };
    const float belowDefault = parameterTable[pInputCalibration].defaultValue - cal;
    const int calibratedStages = (hasOutputLevel (first.pedal) ? 1 : 0) + (hasOutputLevel (first.amp) ? 1 : 0);
    if (mode == calibrated && belowDefault > 0.0f)
        offsets.outputLimit *= decibelsToGain (belowDefault * static_cast<float> (calibratedStages));
    return offsets;
}

/** Blend weights and input gains of the VTR captures for this sub-block. */
struct CaptureGains
{
    bool weightsSteady = true;
    bool inputSteady = true;
};

CaptureGains computeCaptureGains (ProcessingChain& chain, ParameterRamps& ramps, int n) noexcept
{
    const float* vtrGain = ramps.values[pVtrGain].data();
    const float* input = ramps.values[pInput].data();
    CaptureGains steady;
    chain.captureActive.fill (false);
    steady.weightsSteady = vtrGain[0] == vtrGain[n - 1];
    steady.inputSteady = input[0] == input[n - 1] && (chain.captureCount > 1 || steady.weightsSteady);

    const int count = juce::jlimit (1, maxCaptures, chain.captureCount);
    const int weightSamples = steady.weightsSteady ? 1 : n;
    for (int m = 0; m < weightSamples; ++m)
    {
        const float position = static_cast<float> (count - 1) * vtrGain[m] / 10.0f;
        const int lower = static_cast<int> (std::floor (position));
        const float fraction = position - static_cast<float> (lower);
        std::array<float, maxCaptures> weights {};
        weights[static_cast<std::size_t> (lower)] += 1.0f - fraction;
        weights[static_cast<std::size_t> (std::min (lower + 1, count - 1))] += fraction;
        for (int k = 0; k < count; ++k)
        {
            chain.captureWeights[static_cast<std::size_t> (k)][static_cast<std::size_t> (m)] = weights[static_cast<std::size_t> (k)];
            if (weights[static_cast<std::size_t> (k)] > 0.0f)
                chain.captureActive[static_cast<std::size_t> (k)] = true;
        }
    }

    // With one capture the gain control has nothing to blend and drives the capture instead,
    // from -24 dB to +24 dB.
    const int gainSamples = steady.inputSteady ? 1 : n;
    for (int m = 0; m < gainSamples; ++m)
    {
        const float extraDb = chain.captureCount == 1 ? (vtrGain[m] - 5.0f) * 4.8f : 0.0f;
        const float dB = input[m] + extraDb;
        chain.vtrInputGains[static_cast<std::size_t> (m)] = steady.inputSteady ? ramps.vtrInputGain (dB) : decibelsToGain (dB);
    }
    return steady;
}

NamModelHost* captureModel (ChannelChain& channel, int k) noexcept
{
    return k == 0 ? channel.amp.get() : channel.captures[static_cast<std::size_t> (k - 1)].get();
}

void runCaptures (ProcessingChain& chain, ChannelChain& channel, const CaptureGains& steady, int n) noexcept
{
    float* main = channel.mainBuffer.data();
    float* out = channel.captureOutput.data();
    const float* in = channel.captureInput.data();
    std::fill (main, main + n, 0.0f);

    for (int k = 0; k < std::min (chain.captureCount, maxCaptures); ++k)
    {
        auto* model = captureModel (channel, k);
        if (! chain.captureActive[static_cast<std::size_t> (k)] || model == nullptr)
            continue;

        const float* inputGains = chain.vtrInputGains.data();
        if (steady.inputSteady)
            juce::FloatVectorOperations::multiply (out, in, inputGains[0], n);
        else
            juce::FloatVectorOperations::multiply (out, in, inputGains, n);

        runModel (chain, FileSlot::amplifier, *model, out, n);

        const float* weights = chain.captureWeights[static_cast<std::size_t> (k)].data();
        if (! steady.weightsSteady)
            juce::FloatVectorOperations::addWithMultiply (main, out, weights, n);
        else if (weights[0] > 0.0f)
            juce::FloatVectorOperations::addWithMultiply (main, out, weights[0], n);
    }
}

/** Pedal, amplifier, gate and tone stack of one channel; leaves the result in the channel's
    dry, main and second buffers. */
void runAmpStages (ProcessingChain& chain,
                   ChannelChain& channel,
                   float* x,
                   int n,
                   ParameterRamps& ramps,
                   const float* gate,
                   const LevelOffsets& levels,
                   const CaptureGains& captureGains) noexcept
{
    float* main = channel.mainBuffer.data();
    float* dry = channel.dryBuffer.data();
    float* second = channel.secondBuffer.data();

    if (channel.pedal != nullptr)
    {
        const float* inputGain = gains (ramps, gainPedalInput);
        for (int k = 0; k < n; ++k)
        {
            dry[k] = channel.pedalDelay.push (x[k]);
            main[k] = x[k] * inputGain[k];
        }
        runModel (chain, FileSlot::pedal, *channel.pedal, main, n);

        // The host buffer holds the pedal stage's result from here on.
        const float* outputGain = gains (ramps, gainPedalOutput);
        const float* mix = ramps.values[pPedalMix].data();
        const float* bypass = ramps.values[pPedalBypass].data();
        auto& tone = channel.biquads[biquadPedalTone];
        for (int k = 0; k < n; ++k)
        {
            const float y = tone.process (main[k]);
            x[k] = dry[k] + (1.0f - bypass[k]) * mix[k] * (y * outputGain[k] - dry[k]);
        }
    }

    const bool hasAmp = channel.amp != nullptr;
    const bool namAmp = hasAmp && ! chain.vtrEngine;
    const float* ampInputGain = gains (ramps, gainAmpInput);
    for (int k = 0; k < n; ++k)
    {
        dry[k] = channel.ampDelay.push (x[k]);
        main[k] = namAmp ? x[k] * ampInputGain[k] : x[k];
    }

    if (namAmp)
        runModel (chain, FileSlot::amplifier, *channel.amp, main, n);
    else if (hasAmp)
    {
        std::copy (x, x + n, channel.captureInput.data());
        runCaptures (chain, channel, captureGains, n);
    }

    const float* ampBypass = ramps.values[pAmpBypass].data();
    const float* eqEnabled = ramps.values[pEqEnabled].data();
    auto& bq = channel.biquads;
    for (int k = 0; k < n; ++k)
    {
        const float h = hasAmp ? 1.0f - ampBypass[k] : 0.0f;
        float f;
        if (namAmp)
            f = dry[k] + h * (levels.ampLevel * main[k] - dry[k]);
        else
            f = h == 1.0f ? main[k] : dry[k] + h * (main[k] - dry[k]);
        f *= gate[k];

        float toned = bq[biquadBass].process (f);
        toned = bq[biquadMiddle].process (toned);
        toned = bq[biquadTreble].process (toned);
        toned = bq[biquadTame].process (toned);
        toned = bq[biquadPresence].process (toned);
        float y = f + (1.0f - ampBypass[k]) * eqEnabled[k] * (toned - f);
        // The convolvers keep seconds of history: they are never fed a non-finite sample.
        if (! std::isfinite (y))
            y = 0.0f;
        dry[k] = main[k] = second[k] = y;
    }
}

/** Whether channel 1 may take channel 0's result of the stages before the cabinet for this
    sub-block. Everything those stages read besides the input (gains, gate, VTR weights,
    filter coefficients, level offsets) is the chain's and shared, and their states are equal
    while the inputs have been; so equal input bits give equal output bits. At the first
    sub-block whose inputs differ (or that runs channel 0 alone), channel 1 takes over
    channel 0's state from before it and computes for itself from then on. */
bool takeFirstChannelsResult (ProcessingChain& chain, const juce::AudioBuffer<float>& buffer, int start, int n, int channelsToRun) noexcept
{
    if (! chain.channelsInStep)
        return false;
    if (channelsToRun == 2
        && std::memcmp (buffer.getReadPointer (0, start), buffer.getReadPointer (1, start), sizeof (float) * static_cast<std::size_t> (n)) == 0)
        return true;
    chain.channels[1].copyAmpStagesFrom (chain.channels[0]);
    chain.channelsInStep = false;
    return false;
}

void runConvolution (Convolver* convolution, float* samples, int n) noexcept
{
    if (convolution != nullptr)
        convolution->process (samples, n);
}
} // namespace

void updateFilterCoefficients (ProcessingChain& chain, const std::array<float, numParameters>& current) noexcept
{
    for (int i = 0; i < numFilterValues; ++i)
    {
        const auto binding = filterBindings[static_cast<std::size_t> (i)];
        const float v = current[static_cast<std::size_t> (binding.parameter)];
        auto& stored = chain.filterValues[static_cast<std::size_t> (i)];
        if (v == stored)
            continue;
        stored = v;

        const Biquad designed = designFilter (i, v, chain.sampleRate);
        for (int c = 0; c < chain.numChannels; ++c)
        {
            auto& target = chain.channels[static_cast<std::size_t> (c)].biquads[static_cast<std::size_t> (binding.biquad)];
            target.b0 = designed.b0;
            target.b1 = designed.b1;
            target.b2 = designed.b2;
            target.a1 = designed.a1;
            target.a2 = designed.a2;
        }
    }
}

void processChain (ProcessingChain& chain, juce::AudioBuffer<float>& buffer, int start, int n, int numChannels, ParameterRamps& ramps,
                   const SubBlock& gateGains) noexcept
{
    n = std::min ({ n, chain.maxBlock, maxSubBlock, buffer.getNumSamples() - start });
    const int channelsToRun = std::min ({ numChannels, chain.numChannels, buffer.getNumChannels() });
    if (n <= 0 || start < 0 || channelsToRun <= 0)
        return;

    updateFilterCoefficients (chain, ramps.current);

    const auto& first = chain.channels[0];
    const LevelOffsets levels = levelOffsets (first, ramps);
    if (first.pedal != nullptr)
    {
        fillGainBuffer (ramps, gainPedalInput, pPedalInput, levels.pedalInput, n);
        fillGainBuffer (ramps, gainPedalOutput, pPedalOutput, levels.pedalOutput, n);
    }
    if (first.amp != nullptr && ! chain.vtrEngine)
        fillGainBuffer (ramps, gainAmpInput, pInput, levels.ampInput, n);
    fillGainBuffer (ramps, gainOutput, pOutput, 0.0f, n);

    CaptureGains captureGains;
    if (chain.vtrEngine && first.amp != nullptr)
        captureGains = computeCaptureGains (chain, ramps, n);

    const bool secondTakesFirst = takeFirstChannelsResult (chain, buffer, start, n, channelsToRun);
    const bool split = channelsToRun == 2 && chain.irMask == 3;
    const float* blend = ramps.values[pIrBlend].data();
    const float* cabSplit = ramps.values[pCabSplit].data();
    const float* irEnabled = ramps.values[pIrEnabled].data();
    const float* outputGain = gains (ramps, gainOutput);

    for (int c = 0; c < channelsToRun; ++c)
    {
        auto& channel = chain.channels[static_cast<std::size_t> (c)];
        float* x = buffer.getWritePointer (c, start);
        float* main = channel.mainBuffer.data();
        float* dry = channel.dryBuffer.data();
        float* second = channel.secondBuffer.data();

        if ((chain.standalone || secondTakesFirst) && c == 1)
        {
            // Channel 0's dry buffer still holds its tone-stack output (its cabinet works on
            // the other two).
            const float* shared = chain.standalone ? chain.sharedSignal.data() : chain.channels[0].dryBuffer.data();
            std::copy (shared, shared + n, dry);
            std::copy (shared, shared + n, main);
            std::copy (shared, shared + n, second);
        }
        else
        {
            runAmpStages (chain, channel, x, n, ramps, gateGains.data(), levels, captureGains);
            if (chain.standalone && c == 0)
                std::copy (dry, dry + n, chain.sharedSignal.data());
        }

        runConvolution (channel.convolutions[0].get(), main, n);
        runConvolution (channel.convolutions[1].get(), second, n);

        const auto position = static_cast<float> (c);
        for (int k = 0; k < n; ++k)
        {
            float wet;
            switch (chain.irMask)
            {
                case 3:
                {
                    // With the split fully on, channel 0 hears only A and channel 1 only B.
                    const float s = split ? cabSplit[k] : 0.0f;
                    const float p = blend[k] + s * (position - blend[k]);
                    wet = main[k] + p * (second[k] - main[k]);
                    break;
                }
                case 1: wet = main[k]; break;
                case 2: wet = second[k]; break;
                default: wet = dry[k]; break;
            }
            const float v = dry[k] + (wet - dry[k]) * irEnabled[k];
            const float out = static_cast<float> (channel.dcBlocker.process (static_cast<double> (v))) * outputGain[k];
            x[k] = std::isfinite (out) ? std::clamp (out, -levels.outputLimit, levels.outputLimit) : 0.0f;
        }

        for (auto& biquad : channel.biquads)
            biquad.resetIfNotFinite();
        channel.dcBlocker.resetIfNotFinite();
    }
}
