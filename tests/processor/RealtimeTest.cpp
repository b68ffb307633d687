#include "ProcessorTestSupport.h"
#include "AudioThreadDriver.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace
{
juce::File writeModel (const juce::File& dir, const char* name, int sampleRate)
{
    std::ifstream in (std::string (VANTOR2_FIXTURES_DIR) + "/wavenet/depthwise.nam");
    auto doc = nlohmann::json::parse (in);
    doc["sample_rate"] = sampleRate;
    const auto file = dir.getChildFile (name);
    std::ofstream (file.getFullPathName().toStdString()) << doc.dump();
    return file;
}

juce::File writeResponse (const juce::File& dir, const char* name, int length)
{
    const auto file = dir.getChildFile (name);
    juce::AudioBuffer<float> ir (1, length);
    for (int i = 0; i < length; ++i)
        ir.setSample (0, i, std::exp (-0.01f * (float) i) * (i % 2 == 0 ? 0.5f : -0.3f));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (ir, 0, length);
    return file;
}
} // namespace

// The host's audio thread keeps playing in real time while the message thread changes files,
// engine, model size and state and automates parameters: the audio thread never allocates.
TEST (Realtime, AudioThreadNeverAllocatesWhileEverythingChanges)
{
    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    dir.createDirectory();
    const juce::File models[] = { writeModel (dir, "a.nam", 48000), writeModel (dir, "b.nam", 44100) };
    const juce::File responses[] = { writeResponse (dir, "a.wav", 2400), writeResponse (dir, "b.wav", 480) };

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 128);
    juce::MemoryBlock initialState;
    p->getStateInformation (initialState);

    vantor::test::AudioThreadDriver audio (*p);
    audio.start();

    juce::Random random (7);
    for (int step = 0; step < 60; ++step)
    {
        switch (step % 6)
        {
            case 0: p->loadModelFile (step % 12 == 0 ? 0 : 1, models[random.nextInt (2)]); break;
            case 1: p->loadImpulseResponse (random.nextInt (2), responses[random.nextInt (2)]); break;
            case 2: p->setEngineMode (random.nextBool()); break;
            case 3: setParameter (*p, "slim", random.nextFloat()); break;
            case 4: p->setStateInformation (initialState.getData(), (int) initialState.getSize()); break;
            default: p->clearAllFiles(); break;
        }
        for (const char* id : { "input", "output", "bass", "irBlend", "vtrGain", "ampBypass", "tunerEnabled" })
        {
            auto* param = p->parameters.getParameter (id);
            param->setValueNotifyingHost (random.nextFloat());
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10 + random.nextInt (20));
    }
    audio.stop();

    EXPECT_GT (audio.blocks(), 100);
    EXPECT_EQ (audio.allocations(), 0u);
}
