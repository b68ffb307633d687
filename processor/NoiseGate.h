#pragma once

#include "SubBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <limits>

/** The noise gate: a peak detector on the raw input that opens with a 5 ms time constant as
    soon as the peak reaches the threshold, stays open while the peak envelope (falling with a
    50 ms time constant) is at or above it and for 10 ms after that, then closes with a 50 ms
    time constant. Its gain is applied after the amplifier, so the detector hears the
    guitar, not the amplifier's noise. A threshold of -100 dB or lower keeps it open.

    Call prepare before the first detect. [audio thread; prepare on the preparing thread while
    no audio callback runs] */
class NoiseGate
{
public:
    /** Sets the rate and opens the gate with an empty envelope. */
    void prepare (double sampleRate) noexcept;

    /** Detects on samples offset .. offset + n - 1 of the first numChannels channels: sets
        non-finite input samples to 0 in place (nothing downstream may see them), raises
        inputPeaks per channel, and fills the gains of the n samples, cross-faded with the
        gate switch's per-sample values (1 = on). n <= maxSubBlock. */
    void detect (juce::AudioBuffer<float>& buffer, int offset, int n, int numChannels, float thresholdDb,
                 const float* gateSwitch, std::array<float, 2>& inputPeaks) noexcept;

    /** The per-sample gains of the last detected sub-block. */
    const SubBlock& gains() const noexcept { return gainValues; }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    SubBlock gainValues {};
    float envelope = 0.0f;
    float level = 1.0f;
    int hold = 0;
    double sampleRate = 48000.0;

    // Fixed by the rate, so computed in prepare rather than per sub-block (a host that calls
    // with a few samples at a time would pay two exponentials per call).
    float release = 0.0f;
    float attack = 0.0f;
    int holdSamples = 0;
    // The threshold's linear value for the dB value it was last computed from.
    float thresholdDbUsed = std::numeric_limits<float>::quiet_NaN();
    float threshold = 0.0f;
};
