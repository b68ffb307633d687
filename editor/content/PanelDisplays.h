#pragma once

#include <juce_graphics/juce_graphics.h>

/* What the main panel's refresh shows, as pure functions of what it reads from the processor:
   the meters, the tuner's frame and octave, which knobs are enabled, and the file slots' texts.
   No component is needed, so each rule can be checked on its own. [any thread] */
namespace vantor::ui
{
//==============================================================================
// Meters

/** Colour of a bar's empty part, and of a bar that reached full scale. */
inline const juce::Colour meterBackgroundColour { 0xff171211 };
inline const juce::Colour meterClipColour { 0xffd67056 };

/** Factor by which a shown level falls per refresh (25 per second: about 27.8 dB per second). */
constexpr float meterDecayPerTick = 0.88f;

/** The level a meter shows after one refresh: the shown level decayed, or the processor's
    level when that is higher. A level that is not a number counts as silence. */
float decayedMeterLevel (float shown, float incoming) noexcept;

/** How many of a bar's barHeight pixels are lit for a linear level: -60 dB and below (and 0,
    negative levels and NaN) light none, 0 dB and above all of them. */
int meterBarHeight (float level, int barHeight) noexcept;

/** True when the level reached full scale: the bar is drawn in the clip colour. */
bool meterClips (float level) noexcept;

//==============================================================================
// Tuner

/** Frequency of C0, the tuner's reference. */
constexpr double tunerReferenceHz = 16.351597831287414;
/** Frames of the tuner strip: one octave of 12 semitones, 20 frames each, frame 0 at C. */
constexpr int tunerFramesPerOctave = 240;

/** What the tuner display shows for a detected frequency. */
struct TunerReading
{
    bool noteFound = false;
    /** Twentieths of a semitone above C0. */
    int steps = 0;
    /** Frame of the strip, 0..239. */
    int frame = 0;
    int octave = 0;
    /** Opacity of the strip: dimmed while no note is found. */
    float opacity = 0.35f;
    /** "Octave: 4", or "Play a note". */
    juce::String text;
};

/** The reading for a frequency in Hz; 0, negative, infinite and NaN find no note. */
TunerReading readTuner (double frequencyHz);

//==============================================================================
// Knob enablement

/** The processor's settings that decide which knobs are enabled: parameter values as the
    processor plays them and the processor's published flags. */
struct PanelSettings
{
    float ampBypass = 0.0f;
    float pedalBypass = 0.0f;
    float eqEnabled = 0.0f;
    float outputMode = 0.0f;
    float gateEnabled = 0.0f;
    float irEnabled = 0.0f;
    int loadedIrMask = 0;
    bool splitActive = false;
    bool modelIsSlimmable = false;
};

/** The blend knob's state: whether it is enabled and the tooltip that explains it. */
struct IrBlendState
{
    bool enabled = false;
    juce::String tooltip;
};

/** Whether the knob bound to the parameter at that index of parameterTable is enabled. */
bool knobEnabled (int parameter, const PanelSettings&);

/** The `irBlend` knob: enabled only when both responses play blended. */
IrBlendState irBlendState (const PanelSettings&);

/** Tooltip of the VTR gain knob. */
inline constexpr const char* vtrGainTooltip = "Adjusts the gain of your VTR file.";

//==============================================================================
// File slots

/** What a slot's name button shows when it has no file: 0 "VANTOR 2", 1 "Select Pedal",
    2 "Select IR A", 3 "Select IR B". */
juce::String slotPlaceholder (int slot);

/** The name button's text: the file's display name, or the slot's placeholder. */
juce::String slotButtonText (int slot, const juce::String& displayName);

/** The name button's tooltip: the file's full path (or what to load), under the slot's name for
    the two response slots, then the right-click hint. */
juce::String slotTooltip (int slot, const juce::String& slotName, const juce::String& displayName,
                          const juce::String& fullPath);
} // namespace vantor::ui
