#include "ParameterRamps.h"

#include <algorithm>
#include <cmath>
#include <limits>

float decibelsToGain (float dB) noexcept
{
    if (dB <= -100.0f)
        return 0.0f;
    return std::pow (10.0f, dB * 0.05f);
}

float SteadyGain::operator() (float dB) noexcept
{
    // Not-a-number never equals itself, so it is converted every time, like any first value.
    if (dB != lastDb)
    {
        lastGain = decibelsToGain (dB);
        lastDb = dB;
    }
    return lastGain;
}

namespace
{
float readClean (const ParameterRamps& ramps, int i) noexcept
{
    const auto* raw = ramps.raw[(size_t) i];
    return cleanParameterValue (i, raw != nullptr ? raw->load() : parameterTable[(size_t) i].defaultValue);
}
} // namespace

void prepareParameterRamps (ParameterRamps& ramps, double sampleRate) noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto& r = ramps.state[(size_t) i];
        r.length = (int) std::floor (sampleRate * parameterTable[(size_t) i].rampSeconds);
        const float now = readClean (ramps, i);
        r.value = now;
        r.target = now;
        r.remaining = 0;
        r.increment = 0.0f;
    }
    ramps.sampleRate = sampleRate;
}

void updateParameterRamps (ParameterRamps& ramps, int n) noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        // The one place the audio thread reads raw values: the ramps, gains, gate, tuner
        // mute and filter designs downstream see only clean ones.
        const float v = readClean (ramps, i);
        ramps.current[(size_t) i] = v;

        if (! isRampedParameter (i))
            continue;

        auto& r = ramps.state[(size_t) i];
        auto* out = ramps.values[(size_t) i].data();

        if (! juce::approximatelyEqual (v, r.target,
                                        juce::Tolerance<float>()
                                            .withAbsolute (std::numeric_limits<float>::min())
                                            .withRelative (std::numeric_limits<float>::epsilon())))
        {
            r.target = v;
            if (r.length > 0)
            {
                // A change during a ramp restarts it from where it stands.
                r.remaining = r.length;
                r.increment = (v - r.value) / (float) r.length;
            }
            else
            {
                r.value = v;
                r.remaining = 0;
            }
        }

        if (r.remaining > 0)
        {
            for (int k = 0; k < n; ++k)
            {
                if (r.remaining > 0)
                {
                    --r.remaining;
                    // The last step lands exactly on the target, whatever the rounding of the increments.
                    r.value = (r.remaining == 0) ? r.target : r.value + r.increment;
                    out[k] = r.value;
                }
                else
                {
                    out[k] = r.target;
                }
            }
        }
        else
        {
            std::fill (out, out + n, v);
        }
    }
}

void fillGainBuffer (ParameterRamps& ramps, int g, int p, float offsetDb, int n) noexcept
{
    if (n <= 0)
        return;

    const auto* values = ramps.values[(size_t) p].data();
    auto* gains = ramps.gains[(size_t) g].data();
    const float a = values[0];
    const float b = values[n - 1];

    if (a != b)
    {
        for (int j = 0; j < n; ++j)
            gains[j] = decibelsToGain (values[j] + offsetDb);
    }
    else
    {
        std::fill (gains, gains + n, ramps.steadyGains[(size_t) g] (a + offsetDb));
    }
}
