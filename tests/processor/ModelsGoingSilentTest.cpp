// Models that load well and turn infinite only while they play: the chain plays silence in
// their place, as it did, and now says so in the status with the file's name, from a slot, from
// a restored state and from a VTR bundle sealed by the creator's own writer.

#include "AudioThreadDriver.h"
#include "ChainTestSupport.h"
#include "ProcessorTestSupport.h"
#include "SilencingModels.h"
#include "VtrBundle.h"
#include "VtrTestCaptures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using vantor::test::chain::Scratch;

/** A host block of two channels of a 220 Hz sine at -12 dBFS, continuing from the last one. */
juce::AudioBuffer<float> toneBlock (double& phase)
{
    juce::AudioBuffer<float> b (2, 512);
    for (int i = 0; i < 512; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.25f * (float) std::sin (phase));
    return b;
}

juce::String silencedSentence (const juce::String& file, const char* what = "model")
{
    return file + ": This " + what + " stopped making sound while playing: its output went out of range.";
}
} // namespace

TEST (ModelsGoingSilent, ThePlayingChainSaysWhichModelWentOutOfRange)
{
    using namespace vantor::test;
    const Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", chain::tanhWaveNet (0.5));
    const auto pedal = scratch.writeJson ("pedal.nam", chain::tanhWaveNet (0.8));
    // Infinite a quarter of a second into playing (after the half second of its prewarm).
    const auto lstm = scratch.writeJson ("late LSTM.nam", lateInfiniteLstm (36000));
    const auto farTap = scratch.writeJson ("far tap.nam", farTapWaveNet (8192));
    const auto goodCapture = scratch.writeJson ("capture.nam", tinyCapture (CaptureShape::small));
    const auto farCapture = scratch.writeJson ("far capture.nam", farTapWaveNet (8192, 3));
    const auto bundle = scratch.file ("far tap amp.vtr");
    writeVtrFile (bundle, "Far", { goodCapture, farCapture });

    const struct
    {
        const char* name;
        juce::File file;
        FileSlot slot;
        bool restored;
        bool vtr;
        juce::String message;
    } rows[] = {
        { "an LSTM for the amplifier", lstm, FileSlot::amplifier, false, false, silencedSentence ("late LSTM.nam") },
        { "an LSTM for the pedal, restored", lstm, FileSlot::pedal, true, false, silencedSentence ("late LSTM.nam") },
        { "a far tap for the amplifier, restored", farTap, FileSlot::amplifier, true, false, silencedSentence ("far tap.nam") },
        { "a far tap for the pedal", farTap, FileSlot::pedal, false, false, silencedSentence ("far tap.nam") },
        { "a VTR amp of a far tap", bundle, FileSlot::amplifier, false, true, silencedSentence ("far tap amp.vtr", "amp") },
        { "a VTR amp of a far tap, restored", bundle, FileSlot::amplifier, true, true, silencedSentence ("far tap amp.vtr", "amp") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        if (row.vtr)
            p->setEngineMode (true);
        p->prepareToPlay (48000.0, 512);
        double phase = 0.0;
        const auto play = [&] { return runBlock (*p, toneBlock (phase)); };
        const auto installed = [&] { play(); return ! p->reloadPending.load(); };
        // What plays first: a good amplifier (a good capture in the VTR engine) and pedal.
        const auto& firstAmp = row.vtr ? goodCapture : amp;
        p->loadModelFile (FileSlot::amplifier, firstAmp);
        p->loadModelFile (FileSlot::pedal, pedal);
        ASSERT_TRUE (waitFor (installed));
        ASSERT_EQ (p->getStatusMessage(), "");

        if (row.restored)
        {
            auto source = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            source->setEngineMode (row.vtr);
            source->loadModelFile (FileSlot::amplifier, firstAmp);
            source->loadModelFile (FileSlot::pedal, pedal);
            source->loadModelFile (row.slot, row.file);
            juce::MemoryBlock state;
            source->getStateInformation (state);
            p->setStateInformation (state.getData(), (int) state.getSize());
        }
        else
        {
            p->loadModelFile (row.slot, row.file);
        }
        ASSERT_TRUE (waitFor (installed));
        EXPECT_EQ (p->getModelFile (row.slot), row.file);
        // It loaded and plays; it has not gone out of range yet.
        EXPECT_EQ (p->getStatusMessage(), "");
        EXPECT_GT (play().getMagnitude (0, 512), 0.01f);

        // Up to a second and a half of playing: every sample the host gets stays finite.
        bool finite = true;
        for (int block = 0; block < 140 && p->getStatusMessage().isEmpty(); ++block)
        {
            const auto out = play();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    finite = finite && std::isfinite (out.getSample (c, i));
        }
        EXPECT_TRUE (finite);
        EXPECT_EQ (p->getStatusMessage(), row.message);

        // A request clears the status; the chain that went silent goes with it once its
        // replacement plays.
        p->loadModelFile (row.slot, row.slot == FileSlot::pedal ? pedal : firstAmp);
        ASSERT_TRUE (waitFor (installed));
        EXPECT_EQ (p->getStatusMessage(), "");
    }
}

// The audio thread raises its flag without allocating, locking or waiting, and the status
// follows while the host plays on.
TEST (ModelsGoingSilent, TheAudioThreadTellsWithoutAllocating)
{
    const Scratch scratch;
    const auto farTap = scratch.writeJson ("far tap.nam", vantor::test::farTapWaveNet (4200));
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->loadModelFile (FileSlot::amplifier, farTap);
    p->prepareToPlay (48000.0, 128);
    ASSERT_EQ (p->getStatusMessage(), "");

    vantor::test::AudioThreadDriver audio (*p);
    audio.start();
    EXPECT_TRUE (waitFor ([&] { return p->getStatusMessage().isNotEmpty(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    audio.stop();

    EXPECT_EQ (p->getStatusMessage(), silencedSentence ("far tap.nam"));
    EXPECT_GT (audio.blocks(), 10);
    EXPECT_EQ (audio.allocations(), 0u);
    EXPECT_EQ (audio.blockingCalls(), 0u);
    EXPECT_EQ (audio.tryLocks(), 0u);
}
