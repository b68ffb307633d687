/*
 * Sizes, analyses and advances the tuner's window. The lag range is a tenth of a second, the
 * estimate takes the first deep dip of the normalised difference, and each slide keeps the newest
 * samples for the next estimate.
 */
#include "TunerState.h"

#include <algorithm>
#include <cmath>

void resizeTuner (TunerState& tuner, double sampleRate, int epoch)
{
    tuner.sampleRate = sampleRate;
    tuner.epoch = epoch;
    tuner.fill = 0;
    // At 48 kHz length is 4801, and the doubled window lets the largest lag still compare a full
    // length of samples.
    tuner.length = 1 + (int) std::floor (sampleRate / 10.0);
    tuner.window.assign ((size_t) tuner.length * 2, 0.0f);
    tuner.difference.assign ((size_t) tuner.length + 1, 0.0);
}

double estimatePitch (TunerState& tuner)
{
    const double r = tuner.sampleRate;
    const int L = tuner.length;
    // At 48 kHz step is 4; below 24 kHz every sample is compared.
    const int step = std::max (1, (int) std::floor (r / 12000.0));
    const float* w = tuner.window.data();
    auto& diff = tuner.difference;

    // Comparing every step-th position keeps this near L * L / step operations per estimate.
    double running = 0.0;
    for (int t = 1; t <= L; ++t)
    {
        double d = 0.0;
        for (int i = 0; i < L; i += step)
        {
            const float delta = w[i] - w[i + t];
            d += (double) (delta * delta);
        }
        running += d;
        // A silent window gives 1, above the 0.15 threshold, so it yields no pitch.
        diff[(size_t) t] = running > 1e-12 ? (double) t * d / running : 1.0;
    }

    // Caps the pitch: at 48 kHz the lowest lag is 34, about 1412 Hz.
    const int lowest = std::max (2, (int) std::floor (r / 1400.0));
    for (int t = lowest; t < L; ++t)
    {
        if (diff[(size_t) t] >= 0.15)
            continue;

        while (t + 1 < L && diff[(size_t) t + 1] < diff[(size_t) t])
            ++t;

        const double a = diff[(size_t) t - 1], b = diff[(size_t) t], c = diff[(size_t) t + 1];
        const double denominator = 2.0 * (2.0 * b - a - c);
        const double shift = std::abs (denominator) > 1e-12 ? (c - a) / denominator : 0.0;
        return r / ((double) t + shift);
    }
    return 0.0;
}

void slideTunerWindow (TunerState& tuner)
{
    // At 48 kHz the hop is 2400, so a full 9602-sample window keeps 7202.
    const int hop = std::max (1, (int) std::floor (tuner.sampleRate * 0.05));
    const int kept = std::max (0, tuner.fill - hop);
    std::move (tuner.window.begin() + (tuner.fill - kept), tuner.window.begin() + tuner.fill, tuner.window.begin());
    tuner.fill = kept;
}
