#pragma once

/** Pitch analysis state of the tuner, owned by the processor and used by the loader thread only.
    Placeholder until the tuner lands. */
struct TunerState
{
    int epoch = 0;
};
