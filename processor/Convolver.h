#pragma once

#include "SplitFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

/** A part of a long impulse response as uniform partitions of `block` samples, transformed with
    twice that size.

    A plain partitioned convolution does all its work at once when a block of input is complete:
    one transform, one multiply-add per partition across the whole response, one inverse
    transform. For a long response that lands in one audio callback out of every block / n.
    Here the multiply-adds with the older blocks, which are known a whole block in advance, are
    spread over the calls that fill the next block, in proportion to the samples each call
    brings.

    Played one block late (the part starts `block` samples into the response), the call that
    completes a block still owes its transform, its own multiply-add and the inverse transform.
    Played two blocks late (`late`: the part starts 2 x `block` samples in), the block's output
    is due only when the next block is complete, so those transforms move into the calls that
    fill the next block: the forward one into its first call, the inverse one into the call
    that passes its middle. No call then carries more than one transform of this part.

    `phase` starts the part that many samples into its first block, so that several parts of
    one chain transform in different callbacks; it changes nothing but the order of rounding.
    The transforms are real ones of twice the block, each computed as a complex one of the
    block's size (half the work of JUCE's real-only transform) by SplitFft (a third to a
    quarter of the time of JUCE's fallback transform).

    Allocates only in the constructor. */
class ConvolutionTail
{
public:
    /** samples: `length` samples (at least 1) of the response from its `block`-th sample on, or
        with `late` from its 2 x `block`-th sample on; block: a power of two of at least 16;
        phase: 0 .. block - 1. */
    ConvolutionTail (const float* samples, int length, int block, int phase, bool late);

    /** Writes the part's share of the output for n input samples; in and out may not overlap.
        [audio thread] */
    void process (const float* in, float* out, int n) noexcept;

private:
    void forward (const float* samples, float* spectrum) noexcept;
    void inverse (const float* spectrum, float* samples) noexcept;
    void multiplyAdd (const float* spectrum, const float* response, float* sum) const noexcept;
    void catchUp (int position) noexcept;
    void completeBlock() noexcept;
    void finishPrevious (int position) noexcept;
    void startBlock() noexcept;

    const int block, fftSize, partitions;
    const bool late;
    SplitFft fft;                                 // complex, `block` points
    std::vector<float> twiddleRe, twiddleIm;      // e^(-2 pi i k / fftSize), k < block
    // Spectra of fftSize + 1 floats: the real parts of bins 0 .. block - 1, their imaginary
    // parts (bin 0's as 0), then the real part of bin `block`.
    std::vector<std::vector<float>> responseSpectra; // partition i: the response's samples i x block ..
    std::vector<std::vector<float>> inputSpectra;    // ring of the last `partitions` input blocks
    std::vector<float> input, work, older, output, overlap;
    // Two blocks late: the complete block waiting for its transform, the sum waiting for its
    // inverse transform, and the block of output being played while the next one is made.
    std::vector<float> ready, finishing, playing, next;
    int newest = 0;   // the ring entry the block being filled goes to
    int position = 0; // samples of that block received so far
    int added = 0;    // partitions 1 .. added already summed into `older` for that block
    enum class Owed { forward, inverse, nothing };
    Owed owed = Owed::nothing; // two blocks late: what the previous block still needs
};

/** The first samples of a response as a plain FIR filter: every output sample is one dot
    product, so calls of a few samples cost only what they bring. Allocates only in the
    constructor. */
class DirectConvolution
{
public:
    /** taps: the first `length` (at least 1) samples of the response; maxBlock: the longest
        call. */
    DirectConvolution (const float* taps, int length, int maxBlock);

    /** Convolves n <= maxBlock samples in place. [audio thread] */
    void process (float* samples, int n) noexcept;

private:
    static constexpr int lanes = 8; // independent partial sums, which the compiler vectorises
    int taps;                       // rounded up to `lanes`, zero beyond the response
    std::vector<float> reversed;    // the taps, last one first
    std::vector<float> history;     // the input, oldest first; `taps - 1` samples before `end`
    int end;
};

/** One impulse response played without latency, in parts: the first `head` samples run in
    blocks of the host's size (JUCE's zero-latency convolution), the next `head` samples in
    partitions of `head` / 2 and the rest in partitions of `head`, both two blocks late
    (ConvolutionTail), so that no callback carries more than a transform of each. The output is
    that of JUCE's non-uniform convolution with the same head within rounding (to the bit while
    the response fits in the head).

    Hosts that call with fewer than `smallBlock` samples get another head: JUCE's convolution
    prepared for such blocks multiplies the spectra of all its partitions on every call (2048
    of them per sample at 1-sample blocks). There the first `directTaps` samples play as a
    DirectConvolution and the rest of the head as a ConvolutionTail of `directTaps`-sample
    blocks, whose work is spread over the calls like the later parts'; the output is then the
    same within rounding. [built on the loader thread] */
class Convolver
{
public:
    /** response: channel 0 is used; it is resampled from responseRate to sampleRate the way
        JUCE's convolution does it. head: a power of two of at least 2048 and maxBlock. phase:
        0 .. head - 1, where this convolver's blocks start; the convolvers of a chain, a
        quarter of `head` apart, spread their transforms over the callbacks. */
    Convolver (const juce::AudioBuffer<float>& response,
               double responseRate,
               double sampleRate,
               int maxBlock,
               int head,
               int phase,
               juce::dsp::ConvolutionMessageQueue& queue);
    ~Convolver();

    /** Convolves n <= maxBlock samples in place. [audio thread] */
    void process (float* samples, int n) noexcept;

    static constexpr int smallBlock = 16;
    static constexpr int directTaps = 64;

private:
    std::unique_ptr<juce::dsp::Convolution> start;
    std::unique_ptr<DirectConvolution> direct;
    // The head after the direct taps, the next `head` samples, the rest.
    std::array<std::unique_ptr<ConvolutionTail>, 3> parts;
    std::array<std::vector<float>, 3> partOutputs;
};
