#pragma once

// The host parameters, one row each, in the order hosts, saved states and the audio thread
// number them. The indices, makeParameters's layout, the ramped set, the clean-up of raw
// values, the editor's bindings and the texts its knobs show all come from this table: adding
// a parameter is one row (and its control, where the editor shows one).

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <limits>
#include <span>
#include <string_view>

enum class ParameterKind
{
    number, // juce::AudioParameterFloat: minimum .. maximum in steps of `step`, skew 1
    toggle, // juce::AudioParameterBool: raw value 0 or 1
    choice  // juce::AudioParameterChoice: raw value is the index into `choices`
};

/** Hosts' text of the Tame control: 0..10 shown as 0%..100%. (The editor's knob has its own,
    the row's DisplayFormat: ParameterTable.cpp says why they are two.) */
juce::String tameValueToText (float value, int maximumLength = 0);

/** Inverse of tameValueToText: "50" or "50%" gives 5, clamped to 0..10. */
float tameTextToValue (const juce::String& text);

/** How the editor's knobs write a number parameter's value and read typed text back. Hosts
    never see it: they get JUCE's own text, or the row's valueToText and textToValue. */
struct DisplayFormat
{
    const char* unit = "";     // after the number, as the editor shows it (" dB")
    int decimals = 1;          // 1 or 2, for a value shown as a number
    double percentScale = 0.0; // not 0: shown as the value times this, rounded, then "%"

    /** The value's text without the unit (the knob appends it). A value that rounds to zero
        shows as zero, never with a minus sign. [any thread] */
    juce::String toText (double value) const;
    /** The value typed text stands for: its leading number (a unit, "%" or other text around it
        is ignored), divided by percentScale for a percentage; not held to the range (the knob
        does that). [any thread] */
    double fromText (const juce::String& text) const;
};

/** One host parameter. Plain constant record. */
struct ParameterInfo
{
    const char* id;   // what hosts, presets and the editor address it by
    const char* name; // shown by hosts
    ParameterKind kind;
    float minimum;
    float maximum;
    float step;
    float defaultValue;
    double rampSeconds;                      // per-sample linear ramp of this length; 0 = read once per sub-block
    DisplayFormat display {};                // number parameters only: the editor's text
    std::span<const char* const> choices {}; // choice parameters only
    const char* label = "";
    juce::String (*valueToText) (float, int) = nullptr; // null: JUCE's own text
    float (*textToValue) (const juce::String&) = nullptr;
};

namespace parameter_table_detail
{
inline constexpr const char* outputModes[] { "Raw", "Normalized", "Calibrated" };
inline constexpr const char* engines[] { "NAM", "VTR" };

// Gains and switches move over 10 ms, so switches cross-fade; the tuner mutes over 5 ms.
inline constexpr double ramp = 0.01;
inline constexpr double tunerRamp = 0.005;
inline constexpr double none = 0.0;

// The editor's texts; a number without one shows with one decimal and no unit.
inline constexpr DisplayFormat dB { " dB" };
inline constexpr DisplayFormat dBu { " dBu" };
inline constexpr DisplayFormat twoDecimals { "", 2 };
inline constexpr DisplayFormat percentOfOne { "", 1, 100.0 }; // 0 .. 1 as 0% .. 100%
inline constexpr DisplayFormat percentOfTen { "", 1, 10.0 };  // 0 .. 10 as 0% .. 100%

using enum ParameterKind;
} // namespace parameter_table_detail

inline constexpr auto parameterTable = []
{
    using namespace parameter_table_detail;
    return std::array {
        ParameterInfo { "input", "Input", number, -24.0f, 24.0f, 0.1f, 0.0f, ramp, dB },
        ParameterInfo { "output", "Output", number, -40.0f, 12.0f, 0.1f, 0.0f, ramp, dB },
        ParameterInfo { "gateThreshold", "Gate threshold", number, -100.0f, 0.0f, 0.1f, -70.0f, none, dB },
        ParameterInfo { "gateEnabled", "Gate", toggle, 0.0f, 1.0f, 1.0f, 1.0f, ramp },
        ParameterInfo { "eqEnabled", "Tone stack", toggle, 0.0f, 1.0f, 1.0f, 1.0f, ramp },
        ParameterInfo { "bass", "Low", number, 0.0f, 10.0f, 0.1f, 5.0f, none },
        ParameterInfo { "middle", "Mid", number, 0.0f, 10.0f, 0.1f, 5.0f, none },
        ParameterInfo { "treble", "High", number, 0.0f, 10.0f, 0.1f, 5.0f, none },
        ParameterInfo { "presence", "Presence", number, 0.0f, 10.0f, 0.1f, 5.0f, none },
        ParameterInfo { "highCut", "Tame", number, 0.0f, 10.0f, 0.1f, 0.0f, none, percentOfTen, {}, "%", tameValueToText, tameTextToValue },
        ParameterInfo { "pedalTone", "Pedal tone", number, 0.0f, 10.0f, 0.1f, 5.0f, none },
        ParameterInfo { "pedalInput", "Pedal input", number, -20.0f, 20.0f, 0.1f, 0.0f, ramp, dB },
        ParameterInfo { "pedalOutput", "Pedal output", number, -24.0f, 24.0f, 0.1f, 0.0f, ramp, dB },
        ParameterInfo { "pedalMix", "Pedal mix", number, 0.0f, 1.0f, 0.001f, 1.0f, ramp, percentOfOne },
        ParameterInfo { "pedalBypass", "Pedal bypass", toggle, 0.0f, 1.0f, 1.0f, 0.0f, ramp },
        ParameterInfo { "ampBypass", "Amp bypass", toggle, 0.0f, 1.0f, 1.0f, 0.0f, ramp },
        ParameterInfo { "irEnabled", "Cabinet IRs", toggle, 0.0f, 1.0f, 1.0f, 1.0f, ramp },
        ParameterInfo { "irBlend", "IR blend", number, 0.0f, 1.0f, 0.001f, 0.5f, ramp, twoDecimals },
        ParameterInfo { "tunerEnabled", "Tuner", toggle, 0.0f, 1.0f, 1.0f, 0.0f, tunerRamp },
        ParameterInfo { "outputMode", "Output mode", choice, 0.0f, 2.0f, 1.0f, 0.0f, none, {}, outputModes },
        ParameterInfo { "calibrateInput", "Calibrate input", toggle, 0.0f, 1.0f, 1.0f, 0.0f, none }, // exposed and saved; nothing reads it
        ParameterInfo { "inputCalibration", "Interface calibration", number, -60.0f, 60.0f, 0.1f, 12.0f, none, dBu },
        ParameterInfo { "slim", "Slim model size", number, 0.0f, 1.0f, 0.001f, 1.0f, none, percentOfOne }, // a change rebuilds the chain
        ParameterInfo { "cabSplit", "Cab split", toggle, 0.0f, 1.0f, 1.0f, 0.0f, ramp },
        ParameterInfo { "engineMode", "Amp engine", choice, 0.0f, 1.0f, 1.0f, 0.0f, none, {}, engines },
        ParameterInfo { "vtrGain", "VTR Gain", number, 0.0f, 10.0f, 0.001f, 5.0f, ramp },
    };
}();

inline constexpr int numParameters = static_cast<int> (parameterTable.size());

/** Position of the parameter with this id; an unknown id does not compile. */
consteval int parameterIndex (std::string_view id)
{
    for (std::size_t i = 0; i < parameterTable.size(); ++i)
        if (std::string_view (parameterTable[i].id) == id)
            return static_cast<int> (i);
    throw "no parameter has this id";
}

// The indices the code refers to by name.
inline constexpr int pInput = parameterIndex ("input");
inline constexpr int pOutput = parameterIndex ("output");
inline constexpr int pGateThreshold = parameterIndex ("gateThreshold");
inline constexpr int pGateEnabled = parameterIndex ("gateEnabled");
inline constexpr int pEqEnabled = parameterIndex ("eqEnabled");
inline constexpr int pBass = parameterIndex ("bass");
inline constexpr int pMiddle = parameterIndex ("middle");
inline constexpr int pTreble = parameterIndex ("treble");
inline constexpr int pPresence = parameterIndex ("presence");
inline constexpr int pHighCut = parameterIndex ("highCut");
inline constexpr int pPedalTone = parameterIndex ("pedalTone");
inline constexpr int pPedalInput = parameterIndex ("pedalInput");
inline constexpr int pPedalOutput = parameterIndex ("pedalOutput");
inline constexpr int pPedalMix = parameterIndex ("pedalMix");
inline constexpr int pPedalBypass = parameterIndex ("pedalBypass");
inline constexpr int pAmpBypass = parameterIndex ("ampBypass");
inline constexpr int pIrEnabled = parameterIndex ("irEnabled");
inline constexpr int pIrBlend = parameterIndex ("irBlend");
inline constexpr int pTunerEnabled = parameterIndex ("tunerEnabled");
inline constexpr int pOutputMode = parameterIndex ("outputMode");
inline constexpr int pInputCalibration = parameterIndex ("inputCalibration");
inline constexpr int pSlim = parameterIndex ("slim");
inline constexpr int pCabSplit = parameterIndex ("cabSplit");
inline constexpr int pEngineMode = parameterIndex ("engineMode");
inline constexpr int pVtrGain = parameterIndex ("vtrGain");

/** The texts of a choice parameter, in the order of its raw values. */
juce::StringArray choiceTexts (int index);

/** The parameter tree's layout: every row of the table, in its order. */
juce::AudioProcessorValueTreeState::ParameterLayout makeParameters();

/** Whether the audio thread ramps the parameter per sample (gains and switches). */
constexpr bool isRampedParameter (int index) noexcept
{
    return parameterTable[static_cast<std::size_t> (index)].rampSeconds > 0.0;
}

/** A raw parameter value as the processor uses it: a value that is not finite (a host can set
    NaN, which JUCE's clamps pass) becomes the parameter's default, and any other is held to
    the parameter's range. Every raw value is read through this. [any thread] */
constexpr float cleanParameterValue (int index, float raw) noexcept
{
    const auto& p = parameterTable[static_cast<std::size_t> (index)];
    // Written so that NaN fails every comparison and lands on the default.
    if (! (raw >= -std::numeric_limits<float>::max() && raw <= std::numeric_limits<float>::max()))
        return p.defaultValue;
    return raw < p.minimum ? p.minimum : (raw > p.maximum ? p.maximum : raw);
}
