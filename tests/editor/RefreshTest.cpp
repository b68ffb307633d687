// The main panel's refresh: what it shows for what the processor publishes. The rules first, as
// pure functions in tables; then the panel itself on a prepared processor.

#include "WidgetTestSupport.h"

#include "content/Content.h"
#include "content/PanelDisplays.h"
#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"
#include "panels/AboutPanel.h"
#include "widgets/CabRoutingSwitch.h"
#include "widgets/LegacyFileNameButton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vantor::ui;
using namespace vantor::test;
using Content = vantor::ui::Content;

namespace
{
// Both meter bars are 197 pixels tall.
constexpr int meterHeight = 197; // both bars of the panel
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Linear search of the parameter table by id. An unknown id records a test failure and returns -1.
int tableIndex (const juce::String& id)
{
    for (int i = 0; i < numParameters; ++i)
        if (id == parameterTable[(size_t) i].id)
            return i;
    ADD_FAILURE() << "no parameter " << id;
    return -1;
}
} // namespace

//==============================================================================
TEST (MeterRules, LevelToLitPixelsAndClipColour)
{
    struct Case { float level; int lit; bool clips; };
    // The bar spans -60 dB to 0 dB linearly in decibels over 197 px. For example, 0.01 is -40 dB,
    // giving 20/60 × 197 = 65.7, which rounds to 66; 0.1 is -20 dB, giving 131.3, which rounds to
    // 131. Zero, negative and NaN levels light nothing.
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
    // A higher incoming level replaces the shown one at once, so the first tick shows full scale.
    float shown = decayedMeterLevel (0.0f, 1.0f);
    EXPECT_TRUE (meterClips (shown));
    EXPECT_EQ (meterBarHeight (shown, meterHeight), meterHeight);

    int ticks = 0;
    // The 1000-tick limit stops the loop if the level never empties the bar.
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
    // A lower incoming level decays the shown value by a factor of 0.88 per tick: 0.5 becomes
    // 0.44. NaN is treated the same way, and silence stays at zero.
    for (const auto c : { Case { 0.5f, 0.9f, 0.9f }, Case { 0.5f, 0.1f, 0.44f }, Case { 0.5f, notANumber, 0.44f },
                          Case { 0.0f, 0.0f, 0.0f } })
        EXPECT_FLOAT_EQ (decayedMeterLevel (c.shown, c.incoming), c.expected) << c.shown << " " << c.incoming;
}

//==============================================================================
TEST (TunerRules, FrequencyToFrameOctaveAndText)
{
    struct Case { double hz; bool found; int steps, frame, octave; const char* text; };
    // Steps count twentieths of a semitone above 16.35 Hz. A4 at 440 Hz is 57 semitones up, giving
    // 1140 steps. The frame is steps mod 240 (180), and the octave is floor(steps / 240) = 4. At
    // 10 Hz, -170 steps gives octave -1 and frame -170 + 240 = 70.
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
        // The tuner shows at full opacity only when a note is found; otherwise it is dimmed to
        // 0.35.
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

    // Every switch is on, both responses are loaded and the output is Calibrated, so no knob is
    // disabled and each case below changes one thing.
    PanelSettings playing; // everything on, both responses blended
    playing.eqEnabled = 1.0f;
    playing.gateEnabled = 1.0f;
    playing.irEnabled = 1.0f;
    playing.loadedIrMask = 3;
    playing.outputMode = 2.0f;
    playing.modelIsSlimmable = true;

    struct Case { const char* name; PanelSettings settings; juce::StringArray disabled; };
    // Copies the all-on settings and applies one change, so each case differs from playing in
    // exactly that way.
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
            EXPECT_EQ (knobEnabled (tableIndex (id), c.settings), ! c.disabled.contains (id)) << c.name << ": " << id;

    // Parameters without a knob of their own are never disabled (but the pedal's bypass, which
    // follows the pedal's rule).
    for (int i = 0; i < numParameters; ++i)
    {
        // A parameter has a knob if any id in the list maps to its table index.
        const bool hasKnob = std::any_of (std::begin (ids), std::end (ids), [i] (const char* id) { return tableIndex (id) == i; });
        // The pedal bypass is left out here: its enabled state follows the pedal's rule, not this
        // one.
        if (hasKnob || i == pPedalBypass)
            continue;
        for (const auto& c : cases)
            EXPECT_TRUE (knobEnabled (i, c.settings)) << c.name << ": " << parameterTable[(size_t) i].id;
    }
}

TEST (EnablementRules, BlendKnobCasesAndTooltips)
{
    struct Case { float irOn; int mask; bool split; bool enabled; const char* tooltip; };
    const char* blend = "Blend both IRs across the output. 0 = A; 1 = B. Drag to adjust; double-click to reset. "
                        "Click the value to type.";
    const char* splitText = "Split sends IR A left and IR B right. Choose Blend to adjust their mix.";
    const char* loadBoth = "Load IR A and IR B to adjust their blend. A single IR plays at full level.";
    const char* enable = "Enable cabinet impulse responses to adjust the IR blend.";
    // The rules are checked in order: responses off first, then fewer than both responses loaded
    // (mask not 3), then split, and only then the blend tooltip. The mask-2 split case shows that
    // the mask takes precedence over split.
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
        // knobEnabled for the blend knob must agree with irBlendState.
        EXPECT_EQ (knobEnabled (pIrBlend, s), c.enabled);
    }
}

//==============================================================================
TEST (SlotTextRules, PlaceholdersNamesAndTooltips)
{
    const juce::String hint = "\nRight-click for load/clear and folder selection.";
    struct Case { int slot; const char* slotName; const char* shown; const char* path; const char* text; juce::String tooltip; };
    // An empty shown name gives the slot's placeholder. Both IR slots open their tooltip with the
    // slot name, and every tooltip ends with the right-click hint.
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

//==============================================================================
// The panel on a prepared processor (no sound card: the tests run the processor themselves).

namespace
{
constexpr double rate = 48000.0;

enum class Outputs { stereo, mono };

/** A prepared plug-in processor with the given responses requested before preparing (so the
    mask of loaded responses is set at once), and its editor open. */
struct PanelRig
{
    // Bit 0 of responses requests IR A and bit 1 requests IR B; the wrapper defaults to VST3.
    explicit PanelRig (int responses = 0, Outputs outputs = Outputs::stereo,
                       juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_VST3)
        : processor (makeProcessor (wrapper))
    {
        if (outputs == Outputs::mono)
        {
            // Mono output: the plug-in accepts it only with a mono input.
            auto layout = processor->getBusesLayout();
            // The input bus is changed along with the output, since the plug-in accepts mono
            // output only with a mono input.
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
            EXPECT_TRUE (processor->setBusesLayout (layout));
        }
        if ((responses & 1) != 0)
            processor->loadImpulseResponse (FileSlot::responseA, scratch.writeWav ("Room A.wav", { chain::impulse (64, 0) }, rate));
        if ((responses & 2) != 0)
            processor->loadImpulseResponse (FileSlot::responseB, scratch.writeWav ("Room B.wav", { chain::impulse (64, 3) }, rate));
        // The responses were requested before preparing, so preparing builds their chain at once
        // and the mask matches the requested bits.
        processor->prepareToPlay (rate, 512);
        EXPECT_EQ (processor->loadedIrMask.load(), responses);
        editor = openEditor (*processor);
        content = findFirst<Content> (*editor);
    }

    // The editor closes before the processor releases its resources.
    ~PanelRig()
    {
        editor.reset();
        processor->releaseResources();
    }

    // The knob is looked up by parameter id and dereferenced without a null check.
    juce::Slider& knob (const char* id) { return *findByParameterId<juce::Slider> (*content, id); }

    // Declared first, so the scratch folder outlives the processor and its loaded files.
    chain::Scratch scratch;
    std::unique_ptr<VantorAudioProcessor> processor;
    EditorPtr editor;
    Content* content = nullptr;
};

juce::Colour accentOf (Content& content)
{
    // A reference dynamic_cast throws std::bad_cast if the panel's look-and-feel is not the
    // plug-in's own.
    return dynamic_cast<VantorLookAndFeel&> (content.getLookAndFeel()).getAccent();
}

/** Pixels of the area whose hue lies near the accent's (saturated ones only). */
int pixelsOfAccent (const juce::Image& image, juce::Rectangle<int> area, juce::Colour accent)
{
    // Hue wraps around at 1, so the distance takes the shorter way round: hues of 0.98 and 0.02
    // are 0.04 apart, which is not below the limit. Grey and dark pixels are excluded because
    // their hue is not meaningful.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            auto distance = std::abs (p.getHue() - accent.getHue());
            distance = std::min (distance, 1.0f - distance);
            if (p.getSaturation() > 0.2f && p.getBrightness() > 0.15f && distance < 0.04f)
                ++count;
        }
    return count;
}
} // namespace

TEST (Refresh, KnobEnablementFollowsTheRawSettingsByParameterId)
{
    PanelRig rig;
    const char* ids[] = { "input", "vtrGain", "gateThreshold", "bass", "middle", "treble", "highCut", "presence",
                          "output", "pedalInput", "pedalTone", "pedalOutput", "pedalMix", "inputCalibration", "slim" };

    struct Setting { const char* id; float value; };
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        bool slimmable;
        juce::StringArray disabled;
    };
    // Each case starts again from all switches on and the Calibrated output mode (2), so no case
    // inherits the previous one's changes.
    const Case cases[] = {
        { "everything on, Calibrated", {}, true, {} },
        { "amp bypass", { { "ampBypass", 1.0f } }, true, { "input", "vtrGain", "bass", "middle", "treble", "highCut", "presence" } },
        { "EQ off", { { "eqEnabled", 0.0f } }, true, { "bass", "middle", "treble", "highCut", "presence" } },
        { "pedal bypass", { { "pedalBypass", 1.0f } }, true, { "pedalInput", "pedalTone", "pedalOutput", "pedalMix" } },
        { "gate off", { { "gateEnabled", 0.0f } }, true, { "gateThreshold" } },
        { "Normalized", { { "outputMode", 1.0f } }, true, { "inputCalibration" } },
        { "Raw", { { "outputMode", 0.0f } }, true, { "inputCalibration" } },
        { "no slimmable model", {}, false, { "slim" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setParameter (*rig.processor, "ampBypass", 0.0f);
        setParameter (*rig.processor, "pedalBypass", 0.0f);
        setParameter (*rig.processor, "eqEnabled", 1.0f);
        setParameter (*rig.processor, "gateEnabled", 1.0f);
        setParameter (*rig.processor, "outputMode", 2.0f);
        for (const auto& s : c.settings)
            setParameter (*rig.processor, s.id, s.value);
        // The slimmable flag is set on the processor directly, as no model is loaded.
        rig.processor->modelIsSlimmable = c.slimmable;

        rig.content->refresh();
        for (const auto* id : ids)
            EXPECT_EQ (rig.knob (id).isEnabled(), ! c.disabled.contains (id)) << id;
    }
}

// A host may leave a NaN in a switch (JUCE's VST3 wrapper passes one through its clamp); the
// processor then plays the switch's default. The panel must enable exactly the knobs the
// processor still uses, as the audio thread read the switch.
TEST (Refresh, KnobsFollowTheSwitchValuesTheProcessorPlays)
{
    // With both responses loaded and blended, the blend knob depends only on irEnabled.
    PanelRig rig (3); // both responses, blended: the blend knob depends on its switch alone
    auto& p = *rig.processor;
    // The values the audio thread actually played for each switch, read after a block has run.
    const auto& played = VantorAudioProcessorProbe::ramps (p).current;

    const auto on = [] (float v) { return v >= 0.5f; };
    const auto off = [] (float v) { return v < 0.5f; };
    struct Row
    {
        const char* switchId;
        int index;
        bool (*inUse) (float played); // whether the knobs below take part at that value
        std::vector<const char*> knobs;
    };
    // ampBypass appears in two rows so that both of its knob groups are checked, the EQ group with
    // EQ on.
    const Row rows[] = {
        { "ampBypass", pAmpBypass, off, { "input", "vtrGain" } },
        { "ampBypass", pAmpBypass, off, { "bass", "middle", "treble", "highCut", "presence" } },
        { "eqEnabled", pEqEnabled, on, { "bass", "middle", "treble", "highCut", "presence" } },
        { "gateEnabled", pGateEnabled, on, { "gateThreshold" } },
        { "pedalBypass", pPedalBypass, off, { "pedalInput", "pedalTone", "pedalOutput", "pedalMix" } },
        { "irEnabled", pIrEnabled, on, { "irBlend" } },
    };

    juce::AudioBuffer<float> block (2, 64);
    for (const auto& row : rows)
        for (const float value : { notANumber, 0.0f, 1.0f })
        {
            SCOPED_TRACE (juce::String (row.switchId) + " = " + juce::String (value));
            // Every other switch lets the knobs take part.
            for (const auto* id : { "ampBypass", "pedalBypass", "cabSplit" })
                setParameter (p, id, 0.0f);
            // Every other switch is reset so that the knobs can take part, and only the row's own
            // switch decides.
            for (const auto* id : { "eqEnabled", "gateEnabled", "irEnabled" })
                setParameter (p, id, 1.0f);
            auto* parameter = p.parameters.getParameter (row.switchId);
            // NaN is passed through unconverted, as a host may send it; other values are converted
            // to the 0-1 range.
            parameter->setValueNotifyingHost (std::isnan (value) ? value : parameter->convertTo0to1 (value));
            ASSERT_EQ (std::isnan (rawValue (p, row.switchId)), std::isnan (value));

            block.clear();
            // Running one block lets the processor read the switch, NaN included, before the panel
            // refreshes.
            runBlock (p, block);
            rig.content->refresh();
            // The expected state comes from the value that was played, not the one that was set,
            // which is the point of the NaN case.
            const bool inUse = row.inUse (played[(size_t) row.index]);
            for (const auto* id : row.knobs)
                EXPECT_EQ (rig.knob (id).isEnabled(), inUse) << id << " (the processor plays " << played[(size_t) row.index] << ")";
        }
}

TEST (Refresh, BlendKnobAndCabSwitchFollowTheLoadedResponsesAndTheOutput)
{
    const juce::String cabBase = "Blend mixes IR A and IR B. Split sends A left and B right.";
    struct Case
    {
        const char* name;
        int responses;
        Outputs outputs;
        bool irOn, split;
        bool blendEnabled;
        const char* blendTip;
        bool cabEnabled;
        juce::String cabTip;
    };
    // With a mono output, split is never in force: the blend knob stays enabled, and the cab
    // switch is disabled but still shows its toggle.
    const Case cases[] = {
        { "both blended", 3, Outputs::stereo, true, false, true,
          "Blend both IRs across the output. 0 = A; 1 = B. Drag to adjust; double-click to reset. Click the value to type.",
          true, cabBase },
        { "both split", 3, Outputs::stereo, true, true, false,
          "Split sends IR A left and IR B right. Choose Blend to adjust their mix.", true, cabBase },
        { "only A", 1, Outputs::stereo, true, false, false,
          "Load IR A and IR B to adjust their blend. A single IR plays at full level.", true,
          cabBase + "\nLoad both IRs to split them. A single IR plays across the output at full level." },
        { "responses off", 3, Outputs::stereo, false, false, false,
          "Enable cabinet impulse responses to adjust the IR blend.", true, cabBase },
        { "mono output, split set", 3, Outputs::mono, true, true, true, // split is never in force with one output
          "Blend both IRs across the output. 0 = A; 1 = B. Drag to adjust; double-click to reset. Click the value to type.",
          false, cabBase + "\nMono output uses Blend. Split is available with stereo output." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PanelRig rig (c.responses, c.outputs);
        setParameter (*rig.processor, "irEnabled", c.irOn ? 1.0f : 0.0f);
        setParameter (*rig.processor, "cabSplit", c.split ? 1.0f : 0.0f);
        rig.content->refresh();

        auto& blend = rig.knob ("irBlend");
        EXPECT_EQ (blend.isEnabled(), c.blendEnabled);
        EXPECT_EQ (blend.getTooltip(), juce::String (c.blendTip));

        auto* cab = findFirst<CabRoutingSwitch> (*rig.content);
        ASSERT_NE (cab, nullptr);
        EXPECT_EQ (cab->isEnabled(), c.cabEnabled);
        EXPECT_EQ (cab->getToggleState(), c.split);
        EXPECT_EQ (cab->getTooltip(), c.cabTip);
    }
}

TEST (Refresh, SlotNamesAndTooltipsFollowTheProcessorsFiles)
{
    PanelRig rig;
    juce::Array<LegacyFileNameButton*> names;
    // The callback returns false so that the search continues and collects all four name buttons.
    findComponent<LegacyFileNameButton> (*rig.content, [&] (LegacyFileNameButton& b) { names.add (&b); return false; });
    ASSERT_EQ (names.size(), 4); // in slot order

    const juce::String hint = "\nRight-click for load/clear and folder selection.";
    const juce::String empty[][2] = { { "VANTOR 2", "Load amp model" + hint },
                                      { "Select Pedal", "Load pedal model" + hint },
                                      { "Select IR A", "IR A (left in Split)\nLoad IR A (left in Split)" + hint },
                                      { "Select IR B", "IR B (right in Split)\nLoad IR B (right in Split)" + hint } };
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_EQ (names[slot]->getButtonText(), empty[slot][0]) << slot;
        EXPECT_EQ (names[slot]->getTooltip(), empty[slot][1]) << slot;
    }

    const auto amp = rig.scratch.writeJson ("Plexi Crunch.nam", chain::tanhWaveNet (0.5));
    const auto pedal = rig.scratch.writeJson ("Green Drive.nam", chain::tanhWaveNet (0.8));
    const auto a = rig.scratch.writeWav ("4x12 V30.wav", { chain::impulse (64, 0) }, rate);
    const auto b = rig.scratch.writeWav ("1x12 Alnico.wav", { chain::impulse (64, 0) }, rate);
    rig.processor->loadModelFile (FileSlot::amplifier, amp);
    rig.processor->loadModelFile (FileSlot::pedal, pedal);
    rig.processor->loadImpulseResponse (FileSlot::responseA, a);
    rig.processor->loadImpulseResponse (FileSlot::responseB, b);
    rig.content->refresh();

    // The buttons show file names without the extension; the tooltips show full paths.
    const juce::String loaded[][2] = { { "Plexi Crunch", amp.getFullPathName() + hint },
                                       { "Green Drive", pedal.getFullPathName() + hint },
                                       { "4x12 V30", "IR A (left in Split)\n" + a.getFullPathName() + hint },
                                       { "1x12 Alnico", "IR B (right in Split)\n" + b.getFullPathName() + hint } };
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_EQ (names[slot]->getButtonText(), loaded[slot][0]) << slot;
        EXPECT_EQ (names[slot]->getTooltip(), loaded[slot][1]) << slot;
    }

    // Cleared files show the placeholders again, on the next tick of the timer.
    rig.processor->clearAllFiles();
    EXPECT_TRUE (waitFor ([&] { return names[0]->getButtonText() == "VANTOR 2" && names[3]->getButtonText() == "Select IR B"; }));
}

TEST (Refresh, ProcessorStatusShowsInTheMessageBar)
{
    PanelRig rig;
    EXPECT_TRUE (rig.content->getMessageText().isEmpty());

    rig.processor->loadModelFile (FileSlot::amplifier, rig.scratch.writeText ("Broken.nam", "{ not a model"));
    // The status is set asynchronously, so the test waits for it before refreshing.
    ASSERT_TRUE (waitFor ([&] { return rig.processor->getStatusMessage().isNotEmpty(); }));
    rig.content->refresh();
    EXPECT_EQ (rig.content->getMessageText(), rig.processor->getStatusMessage());
    EXPECT_TRUE (rig.content->getMessageText().contains ("Broken.nam"));
}

TEST (Refresh, EngineSwitchChangesEverythingWithinOneRefresh)
{
    PanelRig rig;
    auto& content = *rig.content;
    auto* vtrButton = findButtonByText (content, "VTR");
    auto* namButton = findButtonByText (content, "NAM");
    ASSERT_NE (vtrButton, nullptr);
    ASSERT_NE (namButton, nullptr);

    // Caption box 1 (INPUT / GAIN), the amp's name plate and the pedal's blue knobs.
    const juce::Rectangle<int> captionBox (150, 250, 65, 20), plate (364, 428, 290, 150), pedalKnobs (42, 436, 214, 60);

    struct Step { const char* name; std::function<void()> act; bool vtr; };
    // Button clicks must update the panel on their own; host changes go through an explicit
    // refresh.
    const Step steps[] = {
        { "VTR button", [&] { ASSERT_TRUE (click (*vtrButton)); }, true },
        { "NAM button", [&] { ASSERT_TRUE (click (*namButton)); }, false },
        { "host sets VTR", [&] { setParameter (*rig.processor, "engineMode", 1.0f); content.refresh(); }, true },
        { "host sets NAM", [&] { setParameter (*rig.processor, "engineMode", 0.0f); content.refresh(); }, false },
    };

    auto before = snapshot (content);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.act();
        const auto accent = step.vtr ? vtrAccentColour : namAccentColour;
        const auto other = step.vtr ? namAccentColour : vtrAccentColour;
        EXPECT_EQ (accentOf (content), accent);
        EXPECT_EQ (vtrButton->getToggleState(), step.vtr);
        EXPECT_EQ (namButton->getToggleState(), ! step.vtr);
        EXPECT_EQ (rig.knob ("vtrGain").isVisible(), step.vtr);
        EXPECT_EQ (rig.knob ("input").isVisible(), ! step.vtr);
        EXPECT_EQ (rig.knob ("vtrGain").getTooltip(), juce::String ("Adjusts the gain of your VTR file."));

        const auto after = snapshot (content);
        int changed = 0;
        for (int y = captionBox.getY(); y < captionBox.getBottom(); ++y)
            for (int x = captionBox.getX(); x < captionBox.getRight(); ++x)
                changed += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
        // Each step switches the engine, so the caption must change from the previous step's
        // snapshot.
        EXPECT_GT (changed, 20) << "the caption reads " << (step.vtr ? "GAIN" : "INPUT");

        for (const auto area : { plate, pedalKnobs })
        {
            // More than 50 pixels in the new accent, and none in the other, shows that the whole
            // area was redrawn in one refresh.
            EXPECT_GT (pixelsOfAccent (after, area, accent), 50) << area.toString();
            EXPECT_EQ (pixelsOfAccent (after, area, other), 0) << area.toString();
        }
        before = after;
    }
}

TEST (Refresh, TheFirstRefreshAppliesTheEnginesAccentBeforeTheFirstPaint)
{
    for (const bool vtr : { false, true })
    {
        SCOPED_TRACE (vtr ? "VTR" : "NAM");
        auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        // The engine is set before the editor opens, so the accent checked below must come from
        // the first refresh.
        processor->setEngineMode (vtr);
        auto editor = openEditor (*processor);
        auto& content = *findFirst<Content> (*editor);
        EXPECT_EQ (accentOf (content), vtr ? vtrAccentColour : namAccentColour);
        EXPECT_EQ (findByParameterId<juce::Slider> (content, "vtrGain")->isVisible(), vtr);
        EXPECT_EQ (findByParameterId<juce::Slider> (content, "input")->isVisible(), ! vtr);
        EXPECT_EQ (findButtonByText (content, "VTR")->getToggleState(), vtr);
    }
}

namespace
{
/** Lit pixels of one meter bar in a snapshot at scale 1: those not in the bar's background colour. */
int litPixels (const juce::Image& image, juce::Rectangle<int> area, int bar)
{
    // A single column is sampled per bar: bars are 8 px apart, and the column is 2 px into the
    // bar.
    const int x = area.getX() + bar * 8 + 2;
    int lit = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        lit += image.getPixelAt (x, y) != meterBackgroundColour ? 1 : 0;
    return lit;
}

// The input and output meters, each 197 px tall, as meterHeight is.
const juce::Rectangle<int> inputMeter { 77, 216, 13, 197 }, outputMeter { 929, 212, 13, 197 };
} // namespace

TEST (Refresh, MetersCopyTheLeftChannelWhereTheProcessorHasOnlyOne)
{
    // The processor's levels are stored directly: processBlock would copy them itself and hide a
    // panel that does not.
    struct Case { const char* name; juce::AudioProcessor::WrapperType wrapper; Outputs outputs; bool inputsEqual, outputsEqual; };
    // inputsEqual and outputsEqual mark the sides where the processor has one channel and the
    // panel must copy the left bar into the right.
    const Case cases[] = {
        { "standalone: mono in, stereo out", juce::AudioProcessor::wrapperType_Standalone, Outputs::stereo, true, false },
        { "plug-in: mono in, mono out", juce::AudioProcessor::wrapperType_VST3, Outputs::mono, true, true },
        { "plug-in: stereo", juce::AudioProcessor::wrapperType_VST3, Outputs::stereo, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PanelRig rig (0, c.outputs, c.wrapper);
        rig.processor->inputLevels[0] = 0.5f;
        rig.processor->inputLevels[1] = 0.01f;
        rig.processor->outputLevels[0] = 0.25f;
        rig.processor->outputLevels[1] = 1.0f;
        // The levels are written directly rather than processed, so any copying seen here is done
        // by the panel.
        rig.content->refresh();

        const auto image = snapshot (*rig.content);
        EXPECT_EQ (litPixels (image, inputMeter, 0), meterBarHeight (0.5f, 197));
        EXPECT_EQ (litPixels (image, inputMeter, 1), meterBarHeight (c.inputsEqual ? 0.5f : 0.01f, 197));
        EXPECT_EQ (litPixels (image, outputMeter, 0), meterBarHeight (0.25f, 197));
        EXPECT_EQ (litPixels (image, outputMeter, 1), meterBarHeight (c.outputsEqual ? 0.25f : 1.0f, 197));

        // Full scale draws in the clip colour, anything below in the accent.
        EXPECT_EQ (image.getPixelAt (outputMeter.getX() + 8 + 2, outputMeter.getBottom() - 1),
                   c.outputsEqual ? namAccentColour : meterClipColour);
        EXPECT_EQ (image.getPixelAt (inputMeter.getX() + 2, inputMeter.getBottom() - 1), namAccentColour);
    }
}

namespace
{
/** Records the areas of the panel that ask to be repainted, its children's included, and paints
    nothing itself. */
struct RepaintRecorder : juce::CachedComponentImage
{
    // Each repaint request is collected here; because the recorder paints nothing, the test sees
    // only what was invalidated.
    juce::RectangleList<int> areas;
    void paint (juce::Graphics&) override {}
    // A full invalidation is recorded as the whole 1024 × 675 panel.
    bool invalidateAll() override { areas.add ({ 0, 0, 1024, 675 }); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return false; }
    void releaseResources() override {}
};

// Joins the areas as text, so a failing comparison prints them.
juce::String describe (const juce::RectangleList<int>& areas)
{
    juce::StringArray parts;
    for (const auto& area : areas)
        parts.add (area.toString());
    return parts.joinIntoString ("; ");
}
} // namespace

TEST (Refresh, RepaintsOnlyTheDisplaysThatChange)
{
    PanelRig rig;
    auto& content = *rig.content;
    auto& processor = *rig.processor;
    setParameter (processor, "tunerEnabled", 1.0f);
    processor.tunerFrequency = 110.0;
    // The condition is never true, so this is simply a 100 ms wait for the tuner switch to follow
    // its parameter.
    waitFor ([] { return false; }, 100); // the switch follows its parameter asynchronously
    content.refresh();

    // setCachedComponentImage hands ownership of the recorder to the panel; it is removed at the
    // end of the test.
    auto* recorder = new RepaintRecorder(); // owned by the panel
    content.setCachedComponentImage (recorder);

    const juce::Rectangle<int> tuner (450, 68, 109, 90);
    struct Step { const char* name; std::function<void()> change; juce::RectangleList<int> expected; };
    // A level below -60 dB lights no pixel and 440.1 Hz stays in 440 Hz's frame, so neither
    // repaints anything. Each bar that changes repaints only a 5 px column.
    const Step steps[] = {
        { "nothing changed", [] {}, {} },
        { "left input level", [&] { processor.inputLevels[0] = 0.5f; }, juce::RectangleList<int> ({ 77, 216, 5, 197 }) },
        { "a level below the bar", [&] { processor.inputLevels[0] = 0.0005f; }, {} },
        { "right output clips", [&] { processor.outputLevels[1] = 1.0f; }, juce::RectangleList<int> ({ 937, 212, 5, 197 }) },
        { "another note", [&] { processor.tunerFrequency = 440.0; }, juce::RectangleList<int> (tuner) },
        { "the same frame", [&] { processor.tunerFrequency = 440.1; }, {} },
        { "a message", [&] { processor.setStateInformation ("junk", 4); }, juce::RectangleList<int> ({ 274, 593, 466, 58 }) },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        // Each step starts with every level at zero, and 60 refreshes empty every bar, more than
        // the 54 ticks needed from full scale.
        for (auto& level : processor.inputLevels)
            level = 0.0f;
        for (auto& level : processor.outputLevels)
            level = 0.0f;
        for (int tick = 0; tick < 60; ++tick) // every bar empty again
            content.refresh();

        step.change();
        // Areas are cleared only after the settling refreshes, so only the step's own refresh is
        // recorded.
        recorder->areas.clear();
        content.refresh();
        EXPECT_EQ (describe (recorder->areas), describe (step.expected));
    }

    // The engine's accent changes everything.
    recorder->areas.clear();
    // Switching the engine changes the accent, so the whole panel must be invalidated.
    processor.setEngineMode (true);
    content.refresh();
    EXPECT_TRUE (recorder->areas.containsRectangle (content.getLocalBounds()));
    // Removing the recorder before the rig is destroyed.
    content.setCachedComponentImage (nullptr);
}

TEST (Refresh, TunerAndAboutPicturesFirstShownAfterEngineSwitchesShowTheAccentInForce)
{
    PanelRig rig;
    auto& content = *rig.content;
    const juce::Rectangle<int> tunerStrip (450, 68, 109, 42), aboutPicture (111, 150, 800, 396);
    auto* infoButton = findButtonByText (content, "INFO");
    ASSERT_NE (infoButton, nullptr);

    // Both pictures are hidden through two switches, then shown, then switched again while shown.
    for (const bool vtr : { true, false })
    {
        // Both pictures are still hidden while the engine switches twice, so they have not been
        // drawn in either accent yet.
        setParameter (*rig.processor, "engineMode", vtr ? 1.0f : 0.0f);
        content.refresh();
    }
    setParameter (*rig.processor, "engineMode", 1.0f);
    content.refresh();
    setParameter (*rig.processor, "tunerEnabled", 1.0f);
    rig.processor->tunerFrequency = 440.0;
    content.refresh();
    ASSERT_TRUE (click (*infoButton));
    // The about panel is shown, so its picture is checked too.
    ASSERT_TRUE (findFirst<AboutPanel> (content)->isVisible());

    for (const bool vtr : { true, false })
    {
        SCOPED_TRACE (vtr ? "VTR" : "NAM");
        setParameter (*rig.processor, "engineMode", vtr ? 1.0f : 0.0f);
        rig.processor->tunerFrequency = 440.0;
        content.refresh();
        const auto shown = snapshot (content);
        const auto accent = vtr ? vtrAccentColour : namAccentColour;
        const auto other = vtr ? namAccentColour : vtrAccentColour;
        EXPECT_GT (pixelsOfAccent (shown, tunerStrip, accent), 20);
        EXPECT_EQ (pixelsOfAccent (shown, tunerStrip, other), 0);
        EXPECT_GT (pixelsOfAccent (shown, aboutPicture, accent), 500);
        EXPECT_EQ (pixelsOfAccent (shown, aboutPicture, other), 0);
    }
}

//==============================================================================
// What the panel draws for what the refresh read: a few pixels of each display.

namespace
{
/** Pixels that differ between two images of the same size. */
int changedPixels (const juce::Image& a, const juce::Image& b)
{
    // Only the first image's bounds are scanned; callers pass two images of the same size.
    int changed = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            changed += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return changed;
}

juce::Image panelArea (Content& content, juce::Rectangle<int> area)
{
    // The clipped image is copied so that it no longer depends on the snapshot it came from.
    return snapshot (content).getClippedImage (area).createCopy();
}
} // namespace

TEST (Refresh, TunerShowsTheFrameOfTheNoteItHears)
{
    PanelRig rig;
    setParameter (*rig.processor, "tunerEnabled", 1.0f);
    const auto strip = loadAccentImage ("tunerFrames_png", namAccentColour);
    ASSERT_TRUE (strip.isValid());
    // The strip stacks 240 frames vertically, one per tuner frame.
    const int frameHeight = strip.getHeight() / 240;
    const auto frame = [&] (int f) { return strip.getClippedImage ({ 0, f * frameHeight, strip.getWidth(), frameHeight }); };
    const juce::Rectangle<int> shownAt (450, 68, 109, 42);

    struct Row { const char* note; double hz; int frame; };
    const Row rows[] = { { "A4", 440.0, 180 }, { "E4", 329.63, 80 }, { "C4", 261.63, 0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.note);
        rig.processor->tunerFrequency = row.hz;
        rig.content->refresh();
        const auto image = snapshot (*rig.content);

        // Where this frame differs most from another, left of the needle.
        const auto expected = frame (row.frame), other = frame (row.frame == 0 ? 180 : 0);
        // Only the left 48 columns are searched, the area left of the needle.
        const auto at = mostDifferentPixel (expected, other, { 0, 0, 48, frameHeight });
        // The assertion requires a clear difference, so the pixel check below can tell the frames
        // apart.
        ASSERT_GT (distance (expected.getPixelAt (at.x, at.y), other.getPixelAt (at.x, at.y)), 60);
        EXPECT_TRUE (near (image.getPixelAt (shownAt.getX() + at.x, shownAt.getY() + at.y), expected.getPixelAt (at.x, at.y)))
            << "at " << at.toString() << ": " << image.getPixelAt (shownAt.getX() + at.x, shownAt.getY() + at.y).toString();
    }
}

TEST (Refresh, LoadingShowsWhileARequestWaitsForItsChain)
{
    PanelRig rig;
    auto& p = *rig.processor;
    const juce::Rectangle<int> loading (650, 23, 150, 18);
    rig.content->refresh();
    const auto idle = panelArea (*rig.content, loading);

    p.loadImpulseResponse (FileSlot::responseA, rig.scratch.writeWav ("Room A.wav", { chain::impulse (64, 0) }, rate));
    // Still pending after the load, since only a processed block installs the new chain.
    ASSERT_TRUE (p.reloadPending.load()); // no block has run: the new chain cannot be installed yet
    rig.content->refresh();
    // More than 40 changed pixels shows that the loading indicator appeared.
    EXPECT_GT (changedPixels (panelArea (*rig.content, loading), idle), 40);

    juce::AudioBuffer<float> block (2, 64);
    // Blocks run until the request is installed; then the indicator must vanish completely.
    ASSERT_TRUE (waitFor ([&] { block.clear(); runBlock (p, block); return ! p.reloadPending.load(); }));
    rig.content->refresh();
    EXPECT_EQ (changedPixels (panelArea (*rig.content, loading), idle), 0);
}

TEST (Refresh, LoadingStaysOffWhileNoChainCanBeBuilt)
{
    // The standalone program without an audio device never prepares the processor, and a host
    // that has released it builds no chain either: a request then waits for the host, not for
    // a load, however long the program runs.
    chain::Scratch scratch;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto editor = openEditor (*p);
    auto& content = *findFirst<Content> (*editor);
    const juce::Rectangle<int> loading (650, 23, 150, 18);
    content.refresh();
    const auto idle = panelArea (content, loading);

    p->loadImpulseResponse (FileSlot::responseA, scratch.writeWav ("Room A.wav", { chain::impulse (64, 0) }, rate));
    ASSERT_TRUE (p->reloadPending.load());
    content.refresh();
    // The processor was never prepared, so the request cannot be built and the indicator stays
    // off.
    EXPECT_EQ (changedPixels (panelArea (content, loading), idle), 0) << "never prepared";

    p->prepareToPlay (rate, 512); // builds and installs the chain of the request
    ASSERT_EQ (p->loadedIrMask.load(), 1);
    content.refresh();
    EXPECT_EQ (changedPixels (panelArea (content, loading), idle), 0) << "prepared, chain installed";

    // After releasing, a new request waits for the host again and shows no indicator.
    p->releaseResources();
    p->loadImpulseResponse (FileSlot::responseB, scratch.writeWav ("Room B.wav", { chain::impulse (64, 3) }, rate));
    ASSERT_TRUE (p->reloadPending.load());
    content.refresh();
    EXPECT_EQ (changedPixels (panelArea (content, loading), idle), 0) << "released";
    editor.reset();
}

TEST (Refresh, ModelSizeHelpFollowsWhetherTheModelCanChangeSize)
{
    PanelRig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (click (*findButtonByText (*rig.content, "SETTINGS")));
    // The help text's offset inside the settings panel, which sits at 306, 96.
    const juce::Rectangle<int> help (306 + 224, 96 + 230, 164, 40); // in the settings panel at 306, 96
    const auto fixedSize = panelArea (*rig.content, help);

    // The timer's refresh notices the processor's flag; nothing calls the panel directly.
    p.modelIsSlimmable = true;
    // Up to a second is allowed for the timer to notice the flag and redraw the help.
    EXPECT_TRUE (waitFor ([&] { return changedPixels (panelArea (*rig.content, help), fixedSize) > 100; }, 1000));
    p.modelIsSlimmable = false;
    EXPECT_TRUE (waitFor ([&] { return changedPixels (panelArea (*rig.content, help), fixedSize) == 0; }, 1000));
}

TEST (Refresh, APedalNameTooLongForOneLineTakesTwo)
{
    PanelRig rig;
    auto& p = *rig.processor;
    juce::Array<LegacyFileNameButton*> names;
    findComponent<LegacyFileNameButton> (*rig.content, [&] (LegacyFileNameButton& b) { names.add (&b); return false; });
    ASSERT_EQ (names.size(), 4);
    auto& pedal = *names[1];

    // Rows of the button in which its text is drawn: where the panel differs from the panel without it.
    const auto textHeight = [&]
    {
        // The text rows are found by comparing the panel with the button hidden against the panel
        // with it shown.
        pedal.setVisible (false);
        const auto bare = panelArea (*rig.content, pedal.getBounds());
        pedal.setVisible (true);
        const auto shown = panelArea (*rig.content, pedal.getBounds());
        int top = -1, bottom = -1;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                if (shown.getPixelAt (x, y) != bare.getPixelAt (x, y))
                {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
        // No differing pixel means no drawn text, which gives a height of 0.
        return top < 0 ? 0 : bottom - top + 1;
    };

    rig.content->refresh();
    ASSERT_EQ (pedal.getButtonText(), juce::String ("Select Pedal"));
    const int oneLine = textHeight();
    ASSERT_GT (oneLine, 5);

    p.loadModelFile (FileSlot::pedal, rig.scratch.writeJson ("Green Drive Tube Screamer Deluxe.nam", chain::tanhWaveNet (0.8)));
    rig.content->refresh();
    ASSERT_EQ (pedal.getButtonText(), juce::String ("Green Drive Tube Screamer Deluxe"));
    // More than one and a half single-line heights means the long name wrapped onto two lines.
    EXPECT_GT (textHeight(), oneLine * 3 / 2) << "one line is " << oneLine << " high";
}
