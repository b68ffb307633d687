#include "ChainHandOver.h"

#include "ProcessingChain.h"

#include <algorithm>

// Memory orders. Every exchange below is sequentially consistent, like every other atomic of
// the processor; what each one needs is noted beside it. The pairs that matter:
// - publish (release) -> beginSubBlock's take (acquire): the audio thread sees the chain the
//   loader built, complete.
// - beginSubBlock's retire (release) -> freeRetired's take (acquire): the loader deletes a
//   chain only after the audio thread's last writes to it (filter states, buffers).

ChainHandOver::~ChainHandOver()
{
    delete pendingChain.exchange (nullptr, std::memory_order_seq_cst); // acquire: a chain the loader published
    delete activeChain;
    activeChain = nullptr;
    freeRetired();
}

void ChainHandOver::publish (std::unique_ptr<ProcessingChain> chain)
{
    // Release: publishes the finished chain to the audio thread. Acquire: the chain it
    // replaces was published by this thread and never taken, so nothing else touched it.
    delete pendingChain.exchange (chain.release(), std::memory_order_seq_cst);
}

void ChainHandOver::freeRetired()
{
    // Acquire: pairs with the audio thread's retiring exchange.
    for (auto& slot : retiredChains)
        delete slot.exchange (nullptr, std::memory_order_seq_cst);
}

void ChainHandOver::replaceActive (std::unique_ptr<ProcessingChain> chain)
{
    delete activeChain;
    activeChain = nullptr;
    delete pendingChain.exchange (nullptr, std::memory_order_seq_cst); // acquire, as in the destructor
    activeChain = chain.release();
    fade = 1.0f;
    fadeOutRequested = false;
    waitForLatency = false;
}

bool ChainHandOver::hasPending() const noexcept
{
    // Only a hint to start the fade-out; the chain itself is taken by the exchange below.
    return pendingChain.load (std::memory_order_seq_cst) != nullptr;
}

ProcessingChain* ChainHandOver::beginSubBlock (double sampleRate, int currentGeneration, int reportedLatency) noexcept
{
    ProcessingChain* installed = nullptr;

    if (hasPending())
        fadeOutRequested = true;

    if (fadeOutRequested && fade <= 0.0f)
    {
        // Only this thread fills retired slots, so a slot seen empty stays empty until the
        // exchange below fills it.
        auto free = std::find_if (retiredChains.begin(), retiredChains.end(),
                                  [] (const auto& slot) { return slot.load (std::memory_order_seq_cst) == nullptr; });
        if (free != retiredChains.end())
        {
            // Acquire: pairs with publish, so the taken chain is seen complete.
            auto* taken = pendingChain.exchange (nullptr, std::memory_order_seq_cst);
            if (taken != nullptr && (taken->sampleRate != sampleRate || taken->generation != currentGeneration))
            {
                // Built for another rate or overtaken by a newer request: never played.
                // Release: hands it to the loader for deletion.
                free->exchange (taken, std::memory_order_seq_cst);
            }
            else if (taken != nullptr)
            {
                // Release: the loader deletes the old chain only after this thread's last use.
                free->exchange (activeChain, std::memory_order_seq_cst);
                activeChain = taken;
                installed = taken;
                waitForLatency = reportedLatency != taken->latency;
            }
            fadeOutRequested = false;
        }
    }

    if (waitForLatency && activeChain != nullptr && reportedLatency == activeChain->latency)
        waitForLatency = false;

    return installed;
}
