/*
 * Checks the processor's host-facing parameters against tables kept in this test, matched by
 * position: IDs, names, ranges, defaults, classes and which ones ramp, then the Tame knob's
 * percent texts, then the text JUCE shows and reads back for every parameter. The last test feeds
 * each parameter NaN and infinities while audio runs and checks the output, a later file load and
 * offline rebuilds. Every test builds its processor through makeProcessor as a VST3 wrapper, so
 * parameter i of the processor must be row i of each table.
 */
#include "ChainTestSupport.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// One expected parameter; a test walks the table in the same order as the processor's parameter
// list.
struct ParamRow
{
    const char* id;
    const char* name;
    // All four are real values, not normalised ones; def is compared after converting the
    // parameter's normalised default back through its range.
    float min, max, step, def; // for switches min/max 0..1, step 1; for choices the index range
    // Picks the JUCE parameter class the parameter must cast to.
    enum Kind { Float, Bool, Choice } kind;
};

// The host-facing layout: hosts, presets and automation address these by ID and position.
const ParamRow layoutTable[] = {
    { "input", "Input", -24, 24, 0.1f, 0, ParamRow::Float },
    { "output", "Output", -40, 12, 0.1f, 0, ParamRow::Float },
    { "gateThreshold", "Gate threshold", -100, 0, 0.1f, -70, ParamRow::Float },
    { "gateEnabled", "Gate", 0, 1, 1, 1, ParamRow::Bool },
    { "eqEnabled", "Tone stack", 0, 1, 1, 1, ParamRow::Bool },
    { "bass", "Low", 0, 10, 0.1f, 5, ParamRow::Float },
    { "middle", "Mid", 0, 10, 0.1f, 5, ParamRow::Float },
    { "treble", "High", 0, 10, 0.1f, 5, ParamRow::Float },
    { "presence", "Presence", 0, 10, 0.1f, 5, ParamRow::Float },
    { "highCut", "Tame", 0, 10, 0.1f, 0, ParamRow::Float },
    { "pedalTone", "Pedal tone", 0, 10, 0.1f, 5, ParamRow::Float },
    { "pedalInput", "Pedal input", -20, 20, 0.1f, 0, ParamRow::Float },
    { "pedalOutput", "Pedal output", -24, 24, 0.1f, 0, ParamRow::Float },
    { "pedalMix", "Pedal mix", 0, 1, 0.001f, 1, ParamRow::Float },
    { "pedalBypass", "Pedal bypass", 0, 1, 1, 0, ParamRow::Bool },
    { "ampBypass", "Amp bypass", 0, 1, 1, 0, ParamRow::Bool },
    { "irEnabled", "Cabinet IRs", 0, 1, 1, 1, ParamRow::Bool },
    { "irBlend", "IR blend", 0, 1, 0.001f, 0.5f, ParamRow::Float },
    { "tunerEnabled", "Tuner", 0, 1, 1, 0, ParamRow::Bool },
    { "outputMode", "Output mode", 0, 2, 1, 0, ParamRow::Choice },
    { "calibrateInput", "Calibrate input", 0, 1, 1, 0, ParamRow::Bool },
    { "inputCalibration", "Interface calibration", -60, 60, 0.1f, 12, ParamRow::Float },
    { "slim", "Slim model size", 0, 1, 0.001f, 1, ParamRow::Float },
    { "cabSplit", "Cab split", 0, 1, 1, 0, ParamRow::Bool },
    { "engineMode", "Amp engine", 0, 1, 1, 0, ParamRow::Choice },
    { "vtrGain", "VTR Gain", 0, 10, 0.001f, 5, ParamRow::Float },
};
} // namespace

TEST (Parameters, LayoutMatchesTheHostTable)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    const auto& params = p->getParameters();
    // The literal count and numParameters are checked separately, so adding a parameter means
    // changing this number, the table and numParameters together.
    ASSERT_EQ (params.size(), 26);
    ASSERT_EQ (std::size (layoutTable), (size_t) numParameters);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = layoutTable[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, row.id);
        // The chain's own parameterTable must list the same ID at the same index, so processor and
        // chain address a parameter by one position.
        EXPECT_EQ (juce::String (parameterTable[(size_t) i].id), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // The default is stored normalised; for gateThreshold 0.3 of the -100..0 range converts
        // back to -70.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (ranged->getDefaultValue()), row.def);
        // rawValue reads the live state, so this also checks the value a fresh processor starts
        // at, not just the declared default.
        EXPECT_FLOAT_EQ (rawValue (*p, row.id), row.def);

        switch (row.kind)
        {
            case ParamRow::Bool: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr); break;
            case ParamRow::Choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (ranged), nullptr); break;
            case ParamRow::Float: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr); break;
        }
        // Exactly these 14 IDs ramp, the switches among them; the tone knobs, gate threshold,
        // output and engine modes, calibration and slim do not.
        EXPECT_EQ (isRampedParameter (i), juce::StringArray ({ "input", "output", "pedalInput", "pedalOutput", "pedalMix",
                                                              "irBlend", "vtrGain", "gateEnabled", "eqEnabled", "pedalBypass",
                                                              "ampBypass", "irEnabled", "cabSplit", "tunerEnabled" })
                                              .contains (row.id));
    }

    auto* outputMode = dynamic_cast<juce::AudioParameterChoice*> (p->parameters.getParameter ("outputMode"));
    // Choice order is the stored index: 0 is Raw, 2 is Calibrated, matching the 0..2 range in the
    // table.
    EXPECT_EQ (outputMode->choices, juce::StringArray ({ "Raw", "Normalized", "Calibrated" }));
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (p->parameters.getParameter ("engineMode"));
    EXPECT_EQ (engine->choices, juce::StringArray ({ "NAM", "VTR" }));
}

TEST (Parameters, TameShowsAndReadsPercent)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto* tame = p->parameters.getParameter ("highCut");
    EXPECT_EQ (tame->getLabel(), "%");

    // The shown percent is the value times ten rounded to a whole number, so 3.04 shows as 30%.
    struct { float value; const char* text; } shown[] = { { 0.0f, "0%" }, { 2.5f, "25%" }, { 10.0f, "100%" }, { 3.04f, "30%" } };
    for (const auto& c : shown)
        EXPECT_EQ (tame->getText (tame->convertTo0to1 (c.value), 10), c.text) << c.value;

    // Typed text is read as a percent and clamped: "150" gives 10, "-5" gives 0, and a trailing
    // "%" is accepted.
    struct { const char* text; float value; } typed[] = { { "50", 5.0f }, { "150", 10.0f }, { "25%", 2.5f }, { "-5", 0.0f } };
    for (const auto& c : typed)
        EXPECT_FLOAT_EQ (tameTextToValue (c.text), c.value) << c.text;
    // The host path, getValueForText then denormalising, lands on the same value as
    // tameTextToValue.
    EXPECT_FLOAT_EQ (p->parameters.getParameterRange ("highCut").convertFrom0to1 (tame->getValueForText ("50")), 5.0f);
}

// What hosts show for each parameter and what they read back from typed text: JUCE's own texts
// from the table's ranges and choices, and the Tame functions. A host shows these beside its
// automation lanes, so they stay as they are.
TEST (Parameters, HostTextsOfEveryParameter)
{
    // Normalised positions; each row's shown texts are the texts at these positions.
    const float positions[] = { 0.0f, 0.123f, 0.5f, 0.77f, 1.0f }; // normalised
    const char* typed[] = { "0", "3.25", "-7", "50%", "abc", "On", "Calibrated", "1e9" };
    struct Row
    {
        const char* id;
        const char* shown[std::size (positions)];
        // Values after denormalising, so clamping and step snapping show up here.
        float read[std::size (typed)]; // the real value each typed text gives
    };
    // Worked cases: input at 0.123 is -24 + 0.123 * 48 = -18.096, shown "-18.1"; typed "3.25"
    // snaps to the 0.1 step, giving 3.3 with float error; "50%" and "1e9" clamp to the maximum;
    // "abc" reads 0 and then clamps into the range. Switches read any nonzero number as on; Tame
    // reads "3.25" as 3.25% and snaps it to 0.3; only outputMode knows "Calibrated".
    const Row rows[] = {
        { "input", { "-24.0", "-18.1", "0.0", "13.0", "24.0" }, { 0.0f, 3.30000114f, -7.0f, 24.0f, 0.0f, 0.0f, 0.0f, 24.0f } },
        { "output", { "-40.0", "-33.6", "-14.0", "0.0", "12.0" }, { 0.0f, 3.29999924f, -7.0f, 12.0f, 0.0f, 0.0f, 0.0f, 12.0f } },
        { "gateThreshold", { "-100.0", "-87.7", "-50.0", "-23.0", "0.0" }, { 0.0f, 0.0f, -7.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "gateEnabled", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "eqEnabled", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "bass", { "0.0", "1.2", "5.0", "7.7", "10.0" }, { 0.0f, 3.29999995f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
        { "middle", { "0.0", "1.2", "5.0", "7.7", "10.0" }, { 0.0f, 3.29999995f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
        { "treble", { "0.0", "1.2", "5.0", "7.7", "10.0" }, { 0.0f, 3.29999995f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
        { "presence", { "0.0", "1.2", "5.0", "7.7", "10.0" }, { 0.0f, 3.29999995f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
        { "highCut", { "0%", "12%", "50%", "77%", "100%" }, { 0.0f, 0.300000012f, 0.0f, 5.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
        { "pedalTone", { "0.0", "1.2", "5.0", "7.7", "10.0" }, { 0.0f, 3.29999995f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
        { "pedalInput", { "-20.0", "-15.1", "0.0", "10.8", "20.0" }, { 0.0f, 3.30000114f, -7.0f, 20.0f, 0.0f, 0.0f, 0.0f, 20.0f } },
        { "pedalOutput", { "-24.0", "-18.1", "0.0", "13.0", "24.0" }, { 0.0f, 3.30000114f, -7.0f, 24.0f, 0.0f, 0.0f, 0.0f, 24.0f } },
        { "pedalMix", { "0.000", "0.123", "0.500", "0.770", "1.000" }, { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f } },
        { "pedalBypass", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "ampBypass", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "irEnabled", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "irBlend", { "0.000", "0.123", "0.500", "0.770", "1.000" }, { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f } },
        { "tunerEnabled", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "outputMode", { "Raw", "Raw", "Normalized", "Calibrated", "Calibrated" }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f } },
        { "calibrateInput", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "inputCalibration", { "-60.0", "-45.2", "0.0", "32.4", "60.0" }, { 0.0f, 3.29999924f, -7.0f, 50.0f, 0.0f, 0.0f, 0.0f, 60.0f } },
        { "slim", { "0.000", "0.123", "0.500", "0.770", "1.000" }, { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f } },
        { "cabSplit", { "Off", "Off", "On", "On", "On" }, { 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f } },
        { "engineMode", { "NAM", "NAM", "NAM", "VTR", "VTR" }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "vtrGain", { "0.000", "1.230", "5.000", "7.700", "10.000" }, { 0.0f, 3.25000024f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 10.0f } },
    };

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // One row per parameter, in the processor's order.
    ASSERT_EQ (std::size (rows), (size_t) numParameters);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->paramID, row.id);
        for (size_t k = 0; k < std::size (positions); ++k)
            EXPECT_EQ (param->getText (positions[k], 100), row.shown[k]) << positions[k];
        for (size_t k = 0; k < std::size (typed); ++k)
            EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getValueForText (typed[k])), row.read[k]) << typed[k];
    }
}

// A host may hand any parameter a NaN or an infinity (JUCE's VST3 wrapper passes a NaN through
// its clamp). No such value may reach the output, keep the loader from installing requests, or
// make an offline render rebuild its chain on every block.
TEST (Parameters, NonFiniteHostValuesAreReadAsCleanValues)
{
    vantor::test::chain::Scratch scratch;
    // A 64-sample impulse written as a response file, loaded after the non-finite values to see
    // that loading still works.
    const auto response = scratch.writeWav ("cab.wav", { vantor::test::chain::impulse (64, 0) }, 48000.0);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Blocks are run only after preparing at 48 kHz with 512-sample blocks, the size of the input
    // buffer.
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> input (2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            input.setSample (c, i, 0.3f * std::sin (0.05f * (float) i));

    // The cast below assumes every parameter is ranged, which the layout test checks.
    for (auto* param : p->getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->paramID;
        for (const float value : bad)
        {
            // The non-finite value is set as the normalised value the host passes, not as a real
            // value.
            param->setValueNotifyingHost (value);
            const auto out = runBlock (*p, input);
            int nonFinite = 0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    nonFinite += std::isfinite (out.getSample (c, i)) ? 0 : 1;
            // Every sample of both channels is counted, so one NaN anywhere fails with the
            // parameter and value named.
            EXPECT_EQ (nonFinite, 0) << id << " = " << value;
            // Restoring the default and running a block before the next value keeps each failure
            // tied to one parameter and one value.
            param->setValueNotifyingHost (param->getDefaultValue());
            runBlock (*p, input);
        }
    }

    // A NaN model size: a request made after it is still built and installed.
    setParameter (*p, "slim", std::numeric_limits<float>::quiet_NaN());
    // The load is requested 100 ms after the NaN model size is set, so it is a request made after
    // that value.
    juce::Thread::sleep (100);
    p->loadImpulseResponse (FileSlot::responseA, response);
    // Each poll runs a block; success needs no reload pending and a loaded mask of exactly 1,
    // response A alone.
    EXPECT_TRUE (waitFor ([&] {
        runBlock (*p, input);
        return ! p->reloadPending.load() && p->loadedIrMask.load() == 1;
    }));

    // An offline render with it rebuilds the chain at most once, not on every block.
    p->setNonRealtime (true);
    // The generation counter rises with each chain build; over 20 offline blocks it may rise by
    // one at most.
    const int before = VantorAudioProcessorProbe::generation (*p);
    for (int block = 0; block < 20; ++block)
        runBlock (*p, input);
    EXPECT_LE (VantorAudioProcessorProbe::generation (*p) - before, 1);
}
