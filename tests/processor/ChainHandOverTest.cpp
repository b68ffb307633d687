#include "ChainHandOver.h"
#include "ProcessingChain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
std::unique_ptr<ProcessingChain> chainFor (int generation, int latency = 0, double rate = 48000.0)
{
    auto chain = std::make_unique<ProcessingChain>();
    chain->generation = generation;
    chain->latency = latency;
    chain->sampleRate = rate;
    return chain;
}

/** Runs sub-blocks of 48 samples at 48 kHz (1 ms) until a chain is installed or `limit` runs out. */
ProcessingChain* runUntilInstalled (ChainHandOver& h, int generation, int reportedLatency, int limit = 20)
{
    const float step = 1.0f / 240.0f; // 5 ms at 48 kHz
    for (int block = 0; block < limit; ++block)
    {
        if (auto* installed = h.beginSubBlock (48000.0, generation, reportedLatency))
            return installed;
        for (int k = 0; k < 48; ++k)
            h.nextFadeGain (step);
    }
    return nullptr;
}
} // namespace

TEST (ChainHandOver, SwapsOnlyAfterTheFadeAndRetiresStaleChainsUnplayed)
{
    ChainHandOver h;
    h.replaceActive (chainFor (1));
    auto* first = h.active();

    h.publish (chainFor (1, 0, 44100.0)); // another rate: never played
    EXPECT_EQ (runUntilInstalled (h, 1, 0), nullptr);
    EXPECT_EQ (h.active(), first);
    h.publish (chainFor (1)); // overtaken: an older generation
    EXPECT_EQ (runUntilInstalled (h, 2, 0), nullptr);
    EXPECT_EQ (h.active(), first);
    h.freeRetired();

    h.publish (chainFor (2));
    EXPECT_EQ (h.beginSubBlock (48000.0, 2, 0), nullptr); // still playing at full level
    EXPECT_TRUE (h.fadingOut());
    auto* installed = runUntilInstalled (h, 2, 0);
    ASSERT_NE (installed, nullptr);
    EXPECT_EQ (h.active(), installed);
    EXPECT_EQ (h.fadeGain(), 0.0f);
    EXPECT_FALSE (h.fadingOut()); // same latency as reported: fades in at once
}

TEST (ChainHandOver, NewLatencyHoldsTheFadeUntilReported)
{
    ChainHandOver h;
    h.replaceActive (chainFor (1));
    h.publish (chainFor (2, 96));
    ASSERT_NE (runUntilInstalled (h, 2, 0), nullptr);
    for (int block = 0; block < 10; ++block)
        EXPECT_EQ (runUntilInstalled (h, 2, 0, 1), nullptr);
    EXPECT_EQ (h.fadeGain(), 0.0f);

    h.beginSubBlock (48000.0, 2, 96); // the host now knows the new latency
    EXPECT_FALSE (h.fadingOut());
    EXPECT_GT (h.nextFadeGain (1.0f / 240.0f), 0.0f);
}

TEST (ChainHandOver, FullRetiredSlotsHoldTheSwapUntilTheLoaderFreesThem)
{
    ChainHandOver h;
    h.replaceActive (chainFor (1));
    for (int g = 2; g < 2 + ChainHandOver::numRetiredSlots; ++g)
    {
        h.publish (chainFor (g));
        ASSERT_NE (runUntilInstalled (h, g, 0), nullptr) << g;
    }

    const int next = 2 + ChainHandOver::numRetiredSlots;
    h.publish (chainFor (next));
    EXPECT_EQ (runUntilInstalled (h, next, 0), nullptr);
    EXPECT_TRUE (h.fadingOut());
    h.freeRetired();
    EXPECT_NE (runUntilInstalled (h, next, 0), nullptr);
}

// One thread builds and frees, as the loader does, while another plays; under ThreadSanitizer
// this proves the exchanges order the chains' memory.
TEST (ChainHandOver, LoaderAndAudioThreadsShareNothingButTheSlots)
{
    ChainHandOver h;
    h.replaceActive (chainFor (0));
    std::atomic<int> generation { 0 };
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        while (! done.load())
        {
            if (auto* installed = h.beginSubBlock (48000.0, generation.load(), 0))
                installed->filterValues.fill (1.0f); // the audio thread writes to chains it plays
            for (int k = 0; k < 48; ++k)
                h.nextFadeGain (0.05f);
        }
    });

    for (int g = 1; g <= 40; ++g)
    {
        generation = g;
        h.publish (chainFor (g));
        h.freeRetired();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    done = true;
    audio.join();
    h.freeRetired();
    ASSERT_NE (h.active(), nullptr);
    EXPECT_LE (h.active()->generation, 40);
}
