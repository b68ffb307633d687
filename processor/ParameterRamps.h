#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** Position of each host parameter in the layout and in ParameterRamps. */
enum ParameterIndex : int
{
    pInput,
    pOutput,
    pGateThreshold,
    pGateEnabled,
    pEqEnabled,
    pBass,
    pMiddle,
    pTreble,
    pPresence,
    pHighCut,
    pPedalTone,
    pPedalInput,
    pPedalOutput,
    pPedalMix,
    pPedalBypass,
    pAmpBypass,
    pIrEnabled,
    pIrBlend,
    pTunerEnabled,
    pOutputMode,
    pCalibrateInput,
    pInputCalibration,
    pSlim,
    pCabSplit,
    pEngineMode,
    pVtrGain,
    numParameters
};

/** Parameter IDs, in layout order. */
extern const std::array<const char*, numParameters> parameterIds;

/** A raw parameter value as the processor uses it: a value that is not finite (a host can set
    NaN: JUCE's clamps pass it) becomes the parameter's default, and any other is held to the
    parameter's range. [any thread] */
float cleanParameterValue (int index, float raw) noexcept;

/** Whether the audio thread ramps a parameter per sample (gains and switches). */
bool isRampedParameter (int index) noexcept;

/** Largest sub-block the audio thread ever processes. */
constexpr int maxSubBlock = 4096;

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

/** Per-sample parameter values and the audio thread's own running state.

    Written and read by the audio thread, and by prepareToPlay while no audio callback runs.
    About 500 KB: allocate it once, never on the audio thread. */
struct ParameterRamps
{
    std::array<std::atomic<float>*, numParameters> raw {};
    std::array<float, numParameters> current {};
    std::array<RampState, numParameters> state {};
    std::array<std::array<float, maxSubBlock>, numParameters> values {};
    std::array<std::array<float, maxSubBlock>, numGains> gains {};
    std::array<float, maxSubBlock> gateGains {};
    float gateEnvelope = 0.0f;
    float gateLevel = 1.0f;
    float fade = 1.0f;
    int gateHold = 0;
    bool fadeOutRequested = false;
    bool waitForLatency = false;
    double sampleRate = 48000.0;
};

/** 10^(dB/20) in single precision; exactly 0 at or below -100 dB. */
float decibelsToGain (float dB) noexcept;

/** Ramp lengths and audio-thread state for a new sample rate; ramps start at the present raw values.
    [preparing thread, no audio callback running] */
void prepareParameterRamps (ParameterRamps& ramps, double sampleRate) noexcept;

/** Reads every raw value and fills the ramped parameters' per-sample values for n samples.
    [audio thread] n <= maxSubBlock */
void updateParameterRamps (ParameterRamps& ramps, int n) noexcept;

/** Fills gains[g][0..n) from parameter p's per-sample dB values plus offsetDb.
    [audio thread] call after updateParameterRamps for the same n. */
void fillGainBuffer (ParameterRamps& ramps, int g, int p, float offsetDb, int n) noexcept;

/** Display text of the Tame control: 0..10 shown as 0%..100%. */
juce::String tameValueToText (float value, int maximumLength = 0);

/** Inverse of tameValueToText: "50" or "50%" gives 5, clamped to 0..10. */
float tameTextToValue (const juce::String& text);
