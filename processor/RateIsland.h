#pragma once

// Runs a model at its own sample rate inside a host running at another one: host-rate
// samples are resampled to the model rate, processed, and resampled back, with
// fourth-order Butterworth low-passes against aliasing and a fixed, reported latency.
// When the two rates differ by less than 0.5 Hz the island is off and the model takes
// the host's blocks directly.

#include "Biquad.h"

#include <array>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

namespace nam
{
class DSP;
}

/** How many outputs a Lagrange interpolation can make from the queued input. */
struct ConversionPlan
{
    int outputs = 0;
    int inputsUsed = 0;
    double phase = 1.0; // the interpolator's sub-sample position after those outputs
};

/** Replays juce::LagrangeInterpolator's own bookkeeping (pull whole input samples while
    the position is at least 1, one output, advance by step), so it is known beforehand
    how many of `available` inputs up to maxOutputs outputs take. The phase is stepped
    with the same operations as the interpolator's, so both stay bit-identical.
    [any thread] */
ConversionPlan planConversion (int available, int maxOutputs, double step, double phase) noexcept;

/** Low-frequency delay of ButterworthLowPass, in samples at sampleRate. */
double butterworthGroupDelay (double sampleRate, double cutoff) noexcept;

/** A linear queue of floats that compacts only when a push would run past its end. */
class SampleFifo
{
public:
    /** Storage of n zeros, empty. [loader thread] */
    void prepare (int n);

    int available() const noexcept { return writeIndex - readIndex; }
    int capacity() const noexcept { return (int) storage.size(); }
    const float* readPointer() const noexcept { return storage.data() + readIndex; }

    /** False, and nothing written, when fewer than count places are free. */
    bool push (const float* samples, int count) noexcept;

    /** Precondition: count <= available(). */
    void consume (int count) noexcept;

    /** Takes over other's queued samples and indices; false, changing nothing, when the
        storage sizes differ. [audio thread] */
    bool copyFrom (const SampleFifo& other) noexcept;

private:
    std::vector<float> storage;
    int readIndex = 0;
    int writeIndex = 0;
};

/** Fourth-order Butterworth low-pass: two biquads in transposed direct form II. */
class ButterworthLowPass
{
public:
    /** Coefficients for cutoff (Hz) at sampleRate, state cleared. Allocates nothing.
        Precondition: 0 < cutoff < sampleRate / 2. */
    void design (double sampleRate, double cutoff) noexcept;

    /** Filters n samples in place. [audio thread] */
    void process (float* samples, int n) noexcept;

private:
    std::array<Biquad, 2> sections;
};

class RateIsland
{
public:
    /** Decides once whether the island runs and sizes everything it needs: the queues
        for host chunks of up to blockSize samples, model blocks of up to modelCapacity
        frames (the size the model was reset with), filters and latency. model must
        outlive the island. Throws std::runtime_error "NAM rate-island queue could not
        be primed.". Call once. [loader thread] */
    void prime (nam::DSP& model, double hostSampleRate, double modelSampleRate, int blockSize, int modelCapacity);

    bool isActive() const noexcept { return active; }
    int getLatencySamples() const noexcept { return latencySamples; }

    /** Converts hostIn[0..n) into hostOut[0..n) through the model, n <= blockSize;
        hostIn is filtered in place. Returns false when the queues cannot keep up (which
        the sizes above rule out) after writing n zeros to hostOut; the island must not
        be used again then. Throws only what the model's Process throws. Allocates
        nothing. [audio thread] */
    bool render (float* hostIn, float* hostOut, int n);

    /** Takes over other's running state (queues, interpolator histories and positions,
        filter states); the model's own state is its owner's to copy. other must have been
        primed for the same rates and sizes, or this returns false. Allocates nothing.
        [audio thread] */
    bool copyStateFrom (const RateIsland& other) noexcept;

private:
    bool failWithSilence (float* hostOut, int n) noexcept;
    void runModel (float* in, float* out, int frames);

    nam::DSP* model = nullptr;
    bool active = false;
    bool hostFaster = false;
    double hostToModelRatio = 1.0;
    double modelToHostRatio = 1.0;
    double toModelPhase = 1.0;
    double toHostPhase = 1.0;
    int modelCapacity = 0;
    int latencySamples = 0;

    juce::LagrangeInterpolator toModel, toHost;
    SampleFifo inputFifo, outputFifo;
    std::vector<float> modelIn, modelOut;
    ButterworthLowPass preFilter, postFilter, modelFilter;
};
