#pragma once

#include "ParameterTable.h"
#include "SubBlock.h"

#include <array>
#include <atomic>
#include <limits>

/** Gain arrays of ParameterRamps::gains. */
enum GainIndex : int
{
    gainPedalInput,
    gainPedalOutput,
    gainAmpInput,
    gainOutput,
    numGains
};

/** One parameter's linear ramp. */
struct RampState
{
    float value = 0.0f;
    float target = 0.0f;
    int remaining = 0;
    float increment = 0.0f;
    int length = 0;
};

/** decibelsToGain that keeps its last argument and result, so a value that stays put costs
    no power function per sub-block. [audio thread] */
class SteadyGain
{
public:
    float operator() (float dB) noexcept;

private:
    float lastDb = std::numeric_limits<float>::quiet_NaN();
    float lastGain = 0.0f;
};

/** Per-sample parameter values of the audio thread.

    Written and read by the audio thread, and by prepareToPlay while no audio callback runs.
    About 500 KB: allocate it once, never on the audio thread. */
struct ParameterRamps
{
    std::array<std::atomic<float>*, numParameters> raw {};
    std::array<float, numParameters> current {}; // clean values (cleanParameterValue) of the current sub-block
    std::array<RampState, numParameters> state {};
    std::array<SubBlock, numParameters> values {}; // ramped parameters only
    std::array<SubBlock, numGains> gains {};
    std::array<SteadyGain, numGains> steadyGains {}; // fillGainBuffer's, per gain array
    SteadyGain ampLevel;                             // the amplifier's output-mode level
    SteadyGain vtrInputGain;                         // the VTR captures' input gain
    double sampleRate = 48000.0;
};

/** 10^(dB/20) in single precision; exactly 0 at or below -100 dB. */
float decibelsToGain (float dB) noexcept;

/** Ramp lengths for a new sample rate; ramps start at the present values.
    [preparing thread, no audio callback running] */
void prepareParameterRamps (ParameterRamps& ramps, double sampleRate) noexcept;

/** Reads every raw value once, through cleanParameterValue, and fills the ramped parameters'
    per-sample values for n samples: nothing downstream ever sees a value that is not finite
    or out of range. [audio thread] n <= maxSubBlock */
void updateParameterRamps (ParameterRamps& ramps, int n) noexcept;

/** Fills gains[g][0..n) from parameter p's per-sample dB values plus offsetDb.
    [audio thread] call after updateParameterRamps for the same n. */
void fillGainBuffer (ParameterRamps& ramps, int g, int p, float offsetDb, int n) noexcept;
