#include "nam/warm_up.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "nam/json_read.h"
#include "nam/limits.h"
#include "nam/slimmable.h"

namespace nam
{
namespace
{
// Samples loading runs through one instance: the prewarm in whole blocks, the warm-up block and
// the test signal. Both instances are weighed at the whole, so the limit holds whichever runs.
std::int64_t load_samples (const DSP& model, int max_frames)
{
    const std::int64_t block = std::max (max_frames, 1);
    const std::int64_t prewarm_blocks = (std::max (model.PrewarmSampleCount(), 0) + block - 1) / block;
    return (prewarm_blocks + 1) * block + kTestSignalSamples;
}

// Prewarm on reset off, Reset, size, Reset: the size-selectable models choose their network
// between the two resets. Returns whether the model is size-selectable.
bool size_model (DSP& model, double sample_rate, int max_frames, double size)
{
    model.SetPrewarmOnReset (false);
    model.Reset (sample_rate, max_frames);
    auto* sized = dynamic_cast<SlimmableModel*> (&model);
    if (sized != nullptr)
        sized->SetSlimmableSize (size);
    model.Reset (sample_rate, max_frames);
    return sized != nullptr;
}

// A sine sweep rising exponentially from 80 Hz to 0.4 of the rate, under an envelope that
// falls by 35 dB, like a plucked string: it starts at its peak of exactly 1.0.
std::vector<float> test_signal (double sample_rate)
{
    const double low = 80.0;
    const double high = std::max (0.4 * sample_rate, 2.0 * low);
    const double seconds = kTestSignalSamples / sample_rate;
    const double rise = std::log (high / low);
    std::vector<float> signal (kTestSignalSamples);
    for (int i = 0; i < kTestSignalSamples; ++i)
    {
        const double t = i / sample_rate;
        const double phase = 2.0 * std::numbers::pi * low * seconds / rise * (std::exp (rise * t / seconds) - 1.0);
        const double envelope = std::exp (-4.0 * i / kTestSignalSamples);
        signal[static_cast<std::size_t> (i)] = static_cast<float> (envelope * std::cos (phase));
    }
    return signal;
}

// Channel arrays of `frames` samples each, and their pointers.
struct Channels
{
    Channels (int count, int frames) : samples (static_cast<std::size_t> (count), std::vector<float> (static_cast<std::size_t> (frames), 0.0f))
    {
        for (auto& channel : samples)
            pointers.push_back (channel.data());
    }

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

// Widens `range` to the first `frames` outputs of every channel; refuses what no model may give.
void take_outputs (const Channels& outputs, int frames, const char* to_what, TestResponse& range)
{
    for (const auto& channel : outputs.samples)
        for (int i = 0; i < frames; ++i)
        {
            const float y = channel[static_cast<std::size_t> (i)];
            if (! std::isfinite (y))
                throw std::runtime_error (std::string ("Model output to ") + to_what + " is not finite");
            if (std::abs (y) > limits::kMaxModelOutputPeak)
                throw std::runtime_error (std::string ("Model output to ") + to_what + " reaches " + number_text (y)
                                          + ", beyond the limit of " + number_text (limits::kMaxModelOutputPeak));
            range.lowest = std::min (range.lowest, y);
            range.highest = std::max (range.highest, y);
        }
}

TestResponse empty_range()
{
    return { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
}
} // namespace

TestResponse play_test_signal (DSP& probe, double sample_rate, int max_frames, double size)
{
    check_model_work (probe.WorkPerSample(), load_samples (probe, max_frames));
    throw_if_cancelled();
    size_model (probe, sample_rate, max_frames, size);

    const auto signal = test_signal (sample_rate);
    const int block = std::max (max_frames, 1);
    Channels inputs (probe.NumInputChannels(), block);
    Channels outputs (probe.NumOutputChannels(), block);
    TestResponse range = empty_range();
    for (int start = 0; start < kTestSignalSamples; start += block)
    {
        const int frames = std::min (block, kTestSignalSamples - start);
        for (auto& channel : inputs.samples)
            std::copy_n (signal.begin() + start, frames, channel.begin());
        process_cancellable (probe, inputs.pointers.data(), outputs.pointers.data(), frames);
        take_outputs (outputs, frames, "a full-scale test signal", range);
    }
    return range;
}

bool warm_up (DSP& model, double sample_rate, int max_frames, double size, const TestResponse& response)
{
    // The prewarm runs in whole blocks, then one more block follows: bound that work before
    // any of it starts.
    check_model_work (model.WorkPerSample(), load_samples (model, max_frames));
    throw_if_cancelled();

    const bool sized = size_model (model, sample_rate, max_frames, size);
    model.Prewarm();

    Channels inputs (model.NumInputChannels(), max_frames);
    Channels outputs (model.NumOutputChannels(), max_frames);
    process_cancellable (model, inputs.pointers.data(), outputs.pointers.data(), max_frames);

    TestResponse silent = empty_range();
    take_outputs (outputs, max_frames, "silence", silent);
    if (response.lowest >= silent.lowest - limits::kSilenceThreshold && response.highest <= silent.highest + limits::kSilenceThreshold)
        throw std::runtime_error ("Model output does not answer a full-scale test signal: it stays within "
                                  + number_text (limits::kSilenceThreshold) + " of its output to silence");
    return sized;
}
} // namespace nam
