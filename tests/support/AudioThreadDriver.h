#pragma once

#include "alloc_counter.h"
#include "blocking_counter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <thread>

namespace vantor::test
{
/** Plays a prepared processor from a thread of its own, as a host's audio thread does: block
    after block of processBlock, with a short pause between blocks, until stopped. The thread
    counts its own heap allocations, so a test can require none.

    Start and stop from the test's thread; the processor must be prepared for at least the
    block size and channel count, and must outlive the driver. */
class AudioThreadDriver
{
public:
    struct Options
    {
        int numChannels = 2;
        int blockSize = 128;
        std::chrono::microseconds pause { 1500 };
        /** Fills the next block's input on the audio thread; by default a sine of amplitude 0.3
            on every channel. Must not allocate when the test counts allocations. */
        std::function<void (juce::AudioBuffer<float>&)> signal;
    };

    explicit AudioThreadDriver (juce::AudioProcessor& processorToPlay) : AudioThreadDriver (processorToPlay, Options {}) {}

    AudioThreadDriver (juce::AudioProcessor& processorToPlay, Options optionsToUse)
        : processor (processorToPlay), options (std::move (optionsToUse))
    {
    }

    ~AudioThreadDriver() { stop(); }

    AudioThreadDriver (const AudioThreadDriver&) = delete;
    AudioThreadDriver& operator= (const AudioThreadDriver&) = delete;

    void start()
    {
        if (thread.joinable())
            return;
        running = true;
        thread = std::thread ([this] { play(); });
    }

    /** Waits for the block in progress; afterwards blocks() and allocations() are final. */
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Blocks processed so far. [any thread] */
    int blocks() const noexcept { return blockCount.load(); }

    /** Heap allocations made by the audio thread; final once stopped. [any thread] */
    std::size_t allocations() const noexcept { return allocationCount.load(); }

    /** Calls that can block (locks, waits, sleeps) and try-locks made inside processBlock;
        final once stopped. Zero when the build cannot count them (see BlockingCallCounter).
        [any thread] */
    std::size_t blockingCalls() const noexcept { return blockingCount.load(); }
    std::size_t tryLocks() const noexcept { return tryLockCount.load(); }

private:
    void play()
    {
        juce::AudioBuffer<float> buffer (options.numChannels, options.blockSize);
        juce::MidiBuffer midi;
        float phase = 0.0f;
        AllocationCounter counter;
        while (running.load())
        {
            if (options.signal)
            {
                options.signal (buffer);
            }
            else
            {
                for (int i = 0; i < options.blockSize; ++i, phase += 0.0575f)
                    for (int channel = 0; channel < options.numChannels; ++channel)
                        buffer.setSample (channel, i, 0.3f * std::sin (phase));
            }
            {
                // Only around the callback: the pause below is this driver's own sleep.
                BlockingCallCounter blocking;
                processor.processBlock (buffer, midi);
                blockingCount += blocking.count();
                tryLockCount += blocking.tries();
            }
            allocationCount = counter.count();
            ++blockCount;
            std::this_thread::sleep_for (options.pause);
        }
        allocationCount = counter.count();
    }

    juce::AudioProcessor& processor;
    const Options options;
    std::atomic<bool> running { false };
    std::atomic<int> blockCount { 0 };
    std::atomic<std::size_t> allocationCount { 0 };
    std::atomic<std::size_t> blockingCount { 0 }, tryLockCount { 0 };
    std::thread thread;
};
} // namespace vantor::test
