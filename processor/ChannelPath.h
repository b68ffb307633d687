#pragma once

#include "ParameterRamps.h"
#include "ProcessingChain.h"
#include "SubBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** Runs one sub-block of the signal path in place: pedal, amplifier (one NAM model or the blend
    of the VTR captures), amplifier bypass, gate gain, tone stack, cabinet responses, 5 Hz
    high-pass and output gain, on samples start .. start + n - 1 of the first
    min(numChannels, chain.numChannels) channels of the buffer.

    Preconditions: n <= chain.maxBlock; updateParameterRamps has run for these n samples, and
    gateGains holds the noise gate's gains for them; non-finite input samples are already 0.
    The ramps hold only clean values (finite, inside their ranges). The output is always finite and
    within +-vantor::limits::maxOutputSample (raised in "Calibrated" mode by the calibration's
    own gain, FileLimits.h says how). A model output that is not finite is played as silence,
    and its slot is marked in chain.silencedModels.
    [audio thread] Allocates nothing, takes no lock, makes no system call. */
void processChain (ProcessingChain& chain, juce::AudioBuffer<float>& buffer, int start, int n, int numChannels, ParameterRamps& ramps,
                   const SubBlock& gateGains) noexcept;

/** Recomputes the coefficients of every filter whose parameter moved since the last call, for
    all set-up channels; filter states are kept. `current` holds clean values, as
    ParameterRamps::current does. [audio thread] */
void updateFilterCoefficients (ProcessingChain& chain, const std::array<float, numParameters>& current) noexcept;
