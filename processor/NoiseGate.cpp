/*
 * Sets up a peak-driven gate whose per-sample gains are computed in detect from state that prepare
 * must reset first. Each sample's scrubbed peak feeds a decaying envelope, reaching the threshold
 * rearms a hold counter, and a one-pole level moves toward open or closed.
 */
#include "NoiseGate.h"

#include <algorithm>
#include <cmath>

void NoiseGate::prepare (double rate) noexcept
{
    sampleRate = rate;
    envelope = 0.0f;
    level = 1.0f;
    hold = 0;
    release = (float) std::exp (-1.0 / (rate * 0.05));
    attack = (float) std::exp (-1.0 / (rate * 0.005));
    holdSamples = (int) std::floor (rate * 0.01);
    // NaN never equals a dB value, so the first detect always computes the threshold.
    thresholdDbUsed = std::numeric_limits<float>::quiet_NaN();
}

void NoiseGate::detect (juce::AudioBuffer<float>& buffer, int offset, int n, int numChannels, float thresholdDb,
                        const float* gateSwitch, std::array<float, 2>& inputPeaks) noexcept
{
    if (thresholdDb != thresholdDbUsed)
    {
        // At -100 dB or lower the threshold is 0, which any envelope reaches, so the hold never
        // runs out and the gate stays open; -20 dB gives 0.1.
        threshold = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
        thresholdDbUsed = thresholdDb;
    }

    for (int k = 0; k < n; ++k)
    {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            float& x = buffer.getWritePointer (c)[offset + k];
            if (! std::isfinite (x))
                x = 0.0f;
            const float m = std::abs (x);
            inputPeaks[(size_t) c] = std::max (inputPeaks[(size_t) c], m);
            peak = std::max (peak, m);
        }

        envelope = std::max (envelope * release, peak);
        if (envelope >= threshold)
            hold = holdSamples;

        float coefficient = release, target = 0.0f;
        if (hold > 0)
        {
            --hold;
            coefficient = attack;
            target = 1.0f;
        }
        level = (1.0f - coefficient) * target + coefficient * level;
        // A switch value of 0 gives gain 1, and 1 gives the gate's level.
        gainValues[(size_t) k] = 1.0f + (level - 1.0f) * gateSwitch[k];
    }
}
