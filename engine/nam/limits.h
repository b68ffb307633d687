#pragma once

// Caps on sizes read from model files, in one place so every architecture refuses the
// same absurd values. A .nam file is untrusted input: without these a file of a few
// bytes could ask the loader for gigabytes, hours of prewarm or a stack overflow.
// Every cap is far above anything a real capture uses; the comment on each says why
// the value is what it is. Read integers through nam::read_int (json_read.h) with
// these as bounds.

#include <cstddef>
#include <cstdint>

namespace nam::limits
{
// Input or output channels of one model. Captures are mono or stereo; 64 leaves room
// for any multichannel use while the prewarm arrays (channels x block) stay small.
inline constexpr int kMaxModelChannels = 64;

// Channels of a hidden layer (WaveNet, ConvNet, LSTM width). Real models use 2 to 64;
// a 1024 x 1024 float matrix is 4 MiB, so a few dozen layers at the cap still fit.
inline constexpr int kMaxLayerChannels = 1024;

// Taps of one convolution kernel. Real models use 1 to 6.
inline constexpr int kMaxKernelSize = 256;

// Dilation of one convolution. Real WaveNets stop at 512 to 1024; a convolution keeps
// a history of about kernel x dilation frames, so this bounds it too.
inline constexpr int kMaxDilation = 1 << 16;

// Layers of one layer array or stack. Real models use up to about 30.
inline constexpr int kMaxLayers = 1024;

// Receptive field in samples of a model that keeps its raw input (nam::Buffer).
// 2^20 samples are 21.8 s at 48 kHz, longer than any real impulse response or capture.
// nam::Buffer keeps 32 receptive fields per input channel, 128 MiB at the cap.
inline constexpr int kMaxReceptiveField = 1 << 20;

// Total floats of the input histories of one nam::Buffer (all channels together),
// 512 MiB: a mono model at kMaxReceptiveField needs a quarter of it.
inline constexpr std::int64_t kMaxBufferHistorySamples = std::int64_t { 1 } << 27;

// Floats one model document may hold in its weights, histories and work buffers together
// (512 MiB), every model nested in it included, at the longest block the model host asks
// for (kMaxHostBlockFrames). Grouped weights are stored as dense matrices, so a file of a few
// kilobytes could otherwise ask for gigabytes through many wide blocks that each stay within
// the per-layer limits, or through thousands of small models nested in chains and
// containers, each within this limit alone. Every model checks its own floats before it
// allocates them (at the block it is sized for), and create_dsp weighs a document of several
// models as a whole before it builds any of them. At that block a real 16-channel WaveNet
// capture at 48 kHz needs 6 % of it, a 32-channel one 12 %.
inline constexpr std::int64_t kMaxModelFloats = std::int64_t { 1 } << 27;

// The longest block the model host gives a model, which memory is weighed at: at most
// kMaxHostBlockFrames host samples, resampled from the lowest host rate it plays,
// kMinHostSampleRate, to the model's own rate (kAssumedSampleRate when the document names
// none), plus kHostBlockSpareFrames for the resampler's rounding: 6,208 frames for a model at
// 48 kHz, 98,368 at 768 kHz. The model host takes its block sizes from here.
inline constexpr int kMaxHostBlockFrames = 1024;
inline constexpr double kMinHostSampleRate = 8000.0;
inline constexpr double kAssumedSampleRate = 48000.0;
inline constexpr int kHostBlockSpareFrames = 64;

// Models built for one document, the document itself and every model nested in it
// (Sequential children, container submodels, condition models, and the two networks a
// slimmable WaveNet holds). Real files hold one to a few dozen: a chain of a pedal and an
// amplifier, a container of a handful of sizes. Each model costs objects, plans and a reset
// beyond the floats it holds, so thousands of tiny ones (64 chains of 64 chains of 2 filters:
// 12,353 models in 1.2 MB) are refused even when their floats fit.
inline constexpr std::int64_t kMaxModelsPerDocument = 256;

// Largest matrix one convolution layer may allocate, in floats (64 MiB): taps, history or
// output. Real layers hold a few thousand weights and histories of a few thousand frames;
// weight matrices are dense even when grouped, so without this a file of a handful of
// bytes could ask for gigabytes.
inline constexpr std::int64_t kMaxLayerBufferFloats = std::int64_t { 1 } << 24;

// Work of a model, counted in multiply-adds per sample of its own rate: every matrix
// product as it is computed (grouped weights are dense), plus kWorkPerLayer for each layer
// or block, which stands for the activations, copies and calls that cost time however
// narrow the layer is. Sequential chains add their children's work, containers take their
// largest submodel's, a WaveNet adds its condition model's. Every architecture counts its
// own before it allocates anything, and create_dsp checks the whole model, nested ones
// included, before anything runs.
inline constexpr std::int64_t kWorkPerLayer = 64;

// Work of one sample. The largest real captures (WaveNets of 32 channels, LSTMs of 2 x 64)
// need about 150,000 and 50,000; 2^20 leaves seven times the largest, and is already more
// than one core can play in real time at 48 kHz.
inline constexpr std::int64_t kMaxWorkPerSample = std::int64_t { 1 } << 20;

// Work of loading a model: the prewarm, in whole blocks, and the warm-up block of both
// instances the model host makes (the one that plays and the one that hears the test signal
// first), and that signal, at kMaxWorkPerSample or less each. 2^33 multiply-adds are one to
// two seconds of a core of a current desktop processor, the longest a guitarist should wait
// for a file; real captures need a thousandth of it (a 32-channel WaveNet prewarms 4,000
// samples, an LSTM at 48 kHz 24,000). A file within every other cap could otherwise keep the loader busy for
// minutes: an LSTM of 1 x 1023 at 768 kHz prewarms 384,000 samples of 4 million
// multiply-adds each.
inline constexpr std::int64_t kMaxLoadWork = std::int64_t { 1 } << 33;

// Work between two looks at a loading thread's cancellation flag while a model runs its
// prewarm and warm-up silence: 2^24 multiply-adds are a few milliseconds of one core, so a
// cancelled load stops well within 100 ms. A block of a model at kMaxWorkPerSample would
// otherwise run 2^29 multiply-adds and more between two looks.
inline constexpr std::int64_t kWorkBetweenCancellationChecks = std::int64_t { 1 } << 24;

// Silent samples one model may ask to prewarm with (PrewarmSampleCount). 2^21 samples
// are 43.7 s at 48 kHz; a WaveNet needs its receptive field (a few thousand samples),
// so even a chain of many large models stays far below. Without a cap a crafted file
// could keep the loading thread busy for hours.
inline constexpr std::int64_t kMaxPrewarmSamples = std::int64_t { 1 } << 21;

// Levels of model documents nested inside other model documents through create_dsp
// (Sequential, slimmable container, condition models). Real files nest at most 3.
inline constexpr int kMaxModelNestingDepth = 32;

// Models chained in one Sequential document. Real chains hold 2 or 3 (a pedal before an
// amplifier); every child keeps its own buffers sized for the host's block. Refused while
// the chain's list is read; nested chains are bounded as a whole by kMaxModelsPerDocument
// and kMaxModelFloats.
inline constexpr int kMaxSequentialModels = 64;

// Levels of JSON arrays and objects in one document. Copying a JSON value recurses
// once per level, so this bounds the stack the loader uses; a real model needs under
// 10 levels per nested model, so kMaxModelNestingDepth levels of models fit.
inline constexpr int kMaxJsonDepth = 1024;

// Bytes of one model file (.nam, .vtr) read whole into memory before parsing. The
// largest real captures are a few MiB; 32 MiB keeps a wrong file (a disk image, a
// video) from filling memory, and JSON parsing multiplies the size several times.
inline constexpr std::int64_t kMaxModelFileBytes = std::int64_t { 32 } << 20;

// Levels a model document's metadata may state. "Normalized" output turns the loudness
// into a gain (-18 dB minus it) and "Calibrated" turns the levels into gains against the
// interface calibration, so a crafted -300 played 282 dB louder, and a value beyond float's
// range went through an undefined conversion. Values outside these ranges are refused with
// the key's name.
//
// Loudness in dB: the model's output level for the trainer's standard input. Real captures
// measure about -5 to -40 dB (a clean amplifier plug-in capture: -28.3); -70 dB is a model
// at the noise floor of a 12-bit converter and +30 dB one that clips any interface by 30 dB,
// so the range leaves a wide margin on both sides. At its ends "Normalized" plays at most
// +52 dB and at least -48 dB of gain.
inline constexpr double kMinLoudnessDb = -70.0;
inline constexpr double kMaxLoudnessDb = 30.0;

// Input and output levels in dBu: the analogue level of a digital full scale where the
// capture was made. Real interfaces are calibrated at +4 to +24 dBu; -60 to +60 dBu is the
// range of the interface-calibration control the levels are compared with, the same kind of
// quantity.
inline constexpr double kMinLevelDbu = -60.0;
inline constexpr double kMaxLevelDbu = 60.0;

// Largest output magnitude a model may give while it is loaded (to the silent warm-up block
// and to a full-scale test signal), 1000 = +60 dBFS: the bound of an impulse response's
// samples too. A capture of an amplifier or pedal gives about full scale or less for a
// full-scale input (the two real WaveNets the tests load peak at 0.21 and 0.11, 73 dB below
// it); crafted weights played +580 dBFS, or infinities the chain then silenced without a word.
inline constexpr float kMaxModelOutputPeak = 1000.0f;

// Change of output below which a model counts as not answering its input: 1e-5 is -100 dB,
// the level the processor already treats as silence. A model of zero weights, or of a
// constant that the chain's DC blocker removes, would otherwise load and play nothing.
inline constexpr float kSilenceThreshold = 1e-5f;

// Characters of a "version" string. Real ones are like "0.5.4"; the version pattern is
// matched by std::regex, which recurses per character and overflows the stack on a
// string of 100,000 digits, so longer strings are refused before the pattern runs.
inline constexpr std::size_t kMaxVersionLength = 64;

// Characters of a string from a file quoted in an error or warning text; longer ones
// are cut and end in "...", so a huge string never becomes a huge message.
inline constexpr std::size_t kMaxEchoedTextLength = 64;
} // namespace nam::limits
