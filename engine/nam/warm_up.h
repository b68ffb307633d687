#pragma once

#include "nam/dsp.h"

namespace nam
{
/** Samples of the test signal, at the model's own rate: 85 ms at 48 kHz, a few milliseconds of
    work for a large real capture. Every real architecture answers from the first sample of its
    input on; only a crafted filter whose first 4096 taps are all zero would not. */
inline constexpr int kTestSignalSamples = 4096;

/** The range of what a model gave to the engine's test signal (play_test_signal), over all
    its output channels. */
struct TestResponse
{
    float lowest = 0.0f;
    float highest = 0.0f;
};

/** Plays the engine's test signal through `probe` and returns the range of its outputs, for
    warm_up to tell whether the model answers its input at all. The signal is a decaying
    sweep of kTestSignalSamples samples at the model's own rate, starting at its peak
    of 1.0 (full scale, the loudest a host's input is meant to be), given to every input
    channel.

    `probe` is a freshly built instance of the model that is to play, made from the same
    document, that nothing plays afterwards: the played instance never hears the signal,
    since Reset does not clear every architecture's history and a real capture must start
    to play exactly as it would without this check. The probe is made ready exactly as
    warm_up makes the played one (sized, prewarmed, one block of silence), so the signal
    meets the state the played instance starts to play in: a recurrent state or a far tap
    that the prewarm fills answers here as it will while playing. The signal goes in blocks
    of up to max_frames.

    Throws nam::ModelRefused when an output to the silent block or to the signal is not
    finite or larger in magnitude than limits::kMaxModelOutputPeak, std::runtime_error when
    loading the model (both instances' prewarm and silent block, and this signal) is more
    work than the engine's load limit (check_model_work), and nam::Cancelled when the
    thread's cancellation flag is set. [loader thread, never the audio thread] */
TestResponse play_test_signal (DSP& probe, double sample_rate, int max_frames, double size);

/** Makes a freshly built model ready to play at sample_rate in blocks of up to max_frames,
    in the one order every player of this engine uses: prewarm on reset switched off, Reset,
    a size-selectable model sized to `size` (0 to 1), Reset again, Prewarm, and one block of
    silence processed and discarded, in which a size-selectable model installs its newly
    sized network, so that the first real Process does not. Returns whether the model is
    size-selectable.

    The block of silence is checked: an output that is not finite or larger in magnitude than
    limits::kMaxModelOutputPeak is refused with nam::ModelRefused, and so is a model that
    does not answer its input, whose every output to the test signal (`response`, from
    play_test_signal on another instance of the same document, made ready alike) lies within
    limits::kSilenceThreshold of the range of its outputs to silence: a model of zero weights,
    or of a constant the player's DC blocker removes, would play nothing.

    Throws what the model throws, std::runtime_error when loading (as play_test_signal weighs
    it) is more work than the engine's load limit (check_model_work), and nam::Cancelled when
    the thread's cancellation flag is set. [loader thread, never the audio thread] */
bool warm_up (DSP& model, double sample_rate, int max_frames, double size, const TestResponse& response);
} // namespace nam
