/*
 * Checks how a newly built chain reaches the audio thread. Loading a file or restoring a state
 * asks a loader thread for a rebuild and sets `reloadPending`. Blocks played on the test thread
 * then install the finished chain and clear that flag. The tests cover latency reporting, muting,
 * keeping the old file when a new one fails, offline rendering, and restored paths that are saved
 * again. Each test makes its own processor and fixture folder, and prepares the processor before
 * it loads anything.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace
{
using Probe = VantorAudioProcessorProbe;

/** A small real model in a temporary folder; at a 44.1 kHz model rate it runs behind a rate
    island on a 48 kHz host, so the chain reports a latency. */
struct ModelFiles
{
    // Reads the fixture once and writes it twice. The amplifier gets a 44100 Hz rate, so on a 48
    // kHz host it runs through a rate island and adds latency; the pedal's 48000 Hz matches the
    // host. `broken` is not JSON, so the model reader refuses it.
    ModelFiles()
    {
        std::ifstream in (std::string (VANTOR2_FIXTURES_DIR) + "/wavenet/depthwise.nam");
        auto doc = nlohmann::json::parse (in);
        doc["sample_rate"] = 44100;
        std::ofstream (amp.getFullPathName().toStdString()) << doc.dump();
        doc["sample_rate"] = 48000;
        std::ofstream (pedal.getFullPathName().toStdString()) << doc.dump();
        broken.replaceWithText ("{ not json");
    }

    juce::TemporaryFile folder;
    // This initialiser needs `folder` to be built before `dir`, and `dir` before the three files,
    // which is their declaration order; moving the members would read an unconstructed `folder`.
    juce::File dir = [this] { folder.getFile().createDirectory(); return folder.getFile(); }();
    juce::File amp = dir.getChildFile ("amp-latency.nam");
    juce::File pedal = dir.getChildFile ("pedal.nam");
    juce::File broken = dir.getChildFile ("broken.nam");
};

// A nonzero constant on both channels, so a zero output magnitude can only mean the chain is
// muted, not that the input was silent.
juce::AudioBuffer<float> dc (int samples, float value)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

/** Plays blocks until the loader's chain for the current request is installed. */
void playUntilInstalled (VantorAudioProcessor& p, int block = 64)
{
    // Each poll plays one block, because the audio thread takes over the new chain while it
    // processes a block; without blocks `reloadPending` would not clear.
    ASSERT_TRUE (waitFor ([&] {
        runBlock (p, dc (block, 0.1f));
        return ! p.reloadPending.load();
    }));
}
} // namespace

TEST (HandOver, NewLatencyKeepsTheOutputSilentUntilTheHostKnowsIt)
{
    ModelFiles files;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    setParameter (*p, "gateEnabled", 0.0f);
    setParameter (*p, "irEnabled", 0.0f);
    p->prepareToPlay (48000.0, 64);
    EXPECT_EQ (p->getLatencySamples(), 0);

    p->loadModelFile (FileSlot::amplifier, files.amp);
    EXPECT_TRUE (p->reloadPending.load());
    // Waiting for `hasPending` means the loader has built the chain and it now waits for the audio
    // thread.
    ASSERT_TRUE (waitFor ([&] { return Probe::handOver (*p).hasPending(); }));

    // Without pumping the message thread the host never hears of the new latency: after the
    // 5 ms fade-out the new chain runs muted.
    float last = 1.0f;
    // Twenty blocks of 64 samples are 1280 samples, about 26.7 ms at 48 kHz, well past a 5 ms fade
    // of 240 samples, so the last block is fully muted.
    for (int block = 0; block < 20; ++block)
        last = runBlock (*p, dc (64, 0.1f)).getMagnitude (0, 0, 64);
    EXPECT_EQ (last, 0.0f);
    EXPECT_FALSE (p->reloadPending.load());
    const int latency = Probe::handOver (*p).active()->latency;
    EXPECT_GT (latency, 0);

    // Output is still expected to be silent until `getLatencySamples` reports the chain's latency;
    // after that, the blocks played give sound again.
    ASSERT_TRUE (waitFor ([&] { return p->getLatencySamples() == latency; }));
    for (int block = 0; block < 20; ++block)
        last = runBlock (*p, dc (64, 0.1f)).getMagnitude (0, 0, 64);
    EXPECT_GT (last, 0.0f);
}

TEST (HandOver, UnreadableFileKeepsTheOldOnePlaying)
{
    ModelFiles files;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 64);
    p->loadModelFile (FileSlot::pedal, files.pedal);
    playUntilInstalled (*p);
    EXPECT_EQ (p->getStatusMessage(), "");

    p->loadModelFile (FileSlot::pedal, files.broken);
    playUntilInstalled (*p);
    // The refused file does not replace what plays: the slot still shows the old pedal, and the
    // message starts with the refused file's name.
    EXPECT_EQ (p->getModelFile (FileSlot::pedal), files.pedal);
    EXPECT_TRUE (p->getStatusMessage().startsWith ("broken.nam: ")) << p->getStatusMessage();
}

TEST (HandOver, OfflineRenderPlaysNewFilesAtOnce)
{
    ModelFiles files;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    setParameter (*p, "gateEnabled", 0.0f);
    p->prepareToPlay (48000.0, 64);
    // In a non-realtime render the rebuild happens inside the next block, so one block is enough
    // and no fade is applied.
    p->setNonRealtime (true);

    p->loadModelFile (FileSlot::amplifier, files.amp);
    const auto out = runBlock (*p, dc (64, 0.1f));
    EXPECT_FALSE (p->reloadPending.load());
    EXPECT_EQ (p->getLatencySamples(), Probe::handOver (*p).active()->latency);
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier), files.amp);
    EXPECT_EQ (Probe::handOver (*p).fadeGain(), 1.0f); // no fade around an offline rebuild
}

TEST (HandOver, PendingStaysSetWhileANewerRequestWaits)
{
    ModelFiles files;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 64);
    EXPECT_FALSE (p->reloadPending.load());

    p->loadModelFile (FileSlot::pedal, files.pedal);
    ASSERT_TRUE (waitFor ([&] { return Probe::handOver (*p).hasPending(); }));
    // An empty file for response A is a second request made while the pedal's chain waits, so the
    // chain installed next belongs to an older request.
    p->loadImpulseResponse (FileSlot::responseA, juce::File()); // a newer request before the first is installed
    for (int block = 0; block < 10; ++block)
        runBlock (*p, dc (64, 0.1f));
    // Whatever the audio thread installed, it was not built for the newest request.
    if (Probe::handOver (*p).hasPending())
    {
        EXPECT_TRUE (p->reloadPending.load());
    }
    playUntilInstalled (*p);
    EXPECT_FALSE (p->reloadPending.load());
}

TEST (HandOver, MissingRestoredFilesAreSavedAgain)
{
    ModelFiles files;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 64);
    p->loadModelFile (FileSlot::amplifier, files.amp);
    playUntilInstalled (*p);

    // A project whose pedal sits on a drive that is not mounted.
    const juce::String missing = "/media/unmounted/pedal.nam";
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    // `file1` is the pedal slot's attribute; only that path is replaced before the state is
    // restored.
    xml->setAttribute ("file1", missing);
    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary (*xml, project);

    p->setStateInformation (project.getData(), (int) project.getSize());
    playUntilInstalled (*p);
    // The slot shows nothing because nothing plays there, yet the next save still names the
    // missing path.
    EXPECT_EQ (p->getModelFile (FileSlot::pedal), juce::File()); // the editor shows what plays
    EXPECT_FALSE (p->getStatusMessage().isEmpty());

    juce::MemoryBlock again;
    p->getStateInformation (again);
    auto resaved = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    EXPECT_EQ (resaved->getStringAttribute ("file1"), missing);

    // Any new choice for the slot forgets it.
    p->loadModelFile (FileSlot::pedal, files.pedal);
    playUntilInstalled (*p);
    p->getStateInformation (again);
    resaved = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    EXPECT_EQ (resaved->getStringAttribute ("file1"), files.pedal.getFullPathName());
}

TEST (HandOver, RestoredBundleInTheNamEngineKeepsWhatPlayed)
{
    ModelFiles files;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 64);
    p->loadModelFile (FileSlot::pedal, files.pedal);
    playUntilInstalled (*p);

    const auto bundle = files.dir.getChildFile ("amp.vtr");
    // The text is never read: the NAM engine refuses the bundle by its mode first, so the pedal
    // keeps playing and the amplifier slot stays empty.
    bundle.replaceWithText ("not read: the NAM engine refuses bundles first");
    juce::MemoryBlock state;
    p->getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("file0", bundle.getFullPathName());
    juce::MemoryBlock restored;
    juce::AudioProcessor::copyXmlToBinary (*xml, restored);

    p->setStateInformation (restored.getData(), (int) restored.getSize());
    playUntilInstalled (*p);
    EXPECT_EQ (p->getStatusMessage(), "Could not load files: Select VTR mode to open this amp.");
    EXPECT_EQ (p->getModelFile (FileSlot::pedal), files.pedal);
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier), juce::File());
}
