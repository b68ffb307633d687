#pragma once

#include <vector>

/** Pitch analysis state of the tuner. Used by the loader thread alone. */
struct TunerState
{
    std::vector<float> window;      // 2 x length samples of input
    std::vector<double> difference; // normalised difference per lag; entry 0 unused
    double sampleRate = 0.0;
    int epoch = 0;
    int fill = 0;
    int length = 0;
};

/** Sizes the state for a host sample rate and empties it. [loader thread] */
void resizeTuner (TunerState& tuner, double sampleRate, int epoch);

/** Pitch of a full window in Hz (0 for none): cumulative-mean-normalised difference with an
    absolute threshold, a walk to the local minimum and parabolic refinement. [loader thread] */
double estimatePitch (TunerState& tuner);

/** Drops the oldest hop (50 ms) of the window so the next estimate follows another hop of input. */
void slideTunerWindow (TunerState& tuner);
