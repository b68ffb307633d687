#pragma once

#include "TunerState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

/** The tuner: the audio thread queues the first input channel while the tuner is on, and the
    loader thread turns the queued samples into a pitch estimate. The queue is JUCE's
    single-producer, single-consumer AbstractFifo. */
class Tuner
{
public:
    /** Queues n samples; what does not fit is dropped. [audio thread] */
    void push (const float* samples, int n) noexcept;

    /** What the analysis step needs to know about the processor. */
    struct Context
    {
        int epoch;        // changes with every prepareToPlay and releaseResources
        double sampleRate;
        bool prepared;
        bool enabled;     // the tuner switch
    };

    /** One analysis step: re-sizes for a new epoch or rate, resets while not prepared or off,
        otherwise collects queued input and, once a window is full, estimates the pitch and
        slides the window by 50 ms. `now` is asked again after the estimate, so that a tuner
        switched off or a processor released meanwhile publishes 0. Writes `frequency` (Hz,
        0 for none) whenever it has something to say. [loader thread] */
    void update (std::atomic<double>& frequency, const std::function<Context()>& now);

private:
    static constexpr int fifoSize = 32768;

    void discardInput() noexcept;

    TunerState state;
    juce::AbstractFifo fifo { fifoSize };
    std::array<float, fifoSize> buffer {};
};
