/*
 * Tests the processor's host-facing behaviour. This covers its fixed answers to the host and the
 * bus layouts a plug-in and the standalone program each accept. It also covers how file slots
 * reject wrong uses, how the amplifier is remembered per engine across NAM and VTR switches, when
 * the cab split applies, and what releaseResources resets. The probe reads the generation counter
 * and the requested paths, which the processor's own interface does not expose.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Probe = VantorAudioProcessorProbe;
using Set = juce::AudioChannelSet;

// A disabled input leaves out the input bus entirely, rather than adding an empty one.
juce::AudioProcessor::BusesLayout layout (Set in, Set out)
{
    juce::AudioProcessor::BusesLayout l;
    if (in != Set::disabled())
        l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (Shell, FixedAnswers)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (p->getName(), "Vantor2");
    EXPECT_EQ (p->getTailLengthSeconds(), 10.0);
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "");
    EXPECT_EQ (p->parameters.state.getType().toString(), "VANTOR_A2");
}

TEST (Shell, BusLayouts)
{
    struct Row { Set in, out; bool plugin, standalone; };
    // Plug-ins accept only matching mono or stereo in and out. The standalone program accepts only
    // mono input, going to mono or stereo.
    const Row rows[] = {
        { Set::mono(), Set::mono(), true, true },
        { Set::stereo(), Set::stereo(), true, false },
        { Set::mono(), Set::stereo(), false, true },
        { Set::stereo(), Set::mono(), false, false },
        { Set::disabled(), Set::stereo(), false, false },
        { Set::create5point1(), Set::create5point1(), false, false },
    };

    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto standalone = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.in.getDescription() + " -> " + row.out.getDescription());
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout (row.in, row.out)), row.plugin);
        EXPECT_EQ (standalone->checkBusesLayoutSupported (layout (row.in, row.out)), row.standalone);
    }

    // The standalone program's input is mono from construction on; plug-ins start stereo.
    EXPECT_EQ (standalone->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (standalone->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
}

TEST (Shell, SlotsOutsideTheirRangeChangeNothing)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Model slots are amplifier and pedal, and response slots are A and B. A load into the other
    // kind of slot leaves the generation, the requested paths and the getters unchanged.
    const int before = Probe::generation (*p);
    p->loadModelFile (FileSlot::responseA, juce::File ("/x.nam"));
    p->loadModelFile (FileSlot::responseB, juce::File ("/x.nam"));
    p->loadImpulseResponse (FileSlot::amplifier, juce::File ("/x.wav"));
    p->loadImpulseResponse (FileSlot::pedal, juce::File ("/x.wav"));
    EXPECT_EQ (Probe::generation (*p), before);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ (Probe::files (*p).requested().paths[(size_t) slot], "");
    EXPECT_EQ (p->getModelFile (FileSlot::responseA), juce::File());
    EXPECT_EQ (p->getImpulseResponseFile (FileSlot::amplifier), juce::File());
}

TEST (Shell, EngineBookkeeping)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->loadModelFile (FileSlot::amplifier, juce::File ("/amps/clean.nam"));
    // A load marks a reload as pending. The display name is the file name without its extension.
    EXPECT_TRUE (p->reloadPending.load());
    EXPECT_EQ (p->getModelDisplayName (FileSlot::amplifier), "clean");

    // An upper-case ".VTR" switches the engine (one host gesture) and parks the NAM amplifier.
    const int before = Probe::generation (*p);
    p->loadModelFile (FileSlot::amplifier, juce::File ("/amps/Lead.VTR"));
    // This one load raises the generation by two and sets engineMode to 1.
    EXPECT_EQ (Probe::generation (*p), before + 2);
    EXPECT_EQ (rawValue (*p, "engineMode"), 1.0f);
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier).getFullPathName(), "/amps/Lead.VTR");
    // Amplifiers are remembered per engine: index 0 for NAM, index 1 for VTR.
    EXPECT_EQ (Probe::files (*p).rememberedAmplifiers()[1], "/amps/Lead.VTR");
    EXPECT_EQ (Probe::files (*p).rememberedAmplifiers()[0], "/amps/clean.nam");

    // NAM -> VTR -> NAM restores each engine's amplifier.
    p->setEngineMode (false);
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier).getFullPathName(), "/amps/clean.nam");
    p->setEngineMode (true);
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier).getFullPathName(), "/amps/Lead.VTR");

    // A host switching the engine is seen at once, before the loader follows it.
    setParameter (*p, "engineMode", 0.0f);
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier).getFullPathName(), "/amps/clean.nam");

    p->loadModelFile (FileSlot::pedal, juce::File ("/pedals/boost.nam"));
    p->loadImpulseResponse (FileSlot::responseA, juce::File ("/irs/a.wav"));
    setParameter (*p, "bass", 2.0f);
    // clearAllFiles empties all four requested paths and both remembered amplifiers, but leaves
    // parameters such as bass as they were.
    p->clearAllFiles();
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ (Probe::files (*p).requested().paths[(size_t) slot], "");
    EXPECT_EQ (Probe::files (*p).rememberedAmplifiers()[0], "");
    EXPECT_EQ (Probe::files (*p).rememberedAmplifiers()[1], "");
    EXPECT_EQ (p->getModelDisplayName (FileSlot::amplifier), "");
    EXPECT_FLOAT_EQ (rawValue (*p, "bass"), 2.0f);
}

TEST (Shell, CabSplitNeedsTwoOutputs)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    setParameter (*p, "cabSplit", 1.0f);
    // With cabSplit on and the loaded mask set to 3, the split counts as active on the default
    // layout.
    p->loadedIrMask = 3;
    EXPECT_TRUE (p->isCabSplitActive());

    // A mono output leaves nowhere to split to, so the split turns off.
    ASSERT_TRUE (p->setBusesLayout (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (p->isCabSplitActive());
}

TEST (Shell, ReleaseClearsMetersAndTuner)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 256);
    // Meters and tuner are set by hand; releaseResources must zero all three.
    p->inputLevels[0] = 0.5f;
    p->outputLevels[1] = 0.7f;
    p->tunerFrequency = 110.0;
    p->releaseResources();
    EXPECT_EQ (p->inputLevels[0].load(), 0.0f);
    EXPECT_EQ (p->outputLevels[1].load(), 0.0f);
    EXPECT_EQ (p->tunerFrequency.load(), 0.0);
}
