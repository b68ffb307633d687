/*
 * Tests that the audio thread stays free of allocation and blocking while the processor changes
 * around it. The first test checks that BlockingCallCounter sees every kind of lock, wait, sleep,
 * yield and join the program's threads use, and that it counts per thread. The second runs
 * AudioThreadDriver on its own thread in real time. Meanwhile the message thread loads models and
 * responses, switches the engine, changes model size, restores state, clears files and automates
 * parameters. At the end, the driver's counts of allocations, blocking calls and try-locks must
 * all be zero.
 */
#include "ProcessorTestSupport.h"
#include "AudioThreadDriver.h"
#include "blocking_counter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
juce::File writeModel (const juce::File& dir, const char* name, int sampleRate)
{
    // Copies a fixture model with its sample_rate rewritten, so the two written models differ only
    // in rate.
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
    // A decaying response whose sign alternates, at 0.5 and -0.3 of the envelope.
    for (int i = 0; i < length; ++i)
        ir.setSample (0, i, std::exp (-0.01f * (float) i) * (i % 2 == 0 ? 0.5f : -0.3f));
    juce::WavAudioFormat wav;
    // Mono, 48 kHz, 24-bit. The writer owns the file stream it is given.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (ir, 0, length);
    return file;
}
} // namespace

// The blocking-call counter sees each way this program's threads can block.
TEST (Realtime, BlockingCallCounterSeesLocksWaitsAndSleeps)
{
    // The counter is unavailable when the sanitizer runtime already owns the blocking functions.
    if (! vantor::test::BlockingCallCounter::available())
        GTEST_SKIP() << "the sanitizer owns the blocking functions in this build";

    juce::CriticalSection section;
    std::mutex mutex;
    std::condition_variable condition;
    juce::WaitableEvent event;
    const std::function<void()> calls[] = {
        [&] { const juce::ScopedLock lock (section); },
        [&] { const std::lock_guard<std::mutex> lock (mutex); },
        [&] { std::unique_lock<std::mutex> lock (mutex); condition.wait_for (lock, std::chrono::microseconds (10)); },
        [&] { event.wait (1); },
        [] { std::this_thread::sleep_for (std::chrono::microseconds (10)); },
        [] { juce::Thread::sleep (1); },
        [] { std::this_thread::yield(); },
        [] { std::thread ([] {}).join(); },
    };
    for (size_t i = 0; i < std::size (calls); ++i)
    {
        vantor::test::BlockingCallCounter counter;
        calls[i]();
        EXPECT_GE (counter.count(), 1u) << "call " << i;
    }

    // tryEnter is counted as a try, not as a blocking call.
    vantor::test::BlockingCallCounter counter;
    EXPECT_TRUE (section.tryEnter());
    section.exit();
    EXPECT_EQ (counter.tries(), 1u);
    std::thread other ([] { vantor::test::BlockingCallCounter elsewhere; std::this_thread::sleep_for (std::chrono::microseconds (10)); });
    other.join();
    // Counts belong to the thread that made the counter.
    EXPECT_EQ (counter.count(), 1u); // the join; the other thread's sleep is its own
}

// The host's audio thread keeps playing in real time while the message thread changes files,
// engine, model size and state and automates parameters: the audio thread never allocates,
// takes no lock (not even by trying), waits for nothing and never sleeps.
TEST (Realtime, AudioThreadNeverAllocatesWhileEverythingChanges)
{
    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    dir.createDirectory();
    // Two model rates and two response lengths, so loads change the chain's shape and not only its
    // contents.
    const juce::File models[] = { writeModel (dir, "a.nam", 48000), writeModel (dir, "b.nam", 44100) };
    const juce::File responses[] = { writeResponse (dir, "a.wav", 2400), writeResponse (dir, "b.wav", 480) };

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 128);
    // The state saved here is restored every sixth step while audio runs.
    juce::MemoryBlock initialState;
    p->getStateInformation (initialState);

    vantor::test::AudioThreadDriver audio (*p);
    audio.start();

    juce::Random random (7);
    // Sixty steps cycle through six kinds of change. The amplifier slot is only loaded on every
    // twelfth step; other model loads go to the pedal.
    for (int step = 0; step < 60; ++step)
    {
        switch (step % 6)
        {
            case 0: p->loadModelFile (step % 12 == 0 ? FileSlot::amplifier : FileSlot::pedal, models[random.nextInt (2)]); break;
            case 1: p->loadImpulseResponse (random.nextBool() ? FileSlot::responseA : FileSlot::responseB, responses[random.nextInt (2)]); break;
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
        // Pumping the message thread for 10 to 29 ms lets queued loads and updates run while audio
        // keeps playing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10 + random.nextInt (20));
    }
    audio.stop();

    // Over 100 blocks shows the audio thread kept running the whole time.
    EXPECT_GT (audio.blocks(), 100);
    EXPECT_EQ (audio.allocations(), 0u);
    EXPECT_EQ (audio.blockingCalls(), 0u);
    EXPECT_EQ (audio.tryLocks(), 0u);
}
