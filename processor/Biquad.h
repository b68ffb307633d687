#pragma once

#include <array>
#include <cmath>

/** One second-order section in transposed direct form II, with coefficients already divided
    by a0; built as a pass-through. Single precision for the tone stack and the rate island's
    anti-aliasing filters; double precision for the 5 Hz high-pass, whose poles sit so close
    to the unit circle that single precision would move its corner. */
template <typename Sample>
struct BiquadSection
{
    Sample b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    Sample s1 = 0, s2 = 0;

    /** Takes coefficients in the order of JUCE's IIR coefficient makers (b0, b1, b2, a0, a1,
        a2), divided by a0; the state is kept. [any thread; allocates nothing] */
    void setCoefficients (const std::array<Sample, 6>& c) noexcept
    {
        b0 = c[0] / c[3];
        b1 = c[1] / c[3];
        b2 = c[2] / c[3];
        a1 = c[4] / c[3];
        a2 = c[5] / c[3];
    }

    /** [audio thread] */
    Sample process (Sample x) noexcept
    {
        const Sample y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** Clears a state that an overflow made non-finite, so one bad sample cannot silence the
        filter for good. For finite states it does nothing. [audio thread] */
    void resetIfNotFinite() noexcept
    {
        if (! (std::isfinite (s1) && std::isfinite (s2)))
            s1 = s2 = 0;
    }
};

using Biquad = BiquadSection<float>;
using DcBlocker = BiquadSection<double>;
