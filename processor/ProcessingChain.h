#pragma once

#include "ParameterRamps.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

class NamModelHost;

/** One second-order section in transposed direct form II, single precision.
    Coefficients are already divided by a0; built as a pass-through. */
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    /** [audio thread] */
    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** Clears a state that an overflow made non-finite, so one bad sample cannot silence the
        filter for good. For finite states it does nothing. [audio thread] */
    void resetIfNotFinite() noexcept
    {
        if (! (std::isfinite (s1) && std::isfinite (s2)))
            s1 = s2 = 0.0f;
    }
};

/** The same section in double precision: a 5 Hz high-pass needs the extra precision because
    its poles sit very close to the unit circle. */
struct DcBlocker
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    /** [audio thread] */
    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** [audio thread] */
    void resetIfNotFinite() noexcept
    {
        if (! (std::isfinite (s1) && std::isfinite (s2)))
            s1 = s2 = 0.0;
    }
};

/** A fixed delay of exactly size() samples; a size of 0 passes samples straight through. */
class DelayLine
{
public:
    /** Sets the delay and clears the line. [loader thread] */
    void setSize (int samples);

    int size() const noexcept { return static_cast<int> (line.size()); }

    /** Returns the sample pushed size() calls ago (0 at first) and stores x. [audio thread] */
    float push (float x) noexcept
    {
        if (line.empty())
            return x;

        const float out = line[position];
        line[position] = x;
        if (++position == line.size())
            position = 0;
        return out;
    }

private:
    std::vector<float> line;
    std::size_t position = 0;
};

using SubBlock = std::array<float, maxSubBlock>;

/** Indices into ChannelChain::biquads. */
enum BiquadIndex : int
{
    biquadBass,
    biquadMiddle,
    biquadTreble,
    biquadTame,
    biquadPresence,
    biquadPedalTone,
    numBiquads
};

/** Most VTR captures a chain plays: capture 0 in `amp`, the others in `captures`. */
constexpr int maxCaptures = 5;

/** Everything one output channel runs: models, convolvers, filters, delay lines and work buffers.
    Sized completely when the chain is built, so processing allocates nothing. */
struct ChannelChain
{
    ChannelChain();
    ~ChannelChain();
    ChannelChain (const ChannelChain&) = delete;
    ChannelChain& operator= (const ChannelChain&) = delete;

    std::unique_ptr<NamModelHost> amp;
    std::unique_ptr<NamModelHost> pedal;
    std::array<std::unique_ptr<NamModelHost>, maxCaptures - 1> captures;
    SubBlock captureInput {};
    SubBlock captureOutput {};
    std::array<std::unique_ptr<juce::dsp::Convolution>, 2> convolutions;
    std::array<Biquad, numBiquads> biquads {};
    DcBlocker dcBlocker;
    DelayLine pedalDelay;
    DelayLine ampDelay;
    SubBlock mainBuffer {};
    SubBlock dryBuffer {};
    SubBlock secondBuffer {};
};

/** Indices into ProcessingChain::filterValues, in the order the coefficients are updated. */
enum FilterValueIndex : int
{
    filterPedalTone,
    filterBass,
    filterMiddle,
    filterTreble,
    filterHighCut,
    filterPresence,
    numFilterValues
};

/** Everything the audio thread needs for one set of files at one sample rate. Built off the audio
    thread by buildChain, handed over by pointer, and afterwards changed only in its filter
    coefficients and running state.

    Deleting a chain stops its convolution queue's thread and waits for it: never delete one on
    the audio thread. The members are destroyed in reverse order, so the channels (channel 1
    first) go before the queue their convolvers post to. */
struct ProcessingChain
{
    ProcessingChain();
    ~ProcessingChain();
    ProcessingChain (const ProcessingChain&) = delete;
    ProcessingChain& operator= (const ProcessingChain&) = delete;

    juce::dsp::ConvolutionMessageQueue queue;
    std::array<ChannelChain, 2> channels;
    double sampleRate = 48000.0;
    int numChannels = 1;
    int maxBlock = 512;
    int irMask = 0;
    std::array<float, numFilterValues> filterValues;
    int latency = 0;
    bool anySlimmable = false;
    bool vtrEngine = false;
    bool standalone = false;
    SubBlock sharedSignal {};
    int captureCount = 1;
    SubBlock vtrInputGains {};
    std::array<SubBlock, maxCaptures> captureWeights {};
    std::array<bool, maxCaptures> captureActive {};
    float slim = 1.0f;
    int generation = 0;
};

/** Makes a complete chain for the four file paths (slots: amplifier, pedal, response A, response B;
    empty = none).

    Returns null with `message` set when a file is refused or a model fails to load; throws
    std::runtime_error for a bundle in the NAM engine and captures of unequal latency, and lets
    the bundle and capture readers' exceptions through. On success `message` is not touched.
    [loader thread, or the thread of prepareToPlay; under the processor's prepare lock] */
std::unique_ptr<ProcessingChain> buildChain (double sampleRate,
                                             const std::array<juce::String, 4>& paths,
                                             float slim,
                                             int generation,
                                             int numChannels,
                                             int maxBlock,
                                             bool vtrEngine,
                                             bool standalone,
                                             juce::String& message);
