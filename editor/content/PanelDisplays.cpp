/*
 * Pure helpers that turn processor and panel state into what the panel displays: meter levels and
 * bar heights, a tuner reading from a frequency, whether each knob or the IR blend is enabled, and
 * the slot buttons' texts and tooltips. None of them keeps state; each returns a value computed
 * from its arguments and a few constants.
 */
#include "content/PanelDisplays.h"

#include "ParameterTable.h"

#include <cmath>

namespace vantor::ui
{
//==============================================================================
float decayedMeterLevel (float shown, float incoming) noexcept
{
    // fmax takes the other operand when one is NaN, so a NaN level never sticks in the meter.
    return std::fmax (shown * meterDecayPerTick, incoming);
}

int meterBarHeight (float level, int barHeight) noexcept
{
    if (! (level > 0.0f) || barHeight <= 0) // also NaN
        return 0;

    // log10 is only reached for positive levels, so the result is finite or -inf, and the max
    // turns -inf into -60.
    const float dB = std::max (-60.0f, 20.0f * std::log10 (level));
    const float fraction = juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);
    return std::min (barHeight, static_cast<int> (std::lround (static_cast<float> (barHeight) * fraction)));
}

// 1.0 is full scale, so any level at or above it counts as clipping.
bool meterClips (float level) noexcept
{
    return level >= 1.0f;
}

//==============================================================================
TunerReading readTuner (double frequencyHz)
{
    // Defaults to no note found; only a positive finite frequency fills in the fields below.
    TunerReading reading;

    if (! std::isfinite (frequencyHz) || frequencyHz <= 0.0)
    {
        reading.text = "Play a note";
        return reading;
    }

    // At most about +-1100 octaves for finite doubles: far inside a long.
    const long steps = std::lround (std::log2 (frequencyHz / tunerReferenceHz) * 12.0 * 20.0);
    reading.noteFound = true;
    reading.steps = static_cast<int> (steps);
    // The double modulo keeps the frame non-negative below the reference. For example, steps = -1
    // gives frame tunerFramesPerOctave - 1, and floor gives octave -1.
    reading.frame = static_cast<int> ((steps % tunerFramesPerOctave + tunerFramesPerOctave) % tunerFramesPerOctave);
    reading.octave = static_cast<int> (std::floor (static_cast<double> (steps) / tunerFramesPerOctave));
    reading.opacity = 1.0f;
    reading.text = "Octave: " + juce::String (reading.octave);
    return reading;
}

//==============================================================================
IrBlendState irBlendState (const PanelSettings& s)
{
    // Written as a negation so that a NaN value also counts as disabled.
    if (! (s.irEnabled >= 0.5f))
        return { false, "Enable cabinet impulse responses to adjust the IR blend." };

    // Only the exact value 3 counts as both responses loaded, as the message says.
    if (s.loadedIrMask != 3)
        return { false, "Load IR A and IR B to adjust their blend. A single IR plays at full level." };

    if (s.splitActive)
        return { false, "Split sends IR A left and IR B right. Choose Blend to adjust their mix." };

    return { true, "Blend both IRs across the output. 0 = A; 1 = B. Drag to adjust; double-click to reset. "
                   "Click the value to type." };
}

bool knobEnabled (int parameter, const PanelSettings& s)
{
    switch (parameter)
    {
        case pSlim: return s.modelIsSlimmable;
        // An exact compare against the Calibrated mode value 2.
        case pInputCalibration: return s.outputMode == 2.0f; // Calibrated
        case pGateThreshold: return s.gateEnabled >= 0.5f;
        case pInput:
        // Bypassing the amplifier disables these two, and the tone controls below also need the EQ
        // switched on.
        case pVtrGain: return s.ampBypass < 0.5f;
        case pBass:
        case pMiddle:
        case pTreble:
        case pHighCut:
        case pPresence: return s.eqEnabled >= 0.5f && s.ampBypass < 0.5f;
        case pPedalTone:
        case pPedalInput:
        case pPedalOutput:
        case pPedalMix:
        case pPedalBypass: return s.pedalBypass < 0.5f;
        case pIrBlend: return irBlendState (s).enabled;
        default: return true;
    }
}

//==============================================================================
juce::String slotPlaceholder (int slot)
{
    // Indexed like the file slots; any other index gives an empty text.
    switch (slot)
    {
        case 0: return "VANTOR 2";
        case 1: return "Select Pedal";
        case 2: return "Select IR A";
        case 3: return "Select IR B";
        default: return {};
    }
}

juce::String slotButtonText (int slot, const juce::String& displayName)
{
    return displayName.isNotEmpty() ? displayName : slotPlaceholder (slot);
}

// For example, slot 2 with a name gives the slot name, a newline, the full path and the
// right-click hint. Without a name, the path is replaced by "Load " + slotName.
juce::String slotTooltip (int slot, const juce::String& slotName, const juce::String& displayName,
                          const juce::String& fullPath)
{
    // The response slots' names say which side each plays in Split: they head the tooltip.
    const juce::String head = slot >= 2 ? slotName + "\n" : juce::String();
    const juce::String body = displayName.isNotEmpty() ? fullPath : "Load " + slotName;
    return head + body + "\nRight-click for load/clear and folder selection.";
}
} // namespace vantor::ui
