#include "RateIsland.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <juce_dsp/juce_dsp.h>

#include "nam/dsp.h"

namespace
{
// The model-rate queue starts with this many zeros, so the model-to-host conversion
// never waits for a model block that the next chunk's input has yet to produce.
constexpr int primingSamples = 16;

// Above this the anti-aliasing filter would reach into the band where its own
// transition (and the interpolator's droop) colours the top octave audibly.
constexpr double maxCutoffHz = 21500.0;
} // namespace

ConversionPlan planConversion (int available, int maxOutputs, double step, double phase) noexcept
{
    ConversionPlan plan { 0, 0, phase };
    while (plan.outputs < maxOutputs)
    {
        // The inputs the next output needs, counted the way the interpolator pulls them:
        // one subtraction of 1.0 per input (a single subtraction of the count could round
        // differently and drift from its position).
        auto next = plan.phase;
        int need = 0;
        while (next >= 1.0)
        {
            next -= 1.0;
            ++need;
        }
        if (need > available - plan.inputsUsed)
            break;

        plan.inputsUsed += need;
        ++plan.outputs;
        plan.phase = next + step;
    }
    return plan;
}

double butterworthGroupDelay (double sampleRate, double cutoff) noexcept
{
    // Sum over the two sections of 1 / (Q w) with w the prewarped cutoff: the delay at DC.
    return 2.613125941086725 / (2.0 * std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
}

//==============================================================================
void SampleFifo::prepare (int n)
{
    storage.assign ((size_t) std::max (n, 0), 0.0f);
    readIndex = writeIndex = 0;
}

bool SampleFifo::push (const float* samples, int count) noexcept
{
    if (count < 0 || capacity() - available() < count)
        return false;

    if (writeIndex + count > capacity())
    {
        const auto unread = available();
        std::copy (storage.begin() + readIndex, storage.begin() + writeIndex, storage.begin());
        readIndex = 0;
        writeIndex = unread;
    }

    std::copy (samples, samples + count, storage.begin() + writeIndex);
    writeIndex += count;
    return true;
}

void SampleFifo::consume (int count) noexcept
{
    readIndex += count;
    if (readIndex >= writeIndex)
        readIndex = writeIndex = 0;
}

bool SampleFifo::copyFrom (const SampleFifo& other) noexcept
{
    if (other.storage.size() != storage.size())
        return false;
    std::copy (other.storage.begin() + other.readIndex, other.storage.begin() + other.writeIndex, storage.begin() + other.readIndex);
    readIndex = other.readIndex;
    writeIndex = other.writeIndex;
    return true;
}

//==============================================================================
void ButterworthLowPass::design (double sampleRate, double cutoff) noexcept
{
    // The Q values of the two pole pairs of a fourth-order Butterworth response.
    constexpr std::array<float, 2> q { 0.5411961f, 1.3065629f };

    for (size_t i = 0; i < sections.size(); ++i)
    {
        sections[i] = {};
        sections[i].setCoefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, (float) cutoff, q[i]));
    }
}

void ButterworthLowPass::process (float* samples, int n) noexcept
{
    // Both sections in one pass: their recursions are independent chains the processor
    // can overlap. Working on local copies keeps coefficients and states in registers;
    // the compiler would otherwise reload them after every store through samples, which
    // might alias them.
    auto one = sections[0];
    auto two = sections[1];
    for (int i = 0; i < n; ++i)
    {
        const auto x = samples[i];
        const auto y = one.b0 * x + one.s1;
        one.s1 = one.b1 * x - one.a1 * y + one.s2;
        one.s2 = one.b2 * x - one.a2 * y;

        const auto z = two.b0 * y + two.s1;
        two.s1 = two.b1 * y - two.a1 * z + two.s2;
        two.s2 = two.b2 * y - two.a2 * z;
        samples[i] = z;
    }
    sections[0] = one;
    sections[1] = two;
}

//==============================================================================
void RateIsland::prime (nam::DSP& modelToRun, double h, double m, int blockSize, int capacity)
{
    model = &modelToRun;
    modelCapacity = capacity;
    active = false;
    latencySamples = 0;

    if (std::abs (h - m) < 0.5)
        return;

    active = true;
    const auto r = h / m;
    modelToHostRatio = m / h;
    hostToModelRatio = r;
    hostFaster = h > m;

    toModel.reset();
    toHost.reset();
    toModelPhase = toHostPhase = 1.0; // where a reset interpolator starts

    inputFifo.prepare (blockSize + (int) std::ceil (h / m) + 32);
    outputFifo.prepare ((int) std::ceil (m / h) + 2 * modelCapacity + 48);
    modelIn.assign ((size_t) modelCapacity, 0.0f);
    modelOut.assign ((size_t) modelCapacity, 0.0f);

    const std::array<float, primingSamples> silence {};
    if (! outputFifo.push (silence.data(), primingSamples))
        throw std::runtime_error ("NAM rate-island queue could not be primed.");

    const auto cutoff = std::min (0.45 * std::min (h, m), maxCutoffHz);
    double filterDelay = 0.0;
    if (hostFaster)
    {
        // Band-limit before decimating to the model rate and again after interpolating
        // back up, both at the host rate.
        preFilter.design (h, cutoff);
        postFilter.design (h, cutoff);
        filterDelay = 2.0 * butterworthGroupDelay (h, cutoff);
    }
    else
    {
        // The host's signal is already band-limited below the model's Nyquist; only the
        // model's own output above the host's Nyquist must go before decimating.
        modelFilter.design (m, cutoff);
        filterDelay = butterworthGroupDelay (m, cutoff) * r;
    }

    // Each Lagrange interpolator delays by two of its input samples; the priming zeros
    // are model samples.
    latencySamples = (int) std::lround (2.0 * (r + 1.0) + primingSamples * r + filterDelay);
}

void RateIsland::runModel (float* in, float* out, int frames)
{
    float* inputs[] = { in };
    float* outputs[] = { out };
    model->Process (inputs, outputs, frames);
}

bool RateIsland::failWithSilence (float* hostOut, int n) noexcept
{
    std::fill (hostOut, hostOut + n, 0.0f);
    return false;
}

bool RateIsland::render (float* hostIn, float* hostOut, int n)
{
    if (! active)
    {
        runModel (hostIn, hostOut, n);
        return true;
    }

    if (hostFaster)
        preFilter.process (hostIn, n);

    if (! inputFifo.push (hostIn, n))
        return failWithSilence (hostOut, n);

    for (auto plan = planConversion (inputFifo.available(), modelCapacity, hostToModelRatio, toModelPhase);
         plan.outputs > 0;
         plan = planConversion (inputFifo.available(), modelCapacity, hostToModelRatio, toModelPhase))
    {
        const auto used = toModel.process (hostToModelRatio, inputFifo.readPointer(), modelIn.data(), plan.outputs);
        if (used != plan.inputsUsed)
            return failWithSilence (hostOut, n);
        toModelPhase = plan.phase;
        inputFifo.consume (used);

        runModel (modelIn.data(), modelOut.data(), plan.outputs);

        if (! hostFaster)
            modelFilter.process (modelOut.data(), plan.outputs);

        if (! outputFifo.push (modelOut.data(), plan.outputs))
            return failWithSilence (hostOut, n);
    }

    const auto plan = planConversion (outputFifo.available(), n, modelToHostRatio, toHostPhase);
    if (plan.outputs < n)
        return failWithSilence (hostOut, n);

    const auto used = toHost.process (modelToHostRatio, outputFifo.readPointer(), hostOut, n);
    if (used != plan.inputsUsed)
        return failWithSilence (hostOut, n);
    toHostPhase = plan.phase;
    outputFifo.consume (used);

    if (hostFaster)
        postFilter.process (hostOut, n);
    return true;
}

namespace
{
// juce::LagrangeInterpolator can be moved but not copied. Its members are plain values (the
// last five inputs, the sub-sample position and a ring index), so a move copies them and
// leaves the source as it was.
void copyInterpolator (juce::LagrangeInterpolator& to, const juce::LagrangeInterpolator& from) noexcept
{
    to = std::move (const_cast<juce::LagrangeInterpolator&> (from));
}
} // namespace

bool RateIsland::copyStateFrom (const RateIsland& other) noexcept
{
    if (other.active != active || other.hostToModelRatio != hostToModelRatio || other.modelCapacity != modelCapacity
        || other.inputFifo.capacity() != inputFifo.capacity() || other.outputFifo.capacity() != outputFifo.capacity())
        return false;
    if (! active)
        return true;

    inputFifo.copyFrom (other.inputFifo);
    outputFifo.copyFrom (other.outputFifo);
    copyInterpolator (toModel, other.toModel);
    copyInterpolator (toHost, other.toHost);
    toModelPhase = other.toModelPhase;
    toHostPhase = other.toHostPhase;
    preFilter = other.preFilter;
    postFilter = other.postFilter;
    modelFilter = other.modelFilter;
    return true;
}
