/*
 * Exercises the processor's saved state through the host-facing getStateInformation and
 * setStateInformation calls. It covers byte-exact round trips, a pinned fixture, refusal of
 * foreign blobs, migration of older schemas, restored file paths per engine and recovery from
 * damaged values. Each test builds a fresh processor with makeProcessor and sets parameters and
 * file slots. It then reads results back through rawValue, the status message and the Probe alias,
 * which reaches internal counters and the requested file paths.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Probe = VantorAudioProcessorProbe;

// Returns the state bytes exactly as a host would store them.
juce::MemoryBlock saveState (VantorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The size is narrowed to int because setStateInformation takes an int length.
void restore (VantorAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** A blob written the way a host or an older version stored it. */
juce::MemoryBlock blobFromXml (const juce::String& xmlText)
{
    // Wraps the XML in JUCE's binary XML form, so setStateInformation sees it as host-stored
    // bytes; the text must be well-formed, since the parsed result is dereferenced.
    auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Every parameter must read back as a finite value inside its normalisable range, which is what
// any restore has to leave behind, even from damaged input.
void expectPlayable (VantorAudioProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float v = rawValue (p, ranged->paramID.toRawUTF8());
        EXPECT_TRUE (std::isfinite (v)) << ranged->paramID;
        EXPECT_GE (v, ranged->getNormalisableRange().start) << ranged->paramID;
        EXPECT_LE (v, ranged->getNormalisableRange().end) << ranged->paramID;
    }
}
} // namespace

// Loads NAM files, switches to the VTR engine and then loads a VTR amplifier, so the state holds
// an amplifier path for each engine. file0 holds the active one, while namAmp and vtrAmp hold each
// engine's own.
TEST (State, SaveRestoreSaveGivesTheSameBytes)
{
    auto a = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    a->loadModelFile (FileSlot::amplifier, juce::File ("/captures/nam amp.nam"));
    a->loadModelFile (FileSlot::pedal, juce::File ("/captures/pedal.nam"));
    a->loadImpulseResponse (FileSlot::responseA, juce::File ("/irs/a.wav"));
    a->loadImpulseResponse (FileSlot::responseB, juce::File ("/irs/b.wav"));
    // The engine switch comes before the second amplifier load, so the NAM amplifier stays
    // remembered apart from the VTR one.
    a->setEngineMode (true);
    a->loadModelFile (FileSlot::amplifier, juce::File ("/captures/amp.vtr"));
    setParameter (*a, "bass", 7.3f);
    setParameter (*a, "highCut", 2.0f);
    setParameter (*a, "outputMode", 2.0f);

    const auto first = saveState (*a);
    // The root element shows the layout: the tag, schema 4 and the per-engine amplifier
    // attributes.
    auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), (int) first.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VANTOR_A2");
    EXPECT_EQ (xml->getIntAttribute ("schema"), 4);
    EXPECT_EQ (xml->getStringAttribute ("file0"), "/captures/amp.vtr");
    EXPECT_EQ (xml->getStringAttribute ("namAmp"), "/captures/nam amp.nam");
    EXPECT_EQ (xml->getStringAttribute ("vtrAmp"), "/captures/amp.vtr");

    auto b = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    restore (*b, first);
    // Saving after a restore must give identical bytes, so attribute order and number formatting
    // have to survive the round trip.
    EXPECT_EQ (saveState (*b), first);
    EXPECT_FLOAT_EQ (rawValue (*b, "bass"), 7.3f);
    EXPECT_FLOAT_EQ (rawValue (*b, "highCut"), 2.0f);
    EXPECT_EQ (b->getImpulseResponseFile (FileSlot::responseB).getFullPathName(), "/irs/b.wav");

    // Back in the NAM engine, the NAM amplifier comes back from the restored state.
    b->setEngineMode (false);
    EXPECT_EQ (b->getModelFile (FileSlot::amplifier).getFullPathName(), "/captures/nam amp.nam");
}

// The bytes a host stores for one set of values and files, written by the first version of
// schema 4: saving must keep producing exactly these, and reading them must give the values
// back.
TEST (State, SchemaFourBytesArePinned)
{
    // VANTOR2_FIXTURES_DIR is a compile-time macro naming the folder that holds the stored bytes.
    const auto fixture = juce::File (VANTOR2_FIXTURES_DIR).getChildFile ("state/schema4.vantor2");
    ASSERT_TRUE (fixture.existsAsFile()) << fixture.getFullPathName();
    juce::MemoryBlock pinned;
    fixture.loadFileAsData (pinned);

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->loadModelFile (FileSlot::amplifier, juce::File ("/captures/nam amp.nam"));
    p->loadModelFile (FileSlot::pedal, juce::File ("/captures/pedal.nam"));
    p->loadImpulseResponse (FileSlot::responseA, juce::File ("/irs/a.wav"));
    p->loadImpulseResponse (FileSlot::responseB, juce::File ("/irs/b.wav"));
    p->setEngineMode (true);
    p->loadModelFile (FileSlot::amplifier, juce::File ("/captures/amp.vtr"));
    const std::pair<const char*, float> values[] = { { "input", -3.5f }, { "output", 6.2f }, { "gateThreshold", -55.0f },
                                                     { "gateEnabled", 0.0f }, { "bass", 7.3f }, { "highCut", 2.0f },
                                                     { "pedalMix", 0.25f }, { "irBlend", 0.8f }, { "outputMode", 2.0f },
                                                     { "inputCalibration", -12.5f }, { "slim", 0.4f }, { "cabSplit", 1.0f },
                                                     { "vtrGain", 7.125f } };
    for (const auto& [id, value] : values)
        setParameter (*p, id, value);

    // Exact byte equality: any change in attribute order, number formatting or XML layout fails
    // here.
    EXPECT_EQ (saveState (*p), pinned);

    auto q = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    restore (*q, pinned);
    for (const auto& [id, value] : values)
        EXPECT_FLOAT_EQ (rawValue (*q, id), value) << id;
    EXPECT_EQ (saveState (*q), pinned);
}

// Empty data, non-XML bytes and XML under another root tag must each be refused, leaving
// parameters, file slots and the reload generation as they were.
TEST (State, NotAVantorPreset)
{
    const juce::MemoryBlock cases[] = {
        juce::MemoryBlock(),
        juce::MemoryBlock ("garbage bytes", 13),
        blobFromXml ("<OTHER_PLUGIN><PARAM id=\"input\" value=\"3\"/></OTHER_PLUGIN>"),
    };

    for (const auto& blob : cases)
    {
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        p->loadModelFile (FileSlot::pedal, juce::File ("/captures/pedal.nam"));
        setParameter (*p, "input", 4.0f);
        // The generation goes up when a restore schedules a reload, so an unchanged value shows
        // the refused blob scheduled none.
        const int generation = Probe::generation (*p);

        restore (*p, blob);
        EXPECT_EQ (p->getStatusMessage(), "This preset is not a Vantor2 preset.");
        EXPECT_FLOAT_EQ (rawValue (*p, "input"), 4.0f);
        EXPECT_EQ (p->getModelFile (FileSlot::pedal).getFullPathName(), "/captures/pedal.nam");
        EXPECT_EQ (Probe::generation (*p), generation);
    }
}

// Each row restores onto a processor whose engineMode, cabSplit and vtrGain were first set away
// from the expected results, so values left over from before the restore would fail.
TEST (State, OlderSchemasMigrate)
{
    struct Row { const char* xml; float highCut; float engine; float cabSplit; float vtrGain; };
    // Schema 3 maps highCut 2 to 8 and 12 to 0, and a blob without a schema attribute maps 10 to
    // 0. Schema 4 keeps its values. Parameters absent from the older blobs fall to engine 0,
    // cabSplit 0 and vtrGain 5 instead of keeping the earlier settings.
    const Row rows[] = {
        { "<VANTOR_A2 schema=\"3\"><PARAM id=\"highCut\" value=\"2\"/></VANTOR_A2>", 8.0f, 0, 0, 5 },
        { "<VANTOR_A2 schema=\"3\"><PARAM id=\"highCut\" value=\"12\"/></VANTOR_A2>", 0.0f, 0, 0, 5 },
        { "<VANTOR_A2><PARAM id=\"highCut\" value=\"10\"/></VANTOR_A2>", 0.0f, 0, 0, 5 },
        { "<VANTOR_A2 schema=\"4\"><PARAM id=\"highCut\" value=\"2\"/><PARAM id=\"engineMode\" value=\"1\"/>"
          "<PARAM id=\"cabSplit\" value=\"1\"/><PARAM id=\"vtrGain\" value=\"7\"/></VANTOR_A2>", 2.0f, 1, 1, 7 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.xml);
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        setParameter (*p, "engineMode", 1.0f);
        setParameter (*p, "cabSplit", 1.0f);
        setParameter (*p, "vtrGain", 9.0f);
        restore (*p, blobFromXml (row.xml));
        EXPECT_FLOAT_EQ (rawValue (*p, "highCut"), row.highCut);
        EXPECT_FLOAT_EQ (rawValue (*p, "engineMode"), row.engine);
        EXPECT_FLOAT_EQ (rawValue (*p, "cabSplit"), row.cabSplit);
        EXPECT_FLOAT_EQ (rawValue (*p, "vtrGain"), row.vtrGain);
        // Migration is silent: an older schema leaves no status message.
        EXPECT_EQ (p->getStatusMessage(), "");
    }
}

// The schema-4 blob names the slots by index, file0 to file3, and adds the per-engine amplifier
// paths namAmp and vtrAmp.
TEST (State, RestoredPathsAndEngines)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    const int before = Probe::generation (*p);

    // The VTR engine with an empty amplifier slot: the remembered VTR path is emptied too.
    restore (*p, blobFromXml ("<VANTOR_A2 schema=\"4\" file0=\"\" file1=\"/p.nam\" file2=\"/a.wav\" file3=\"\""
                              " namAmp=\"/n.nam\" vtrAmp=\"/v.vtr\"><PARAM id=\"engineMode\" value=\"1\"/></VANTOR_A2>"));
    // A single restore raises the generation by exactly one and marks a reload pending.
    EXPECT_EQ (Probe::generation (*p), before + 1);
    EXPECT_TRUE (p->reloadPending.load());
    EXPECT_TRUE (Probe::files (*p).requested().vtr);
    EXPECT_EQ (Probe::files (*p).requested().paths[(size_t) 0], "");
    // Going by the namAmp and vtrAmp attributes restored here, index 1 holds the VTR amplifier and
    // index 0 the NAM one; only the active VTR path follows the empty file0.
    EXPECT_EQ (Probe::files (*p).rememberedAmplifiers()[1], "");
    EXPECT_EQ (Probe::files (*p).rememberedAmplifiers()[0], "/n.nam");
    EXPECT_EQ (Probe::files (*p).requested().paths[(size_t) 1], "/p.nam");
    EXPECT_EQ (Probe::files (*p).requested().paths[(size_t) 2], "/a.wav");

    // Restoring before any prepareToPlay only remembers the paths.
    EXPECT_EQ (p->loadedIrMask.load(), 0);
}

TEST (State, DamagedValuesLeaveTheProcessorPlayable)
{
    // The four blobs hold, in turn: non-finite numbers; out-of-range and non-numeric values;
    // unknown attributes, a PARAM without id or value and a stray element; and a schema that is
    // not a number.
    const char* blobs[] = {
        "<VANTOR_A2 schema=\"4\"><PARAM id=\"input\" value=\"nan\"/><PARAM id=\"output\" value=\"inf\"/>"
        "<PARAM id=\"bass\" value=\"-inf\"/><PARAM id=\"slim\" value=\"NaN\"/></VANTOR_A2>",
        "<VANTOR_A2 schema=\"4\"><PARAM id=\"input\" value=\"1e30\"/><PARAM id=\"output\" value=\"-1e30\"/>"
        "<PARAM id=\"outputMode\" value=\"7\"/><PARAM id=\"engineMode\" value=\"-3\"/><PARAM id=\"vtrGain\" value=\"abc\"/></VANTOR_A2>",
        "<VANTOR_A2 schema=\"4\" extra=\"1\" file0=\"3\"><PARAM id=\"unknown\" value=\"1\"/><PARAM id=\"input\"/>"
        "<PARAM value=\"2\"/><OTHER/></VANTOR_A2>",
        "<VANTOR_A2 schema=\"x\"><PARAM id=\"highCut\" value=\"nan\"/></VANTOR_A2>",
    };

    for (const auto* text : blobs)
    {
        SCOPED_TRACE (text);
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        restore (*p, blobFromXml (text));
        expectPlayable (*p);
    }

    // A value that is not a number takes the parameter's default.
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    restore (*p, blobFromXml (blobs[0]));
    // The defaults seen here are input 0, bass 5 and slim 1; the other damaged values are only
    // required to land in range by the loop above.
    EXPECT_EQ (rawValue (*p, "input"), 0.0f);
    EXPECT_EQ (rawValue (*p, "bass"), 5.0f);
    EXPECT_EQ (rawValue (*p, "slim"), 1.0f);
}
