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
#include "nam/model_refused.h"
#include "nam/slimmable.h"

namespace nam
{
namespace
{
// Samples loading runs, both instances together: each one's prewarm in whole blocks and its
// silent block, and the test signal the probe hears after them. Weighed before either starts.
std::int64_t load_samples (const DSP& model, int max_frames)
{
    const std::int64_t block = std::max (max_frames, 1);
    const std::int64_t prewarm_blocks = (std::max (model.PrewarmSampleCount(), 0) + block - 1) / block;
    return 2 * (prewarm_blocks + 1) * block + kTestSignalSamples;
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

ModelRefused::Details refusal (ModelRefused::Reason reason, ModelRefused::Stimulus stimulus, double value = 0.0, double limit = 0.0)
{
    ModelRefused::Details details;
    details.reason = reason;
    details.stimulus = stimulus;
    details.value = value;
    details.highest = limit;
    return details;
}

// Widens `range` to the first `frames` outputs of every channel; refuses what no model may give.
void take_outputs (const Channels& outputs, int frames, ModelRefused::Stimulus stimulus, TestResponse& range)
{
    const std::string to_what = stimulus == ModelRefused::Stimulus::silence ? "silence" : "a full-scale test signal";
    for (const auto& channel : outputs.samples)
        for (int i = 0; i < frames; ++i)
        {
            const float y = channel[static_cast<std::size_t> (i)];
            if (! std::isfinite (y))
                throw ModelRefused ("Model output to " + to_what + " is not finite",
                                    refusal (ModelRefused::Reason::output_not_finite, stimulus, y));
            if (std::abs (y) > limits::kMaxModelOutputPeak)
                throw ModelRefused ("Model output to " + to_what + " reaches " + number_text (y) + ", beyond the limit of "
                                        + number_text (limits::kMaxModelOutputPeak),
                                    refusal (ModelRefused::Reason::output_beyond_peak, stimulus, y, limits::kMaxModelOutputPeak));
            range.lowest = std::min (range.lowest, y);
            range.highest = std::max (range.highest, y);
        }
}

TestResponse empty_range()
{
    return { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
}

// The order every player of this engine follows, up to its first real block: sized, prewarmed,
// then one block of silence, whose outputs are left in `outputs`. Returns whether the model is
// size-selectable.
bool make_ready (DSP& model, double sample_rate, int max_frames, double size, Channels& outputs)
{
    const bool sized = size_model (model, sample_rate, max_frames, size);
    model.Prewarm();
    Channels inputs (model.NumInputChannels(), max_frames);
    process_cancellable (model, inputs.pointers.data(), outputs.pointers.data(), max_frames);
    return sized;
}
} // namespace

TestResponse play_test_signal (DSP& probe, double sample_rate, int max_frames, double size)
{
    check_model_work (probe.WorkPerSample(), load_samples (probe, max_frames));
    throw_if_cancelled();
    // From the state the played instance starts to play in: its prewarm can fill a history or
    // a recurrent state that a fresh instance does not have for thousands of samples.
    const int block = std::max (max_frames, 1);
    Channels outputs (probe.NumOutputChannels(), block);
    make_ready (probe, sample_rate, max_frames, size, outputs);
    // The played instance's silent block will be this one: refused here, it is refused for what it is.
    TestResponse silent = empty_range();
    take_outputs (outputs, max_frames, ModelRefused::Stimulus::silence, silent);

    const auto signal = test_signal (sample_rate);
    Channels inputs (probe.NumInputChannels(), block);
    TestResponse range = empty_range();
    for (int start = 0; start < kTestSignalSamples; start += block)
    {
        const int frames = std::min (block, kTestSignalSamples - start);
        for (auto& channel : inputs.samples)
            std::copy_n (signal.begin() + start, frames, channel.begin());
        process_cancellable (probe, inputs.pointers.data(), outputs.pointers.data(), frames);
        take_outputs (outputs, frames, ModelRefused::Stimulus::test_signal, range);
    }
    return range;
}

bool warm_up (DSP& model, double sample_rate, int max_frames, double size, const TestResponse& response)
{
    // The prewarm runs in whole blocks, then one more block follows: bound that work before
    // any of it starts (weighed as play_test_signal weighs it, for both instances).
    check_model_work (model.WorkPerSample(), load_samples (model, max_frames));
    throw_if_cancelled();

    Channels outputs (model.NumOutputChannels(), max_frames);
    const bool sized = make_ready (model, sample_rate, max_frames, size, outputs);

    TestResponse silent = empty_range();
    take_outputs (outputs, max_frames, ModelRefused::Stimulus::silence, silent);
    if (response.lowest >= silent.lowest - limits::kSilenceThreshold && response.highest <= silent.highest + limits::kSilenceThreshold)
        throw ModelRefused ("Model output does not answer a full-scale test signal: it stays within "
                                + number_text (limits::kSilenceThreshold) + " of its output to silence",
                            refusal (ModelRefused::Reason::output_deaf, ModelRefused::Stimulus::test_signal, 0.0, limits::kSilenceThreshold));
    return sized;
}
} // namespace nam
