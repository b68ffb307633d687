// The main panel's refresh: what it shows for what the processor publishes. The rules first, as
// pure functions in tables; then the panel itself on a prepared processor.

#include "content/PanelDisplays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantor::ui;

namespace
{
constexpr int meterHeight = 197; // both bars of the panel
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
} // namespace

//==============================================================================
TEST (MeterRules, LevelToLitPixelsAndClipColour)
{
    struct Case { float level; int lit; bool clips; };
    const Case cases[] = {
        { 0.0f, 0, false },
        { -0.5f, 0, false },
        { notANumber, 0, false },
        { 0.0005f, 0, false },        // below -60 dB
        { 0.001f, 0, false },         // -60 dB
        { 0.01f, 66, false },         // -40 dB: a third
        { 0.1f, 131, false },         // -20 dB: two thirds
        { 0.99f, 197, false },        // -0.09 dB rounds to full, still the accent
        { 1.0f, 197, true },
        { 4.0f, 197, true },          // above full scale: never taller than the bar
        { inf, 197, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (meterBarHeight (c.level, meterHeight), c.lit) << "level " << c.level;
        EXPECT_EQ (meterClips (c.level), c.clips) << "level " << c.level;
    }
}

TEST (MeterRules, APeakOfFullScaleThenSilenceEmptiesTheBarAfterAbout54Ticks)
{
    float shown = decayedMeterLevel (0.0f, 1.0f);
    EXPECT_TRUE (meterClips (shown));
    EXPECT_EQ (meterBarHeight (shown, meterHeight), meterHeight);

    int ticks = 0;
    while (meterBarHeight (shown, meterHeight) > 0 && ticks < 1000)
    {
        shown = decayedMeterLevel (shown, 0.0f);
        ++ticks;
        if (ticks == 1)
        {
            EXPECT_FALSE (meterClips (shown)) << "the clip colour shows only while the level is at full scale";
        }
    }
    EXPECT_EQ (ticks, 54); // 0.88^54 is about 0.001 (-60 dB): a little over 2 s at 25 Hz
}

TEST (MeterRules, DecayKeepsAHigherIncomingLevelAndIgnoresNaN)
{
    struct Case { float shown, incoming, expected; };
    for (const auto c : { Case { 0.5f, 0.9f, 0.9f }, Case { 0.5f, 0.1f, 0.44f }, Case { 0.5f, notANumber, 0.44f },
                          Case { 0.0f, 0.0f, 0.0f } })
        EXPECT_FLOAT_EQ (decayedMeterLevel (c.shown, c.incoming), c.expected) << c.shown << " " << c.incoming;
}

//==============================================================================
TEST (TunerRules, FrequencyToFrameOctaveAndText)
{
    struct Case { double hz; bool found; int steps, frame, octave; const char* text; };
    const Case cases[] = {
        { 440.0, true, 1140, 180, 4, "Octave: 4" },
        { 261.63, true, 960, 0, 4, "Octave: 4" },
        { 16.35, true, 0, 0, 0, "Octave: 0" },
        { 10.0, true, -170, 70, -1, "Octave: -1" },
        { 1e-300, true, -240146, 94, -1001, "Octave: -1001" }, // far below C0: frame stays in range
        { 0.0, false, 0, 0, 0, "Play a note" },
        { -440.0, false, 0, 0, 0, "Play a note" },
        { std::numeric_limits<double>::infinity(), false, 0, 0, 0, "Play a note" },
        { std::numeric_limits<double>::quiet_NaN(), false, 0, 0, 0, "Play a note" },
    };
    for (const auto& c : cases)
    {
        const auto r = readTuner (c.hz);
        EXPECT_EQ (r.noteFound, c.found) << c.hz;
        EXPECT_EQ (r.frame, c.frame) << c.hz;
        EXPECT_EQ (r.octave, c.octave) << c.hz;
        EXPECT_EQ (r.text, juce::String (c.text)) << c.hz;
        EXPECT_FLOAT_EQ (r.opacity, c.found ? 1.0f : 0.35f) << c.hz;
        if (c.found)
        {
            EXPECT_EQ (r.steps, c.steps) << c.hz;
        }
    }
}

//==============================================================================
TEST (EnablementRules, EachKnobFollowsItsSwitches)
{
    // Every knob on the panel, and which of them each setting enables.
    const char* ids[] = { "input", "vtrGain", "gateThreshold", "bass", "middle", "treble", "highCut", "presence",
                          "output", "pedalInput", "pedalTone", "pedalOutput", "pedalMix", "irBlend",
                          "inputCalibration", "slim" };

    PanelSettings playing; // everything on, both responses blended
    playing.eqEnabled = 1.0f;
    playing.gateEnabled = 1.0f;
    playing.irEnabled = 1.0f;
    playing.loadedIrMask = 3;
    playing.outputMode = 2.0f;
    playing.modelIsSlimmable = true;

    struct Case { const char* name; PanelSettings settings; juce::StringArray disabled; };
    auto with = [&] (auto change) { auto s = playing; change (s); return s; };
    const Case cases[] = {
        { "all on", playing, {} },
        { "defaults", PanelSettings {}, { "gateThreshold", "bass", "middle", "treble", "highCut", "presence", "irBlend",
                                          "inputCalibration", "slim" } },
        { "amp bypass", with ([] (auto& s) { s.ampBypass = 1.0f; }),
          { "input", "vtrGain", "bass", "middle", "treble", "highCut", "presence" } },
        { "EQ off", with ([] (auto& s) { s.eqEnabled = 0.0f; }), { "bass", "middle", "treble", "highCut", "presence" } },
        { "pedal bypass", with ([] (auto& s) { s.pedalBypass = 1.0f; }),
          { "pedalInput", "pedalTone", "pedalOutput", "pedalMix" } },
        { "gate off", with ([] (auto& s) { s.gateEnabled = 0.0f; }), { "gateThreshold" } },
        { "Raw", with ([] (auto& s) { s.outputMode = 0.0f; }), { "inputCalibration" } },
        { "Normalized", with ([] (auto& s) { s.outputMode = 1.0f; }), { "inputCalibration" } },
        { "not slimmable", with ([] (auto& s) { s.modelIsSlimmable = false; }), { "slim" } },
        { "split", with ([] (auto& s) { s.splitActive = true; }), { "irBlend" } },
        { "switches at 0.5 count as on", with ([] (auto& s) { s.eqEnabled = s.gateEnabled = s.irEnabled = 0.5f; }), {} },
        { "bypasses at 0.5 count as on", with ([] (auto& s) { s.ampBypass = s.pedalBypass = 0.5f; }),
          { "input", "vtrGain", "bass", "middle", "treble", "highCut", "presence", "pedalInput", "pedalTone",
            "pedalOutput", "pedalMix" } },
    };

    for (const auto& c : cases)
        for (const auto* id : ids)
            EXPECT_EQ (knobEnabled (id, c.settings), ! c.disabled.contains (id)) << c.name << ": " << id;

    EXPECT_TRUE (knobEnabled ("somethingElse", PanelSettings {}));
}

TEST (EnablementRules, BlendKnobCasesAndTooltips)
{
    struct Case { float irOn; int mask; bool split; bool enabled; const char* tooltip; };
    const char* blend = "Blend both IRs across the output. 0 = A; 1 = B. Drag to adjust; double-click to reset. "
                        "Click the value to type.";
    const char* splitText = "Split sends IR A left and IR B right. Choose Blend to adjust their mix.";
    const char* loadBoth = "Load IR A and IR B to adjust their blend. A single IR plays at full level.";
    const char* enable = "Enable cabinet impulse responses to adjust the IR blend.";
    const Case cases[] = {
        { 1.0f, 3, false, true, blend },
        { 1.0f, 3, true, false, splitText },
        { 1.0f, 1, false, false, loadBoth },
        { 1.0f, 2, true, false, loadBoth }, // split cannot be active then; the mask decides first
        { 1.0f, 0, false, false, loadBoth },
        { 0.0f, 3, false, false, enable },
        { 0.0f, 3, true, false, enable },
    };
    for (const auto& c : cases)
    {
        PanelSettings s;
        s.irEnabled = c.irOn;
        s.loadedIrMask = c.mask;
        s.splitActive = c.split;
        const auto state = irBlendState (s);
        EXPECT_EQ (state.enabled, c.enabled) << c.irOn << " " << c.mask << " " << c.split;
        EXPECT_EQ (state.tooltip, juce::String (c.tooltip)) << c.irOn << " " << c.mask << " " << c.split;
        EXPECT_EQ (knobEnabled ("irBlend", s), c.enabled);
    }
}

//==============================================================================
TEST (SlotTextRules, PlaceholdersNamesAndTooltips)
{
    const juce::String hint = "\nRight-click for load/clear and folder selection.";
    struct Case { int slot; const char* slotName; const char* shown; const char* path; const char* text; juce::String tooltip; };
    const Case cases[] = {
        { 0, "amp model", "", "", "VANTOR 2", "Load amp model" + hint },
        { 1, "pedal model", "", "", "Select Pedal", "Load pedal model" + hint },
        { 2, "IR A (left in Split)", "", "", "Select IR A", "IR A (left in Split)\nLoad IR A (left in Split)" + hint },
        { 3, "IR B (right in Split)", "", "", "Select IR B", "IR B (right in Split)\nLoad IR B (right in Split)" + hint },
        { 0, "amp model", "Plexi", "/amps/Plexi.nam", "Plexi", "/amps/Plexi.nam" + hint },
        { 1, "pedal model", "Drive", "/p/Drive.nam", "Drive", "/p/Drive.nam" + hint },
        { 2, "IR A (left in Split)", "4x12", "/ir/4x12.wav", "4x12", "IR A (left in Split)\n/ir/4x12.wav" + hint },
        { 3, "IR B (right in Split)", "1x12", "/ir/1x12.flac", "1x12", "IR B (right in Split)\n/ir/1x12.flac" + hint },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (slotButtonText (c.slot, c.shown), juce::String (c.text)) << c.slot;
        EXPECT_EQ (slotTooltip (c.slot, c.slotName, c.shown, c.path), c.tooltip) << c.slot;
    }
}
