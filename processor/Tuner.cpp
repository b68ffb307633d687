/*
 * Carries the first input channel from the audio thread to the loader thread through an
 * AbstractFifo ring over a fixed buffer. It hands the collected samples to the TunerState
 * functions: a resize on a new epoch or rate, an estimate on a full window, then a slide.
 */
#include "Tuner.h"

#include <algorithm>

void Tuner::push (const float* samples, int n) noexcept
{
    int start1, size1, start2, size2;
    // The grant never exceeds the free space and is split in two where the ring wraps, so samples
    // beyond size1 + size2 are lost.
    fifo.prepareToWrite (n, start1, size1, start2, size2);
    std::copy_n (samples, size1, buffer.data() + start1);
    std::copy_n (samples + size1, size2, buffer.data() + start2);
    fifo.finishedWrite (size1 + size2);
}

void Tuner::discardInput() noexcept
{
    fifo.finishedRead (fifo.getNumReady());
}

void Tuner::update (std::atomic<double>& frequency, const std::function<Context()>& now)
{
    auto& t = state;
    const auto context = now();

    if (t.epoch != context.epoch || t.sampleRate != context.sampleRate)
    {
        discardInput();
        frequency = 0.0;
        // Resizing empties the window, so this pass returns without reading and collecting starts
        // on the next pass.
        resizeTuner (t, context.sampleRate, context.epoch);
        return;
    }

    if (! context.prepared || ! context.enabled)
    {
        discardInput();
        t.fill = 0;
        frequency = 0.0;
        return;
    }

    // Takes only what the window still lacks; at 48 kHz the window holds 9602 samples.
    const int wanted = std::min ((int) t.window.size() - t.fill, fifo.getNumReady());
    if (wanted > 0)
    {
        const auto read = fifo.read (wanted);
        std::copy_n (buffer.data() + read.startIndex1, read.blockSize1, t.window.data() + t.fill);
        std::copy_n (buffer.data() + read.startIndex2, read.blockSize2, t.window.data() + t.fill + read.blockSize1);
        t.fill += read.blockSize1 + read.blockSize2;
    }
    if (t.fill < (int) t.window.size())
        return;

    const double estimate = estimatePitch (t);
    const auto after = now();
    const bool stillWanted = after.prepared && after.epoch == context.epoch && after.enabled;
    frequency = stillWanted ? estimate : 0.0;
    slideTunerWindow (t);
}
