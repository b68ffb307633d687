/*
 * Tests the tuner's free functions on a TunerState. resizeTuner sizes the buffers from the sample
 * rate, slideTunerWindow drops one hop from a full window, and estimatePitch returns a frequency
 * in Hz, or 0 for no pitch. pitchOf fills the whole window with a sine and marks it full before
 * estimating.
 */
#include "TunerState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double pitchOf (double frequency, double rate, double amplitude = 0.5)
{
    TunerState t;
    resizeTuner (t, rate, 1);
    for (size_t i = 0; i < t.window.size(); ++i)
        t.window[i] = (float) (amplitude * std::sin (2.0 * M_PI * frequency * (double) i / rate));
    t.fill = (int) t.window.size();
    return estimatePitch (t);
}

double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }
} // namespace

TEST (Tuner, SizesFollowTheRate)
{
    // At 48 kHz, length is rate/10 + 1 = 4801 and the window is twice that, 9602; a slide drops
    // rate/20 = 2400 samples. At 44100 Hz the same rules give 4411, 8822 and 2205.
    struct { double rate; int length; size_t window; int hopLeft; } rows[] = {
        { 48000.0, 4801, 9602, 9602 - 2400 },
        { 44100.0, 4411, 8822, 8822 - 2205 },
    };
    for (const auto& row : rows)
    {
        TunerState t;
        resizeTuner (t, row.rate, 3);
        EXPECT_EQ (t.length, row.length);
        EXPECT_EQ (t.window.size(), row.window);
        // One difference entry for each lag from 0 to length.
        EXPECT_EQ (t.difference.size(), (size_t) row.length + 1);
        t.fill = (int) t.window.size();
        slideTunerWindow (t);
        EXPECT_EQ (t.fill, row.hopLeft);
    }
}

TEST (Tuner, PitchOfSinesAcrossTheGuitarRange)
{
    // Open strings of a seven-string guitar up to the 24th fret of the high E.
    const double notes[] = { 61.74, 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 659.26, 987.77, 1318.51 };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double f : notes)
            EXPECT_LT (std::abs (cents (pitchOf (f, rate), f)), 1.0) << f << " Hz at " << rate;
}

TEST (Tuner, SilenceAndOutOfRangeTones)
{
    // A zero-amplitude window must give 0, not a spurious frequency.
    EXPECT_EQ (pitchOf (110.0, 48000.0, 0.0), 0.0);

    // Above about 1412 Hz at 48 kHz no lag short enough is considered: 0 or a lower octave.
    const double high = pitchOf (2000.0, 48000.0);
    EXPECT_TRUE (high == 0.0 || high < 1412.0) << high;
}
