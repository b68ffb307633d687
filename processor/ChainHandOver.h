#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

struct ProcessingChain;

/** Hands finished chains from the thread that builds them to the audio thread and takes
    retired ones back for deletion, without a lock and without ever freeing on the audio
    thread: one pending slot and 16 retired slots, changed only by atomic exchange, plus the
    audio thread's fade around a swap.

    Ownership: a chain belongs to exactly one of the active pointer, the pending slot, a
    retired slot, or a local of the thread building or deleting it. The loader thread is the
    only writer of the pending slot and the only one that empties retired slots; the audio
    thread is the only one that empties the pending slot and fills retired slots. Deleting a
    chain waits for its convolution thread, so it happens on the loader thread, in
    replaceActive and in the destructor only. */
class ChainHandOver
{
public:
    static constexpr int numRetiredSlots = 16;

    ChainHandOver() = default;
    /** Deletes the pending, active and retired chains. Call after the loader thread has
        stopped and while no audio callback runs. */
    ~ChainHandOver();
    ChainHandOver (const ChainHandOver&) = delete;
    ChainHandOver& operator= (const ChainHandOver&) = delete;

    //==============================================================================
    // [loader thread]

    /** Offers a chain to the audio thread; a chain still waiting there was never played and
        is deleted. */
    void publish (std::unique_ptr<ProcessingChain> chain);

    /** Deletes every chain the audio thread has retired. */
    void freeRetired();

    //==============================================================================
    // [preparing thread, while no audio callback runs]

    /** Deletes the active and any pending chain and makes `chain` active (null for none);
        the fade is reset to fully open with no swap or latency wait outstanding. */
    void replaceActive (std::unique_ptr<ProcessingChain> chain);

    //==============================================================================
    // [audio thread]

    /** The chain that plays; null before the first replaceActive. */
    ProcessingChain* active() const noexcept { return activeChain; }

    bool hasPending() const noexcept;

    /** Start of a sub-block. A waiting chain starts the fade-out; once the output has faded
        out, the pending chain is taken: a chain built for another rate or an older
        generation is retired unplayed, any other one becomes active, the old one is retired,
        and the output stays silent until the host has been told the new chain's latency.
        With every retired slot taken nothing is swapped and the output stays faded out until
        the loader frees one. Returns the chain just made active, or null. */
    ProcessingChain* beginSubBlock (double sampleRate, int currentGeneration, int reportedLatency) noexcept;

    /** The fade gain of the next sample: 5 ms ramps (step = 1 / (0.005 x rate)), down while a
        swap or a latency report is outstanding, up otherwise. */
    float nextFadeGain (float step) noexcept
    {
        fade = std::clamp (fadingOut() ? fade - step : fade + step, 0.0f, 1.0f);
        return fade;
    }

    bool fadingOut() const noexcept { return fadeOutRequested || waitForLatency; }
    float fadeGain() const noexcept { return fade; }

private:
    ProcessingChain* activeChain = nullptr;
    std::atomic<ProcessingChain*> pendingChain { nullptr };
    std::array<std::atomic<ProcessingChain*>, numRetiredSlots> retiredChains {};

    // Audio thread only (and replaceActive while no callback runs).
    float fade = 1.0f;
    bool fadeOutRequested = false;
    bool waitForLatency = false;
};
