#include "ParameterRamps.h"
#include "VantorAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

const std::array<const char*, numParameters> parameterIds {
    "input",     "output",         "gateThreshold",  "gateEnabled", "eqEnabled", "bass",       "middle",
    "treble",    "presence",       "highCut",        "pedalTone",   "pedalInput", "pedalOutput", "pedalMix",
    "pedalBypass", "ampBypass",    "irEnabled",      "irBlend",     "tunerEnabled", "outputMode", "calibrateInput",
    "inputCalibration", "slim",    "cabSplit",       "engineMode",  "vtrGain"
};

namespace
{
struct ParameterRange
{
    float minimum, maximum, fallback;
};

// Range and default of every parameter, in layout order.
constexpr std::array<ParameterRange, numParameters> parameterRanges { {
    { -24.0f, 24.0f, 0.0f },    // input
    { -40.0f, 12.0f, 0.0f },    // output
    { -100.0f, 0.0f, -70.0f },  // gateThreshold
    { 0.0f, 1.0f, 1.0f },       // gateEnabled
    { 0.0f, 1.0f, 1.0f },       // eqEnabled
    { 0.0f, 10.0f, 5.0f },      // bass
    { 0.0f, 10.0f, 5.0f },      // middle
    { 0.0f, 10.0f, 5.0f },      // treble
    { 0.0f, 10.0f, 5.0f },      // presence
    { 0.0f, 10.0f, 0.0f },      // highCut
    { 0.0f, 10.0f, 5.0f },      // pedalTone
    { -20.0f, 20.0f, 0.0f },    // pedalInput
    { -24.0f, 24.0f, 0.0f },    // pedalOutput
    { 0.0f, 1.0f, 1.0f },       // pedalMix
    { 0.0f, 1.0f, 0.0f },       // pedalBypass
    { 0.0f, 1.0f, 0.0f },       // ampBypass
    { 0.0f, 1.0f, 1.0f },       // irEnabled
    { 0.0f, 1.0f, 0.5f },       // irBlend
    { 0.0f, 1.0f, 0.0f },       // tunerEnabled
    { 0.0f, 2.0f, 0.0f },       // outputMode
    { 0.0f, 1.0f, 0.0f },       // calibrateInput
    { -60.0f, 60.0f, 12.0f },   // inputCalibration
    { 0.0f, 1.0f, 1.0f },       // slim
    { 0.0f, 1.0f, 0.0f },       // cabSplit
    { 0.0f, 1.0f, 0.0f },       // engineMode
    { 0.0f, 10.0f, 5.0f },      // vtrGain
} };

} // namespace

float cleanParameterValue (int index, float raw) noexcept
{
    const auto& range = parameterRanges[static_cast<std::size_t> (index)];
    return std::isfinite (raw) ? std::clamp (raw, range.minimum, range.maximum) : range.fallback;
}

bool isRampedParameter (int index) noexcept
{
    switch (index)
    {
        case pInput: case pOutput: case pPedalInput: case pPedalOutput: case pPedalMix: case pIrBlend: case pVtrGain:
        case pGateEnabled: case pEqEnabled: case pPedalBypass: case pAmpBypass: case pIrEnabled: case pCabSplit:
        case pTunerEnabled:
            return true;
        default:
            return false;
    }
}

juce::String tameValueToText (float value, int)
{
    return juce::String (juce::roundToInt (value * 10.0f)) + "%";
}

float tameTextToValue (const juce::String& text)
{
    return juce::jlimit (0.0f, 10.0f, text.getFloatValue() / 10.0f);
}

juce::AudioProcessorValueTreeState::ParameterLayout VantorAudioProcessor::makeParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const char* id, const char* name, float min, float max, float step, float def)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (min, max, step), def));
    };
    auto addBool = [&layout] (const char* id, const char* name, bool def)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, def));
    };

    addFloat ("input", "Input", -24.0f, 24.0f, 0.1f, 0.0f);
    addFloat ("output", "Output", -40.0f, 12.0f, 0.1f, 0.0f);
    addFloat ("gateThreshold", "Gate threshold", -100.0f, 0.0f, 0.1f, -70.0f);
    addBool ("gateEnabled", "Gate", true);
    addBool ("eqEnabled", "Tone stack", true);
    addFloat ("bass", "Low", 0.0f, 10.0f, 0.1f, 5.0f);
    addFloat ("middle", "Mid", 0.0f, 10.0f, 0.1f, 5.0f);
    addFloat ("treble", "High", 0.0f, 10.0f, 0.1f, 5.0f);
    addFloat ("presence", "Presence", 0.0f, 10.0f, 0.1f, 5.0f);
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "highCut", 1 }, "Tame", juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("%")
            .withStringFromValueFunction (tameValueToText)
            .withValueFromStringFunction (tameTextToValue)));
    addFloat ("pedalTone", "Pedal tone", 0.0f, 10.0f, 0.1f, 5.0f);
    addFloat ("pedalInput", "Pedal input", -20.0f, 20.0f, 0.1f, 0.0f);
    addFloat ("pedalOutput", "Pedal output", -24.0f, 24.0f, 0.1f, 0.0f);
    addFloat ("pedalMix", "Pedal mix", 0.0f, 1.0f, 0.001f, 1.0f);
    addBool ("pedalBypass", "Pedal bypass", false);
    addBool ("ampBypass", "Amp bypass", false);
    addBool ("irEnabled", "Cabinet IRs", true);
    addFloat ("irBlend", "IR blend", 0.0f, 1.0f, 0.001f, 0.5f);
    addBool ("tunerEnabled", "Tuner", false);
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "outputMode", 1 }, "Output mode", juce::StringArray { "Raw", "Normalized", "Calibrated" }, 0));
    addBool ("calibrateInput", "Calibrate input", false);
    addFloat ("inputCalibration", "Interface calibration", -60.0f, 60.0f, 0.1f, 12.0f);
    addFloat ("slim", "Slim model size", 0.0f, 1.0f, 0.001f, 1.0f);
    addBool ("cabSplit", "Cab split", false);
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "engineMode", 1 }, "Amp engine", juce::StringArray { "NAM", "VTR" }, 0));
    addFloat ("vtrGain", "VTR Gain", 0.0f, 10.0f, 0.001f, 5.0f);

    return layout;
}

float decibelsToGain (float dB) noexcept
{
    // Written as "not above -100" so that NaN falls through to powf and stays visible downstream.
    if (dB <= -100.0f)
        return 0.0f;
    return std::pow (10.0f, dB * 0.05f);
}

void prepareParameterRamps (ParameterRamps& ramps, double sampleRate) noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto& r = ramps.state[(size_t) i];
        const double seconds = (i == pTunerEnabled) ? 0.005 : 0.01;
        r.length = (int) std::floor (sampleRate * seconds);
        const float now = ramps.raw[(size_t) i] != nullptr ? cleanParameterValue (i, ramps.raw[(size_t) i]->load()) : 0.0f;
        r.value = now;
        r.target = now;
        r.remaining = 0;
        r.increment = 0.0f;
    }
    ramps.sampleRate = sampleRate;
    ramps.gateEnvelope = 0.0f;
    ramps.gateLevel = 1.0f;
    ramps.fade = 1.0f;
    ramps.gateHold = 0;
    ramps.fadeOutRequested = false;
    ramps.waitForLatency = false;
}

void updateParameterRamps (ParameterRamps& ramps, int n) noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        // The one place raw values are read on the audio thread: everything downstream (ramps,
        // gains, the gate, the tuner mute, filter designs) sees only clean values.
        const float v = ramps.raw[(size_t) i] != nullptr ? cleanParameterValue (i, ramps.raw[(size_t) i]->load()) : 0.0f;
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

    if (a != b || std::isnan (a) || std::isnan (b))
    {
        for (int j = 0; j < n; ++j)
            gains[j] = decibelsToGain (values[j] + offsetDb);
    }
    else
    {
        std::fill (gains, gains + n, decibelsToGain (a + offsetDb));
    }
}
