#include "Convolver.h"

#include <algorithm>
#include <cstdint>

namespace
{
using juce::FloatVectorOperations;

/** The response resampled to the processing rate and scaled by the ratio of the rates, as
    JUCE's convolution prepares a response given at another rate. */
juce::AudioBuffer<float> atProcessingRate (const juce::AudioBuffer<float>& response, double responseRate, double sampleRate)
{
    juce::AudioBuffer<float> mono (1, response.getNumSamples());
    mono.copyFrom (0, 0, response, 0, 0, response.getNumSamples());
    if (! juce::approximatelyEqual (responseRate, sampleRate))
    {
        const double ratio = responseRate / sampleRate;
        juce::MemoryAudioSource source (mono, false);
        juce::ResamplingAudioSource resampler (&source, false, 1);
        const int length = juce::roundToInt (std::max (1.0, mono.getNumSamples() / ratio));
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (length, responseRate);
        juce::AudioBuffer<float> resampled (1, length);
        resampler.getNextAudioBlock ({ &resampled, 0, length });
        mono = std::move (resampled);
    }
    mono.applyGain ((float) (responseRate / sampleRate));
    return mono;
}
} // namespace

ConvolutionTail::ConvolutionTail (const float* samples, int length, int blockSize, int phase, bool twoBlocksLate)
    : block (blockSize),
      fftSize (2 * blockSize),
      partitions ((length + blockSize - 1) / blockSize),
      late (twoBlocksLate),
      fft (blockSize),
      twiddleRe ((size_t) blockSize),
      twiddleIm ((size_t) blockSize),
      input ((size_t) fftSize, 0.0f),
      work ((size_t) fftSize, 0.0f),
      older ((size_t) (fftSize + 1), 0.0f),
      output ((size_t) fftSize, 0.0f),
      overlap ((size_t) block, 0.0f)
{
    jassert (juce::isPowerOfTwo (block) && block >= 16 && length >= 1 && phase >= 0 && phase < block);
    for (int k = 0; k < block; ++k)
    {
        const double angle = -juce::MathConstants<double>::twoPi * k / fftSize;
        twiddleRe[(size_t) k] = (float) std::cos (angle);
        twiddleIm[(size_t) k] = (float) std::sin (angle);
    }

    const auto spectrumSize = (size_t) (fftSize + 1);
    std::vector<float> padded ((size_t) fftSize);
    for (int i = 0; i < partitions; ++i)
    {
        std::fill (padded.begin(), padded.end(), 0.0f);
        const int offset = i * block;
        std::copy_n (samples + offset, std::min (block, length - offset), padded.data());
        responseSpectra.emplace_back (spectrumSize);
        forward (padded.data(), responseSpectra.back().data());
    }
    inputSpectra.assign ((size_t) partitions, std::vector<float> (spectrumSize, 0.0f));
    if (late)
    {
        ready.assign ((size_t) fftSize, 0.0f);
        finishing.assign (spectrumSize, 0.0f);
        playing.assign ((size_t) block, 0.0f);
        next.assign ((size_t) block, 0.0f);
    }

    // Starting inside the first block: the input so far is silence, whose spectra add nothing,
    // so the sums that block would have made by now are already complete, and the block
    // before it owes nothing.
    position = phase;
    added = (int) ((std::int64_t) (partitions - 1) * phase / block);
}

// A real transform of fftSize points as one complex transform of half the size: the even
// samples as real parts, the odd ones as imaginary parts, then separated and combined with one
// twiddle per bin. JUCE's real-only transform runs a complex transform of the full size.
void ConvolutionTail::forward (const float* x, float* spectrum) noexcept
{
    const int half = block;
    float* zr = work.data();
    float* zi = zr + half;
    for (int k = 0; k < half; ++k)
    {
        zr[k] = x[2 * k];
        zi[k] = x[2 * k + 1];
    }
    fft.forward (zr, zi);
    spectrum[0] = zr[0] + zi[0];
    spectrum[half] = 0.0f;
    spectrum[fftSize] = zr[0] - zi[0];
    // Bin k from z[k] and the conjugate of z[half - k]: their half sum is the even samples'
    // transform, their half difference over i the odd samples'. Written out in real arithmetic
    // so that the loop becomes vector code.
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    for (int k = 1; k < half; ++k)
    {
        const float evenRe = 0.5f * (zr[k] + zr[half - k]), evenIm = 0.5f * (zi[k] - zi[half - k]);
        const float oddRe = 0.5f * (zi[k] + zi[half - k]), oddIm = -0.5f * (zr[k] - zr[half - k]);
        spectrum[k] = evenRe + wr[k] * oddRe - wi[k] * oddIm;
        spectrum[half + k] = evenIm + wr[k] * oddIm + wi[k] * oddRe;
    }
}

void ConvolutionTail::inverse (const float* spectrum, float* x) noexcept
{
    const int half = block;
    float* zr = work.data();
    float* zi = zr + half;
    // The halves' 1 / 2 and the inverse transform's 1 / half in one factor.
    const float scale = 0.5f / (float) half;
    // The inverse of the separation above, bin 0 with the real part of bin `half`.
    zr[0] = scale * (spectrum[0] + spectrum[fftSize]);
    zi[0] = scale * (spectrum[0] - spectrum[fftSize]);
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    for (int k = 1; k < half; ++k)
    {
        const float evenRe = scale * (spectrum[k] + spectrum[half - k]);
        const float evenIm = scale * (spectrum[half + k] - spectrum[fftSize - k]);
        const float diffRe = scale * (spectrum[k] - spectrum[half - k]);
        const float diffIm = scale * (spectrum[half + k] + spectrum[fftSize - k]);
        const float oddRe = diffRe * wr[k] + diffIm * wi[k], oddIm = diffIm * wr[k] - diffRe * wi[k];
        zr[k] = evenRe - oddIm;
        zi[k] = evenIm + oddRe;
    }
    fft.inverse (zr, zi);
    for (int k = 0; k < half; ++k)
    {
        x[2 * k] = zr[k];
        x[2 * k + 1] = zi[k];
    }
}

void ConvolutionTail::multiplyAdd (const float* spectrum, const float* response, float* sum) const noexcept
{
    const int half = fftSize / 2;
    FloatVectorOperations::addWithMultiply (sum, spectrum, response, half);
    FloatVectorOperations::subtractWithMultiply (sum, spectrum + half, response + half, half);
    FloatVectorOperations::addWithMultiply (sum + half, spectrum, response + half, half);
    FloatVectorOperations::addWithMultiply (sum + half, spectrum + half, response, half);
    sum[fftSize] += spectrum[fftSize] * response[fftSize];
}

void ConvolutionTail::catchUp (int filled) noexcept
{
    // Partition i meets the input block i blocks older than the one being filled. Those are
    // all known (two blocks late, once the previous block's transform is done), so their
    // products are summed while the new block arrives, in the order a plain partitioned
    // convolution would sum them at its end.
    const int due = (int) ((std::int64_t) (partitions - 1) * filled / block);
    for (; added < due; ++added)
    {
        const int i = added + 1;
        multiplyAdd (inputSpectra[(size_t) ((newest + i) % partitions)].data(), responseSpectra[(size_t) i].data(), older.data());
    }
}

void ConvolutionTail::completeBlock() noexcept
{
    auto& spectrum = inputSpectra[(size_t) newest];
    forward (input.data(), spectrum.data());
    multiplyAdd (spectrum.data(), responseSpectra.front().data(), older.data());
    inverse (older.data(), output.data());

    // Overlap-add: the first half is the next block's output, the second half carries over.
    FloatVectorOperations::add (output.data(), overlap.data(), block);
    std::copy_n (output.begin() + block, block, overlap.begin());

    std::fill (input.begin(), input.end(), 0.0f);
    std::fill (older.begin(), older.end(), 0.0f);
    newest = newest > 0 ? newest - 1 : partitions - 1;
    position = 0;
    added = 0;
}

void ConvolutionTail::finishPrevious (int filled) noexcept
{
    // The previous block's transform comes first: the products with it are due from now on.
    if (owed == Owed::forward)
    {
        auto& spectrum = inputSpectra[(size_t) ((newest + 1) % partitions)];
        forward (ready.data(), spectrum.data());
        multiplyAdd (spectrum.data(), responseSpectra.front().data(), finishing.data());
        owed = Owed::inverse;
    }
    // Its output is due when the block being filled is complete; past the middle of it, the
    // inverse transform lands in another call than the forward one.
    if (owed == Owed::inverse && 2 * filled > block)
    {
        inverse (finishing.data(), output.data());
        FloatVectorOperations::add (next.data(), output.data(), overlap.data(), block);
        std::copy_n (output.begin() + block, block, overlap.begin());
        std::fill (finishing.begin(), finishing.end(), 0.0f);
        owed = Owed::nothing;
    }
}

void ConvolutionTail::startBlock() noexcept
{
    // The complete block waits in `ready` for its transform; its sum so far in `older` (the
    // products with the blocks before it) becomes the one to finish, and the zeroed one
    // collects the next block's. The input's second half stays zero in both buffers.
    std::swap (input, ready);
    std::swap (older, finishing);
    std::swap (playing, next);
    newest = newest > 0 ? newest - 1 : partitions - 1;
    position = 0;
    added = 0;
    owed = Owed::forward;
}

void ConvolutionTail::process (const float* in, float* out, int n) noexcept
{
    int done = 0;
    while (done < n)
    {
        const int chunk = std::min (n - done, block - position);
        std::copy_n (in + done, chunk, input.begin() + position);
        std::copy_n ((late ? playing : output).begin() + position, chunk, out + done);
        done += chunk;
        position += chunk;
        if (late)
            finishPrevious (position);
        catchUp (position);
        if (position == block)
        {
            if (late)
                startBlock();
            else
                completeBlock();
        }
    }
}

DirectConvolution::DirectConvolution (const float* response, int length, int maxBlock)
    : taps ((length + lanes - 1) / lanes * lanes),
      reversed ((size_t) taps, 0.0f),
      history ((size_t) (taps - 1 + std::max (maxBlock, 4 * taps)), 0.0f),
      end (taps - 1)
{
    jassert (length >= 1 && maxBlock >= 1);
    std::reverse_copy (response, response + length, reversed.begin() + (taps - length));
}

void DirectConvolution::process (float* samples, int n) noexcept
{
    if (end + n > (int) history.size())
    {
        // Keeps the last taps - 1 inputs and starts over at the front.
        std::copy (history.begin() + (end - (taps - 1)), history.begin() + end, history.begin());
        end = taps - 1;
    }
    for (int k = 0; k < n; ++k)
    {
        history[(size_t) end] = samples[k];
        ++end;
        const float* x = history.data() + (end - taps);
        const float* h = reversed.data();
        float sums[lanes] = {};
        for (int i = 0; i < taps; i += lanes)
            for (int j = 0; j < lanes; ++j)
                sums[j] += h[i + j] * x[i + j];
        float y = 0.0f;
        for (float s : sums)
            y += s;
        samples[k] = y;
    }
}

Convolver::Convolver (const juce::AudioBuffer<float>& response,
                      double responseRate,
                      double sampleRate,
                      int maxBlock,
                      int head,
                      int phase,
                      juce::dsp::ConvolutionMessageQueue& queue)
{
    jassert (juce::isPowerOfTwo (head) && head >= maxBlock && head > directTaps);
    const auto whole = atProcessingRate (response, responseRate, sampleRate);
    const int length = whole.getNumSamples();
    const float* samples = whole.getReadPointer (0);

    if (maxBlock < smallBlock)
    {
        direct = std::make_unique<DirectConvolution> (samples, std::min (length, directTaps), maxBlock);
        if (length > directTaps) // the same fraction of its block as the convolver's phase
            parts[0] = std::make_unique<ConvolutionTail> (samples + directTaps, std::min (length, head) - directTaps, directTaps,
                                                          (int) ((std::int64_t) phase * directTaps / head), false);
    }
    else
    {
        start = std::make_unique<juce::dsp::Convolution> (queue);
        juce::AudioBuffer<float> first (1, std::min (length, head));
        first.copyFrom (0, 0, whole, 0, 0, first.getNumSamples());
        // Loading before prepare: prepare runs the queued load itself, so the response is in
        // place on the first block instead of cross-fading in from a dry signal.
        start->loadImpulseResponse (std::move (first),
                                    sampleRate,
                                    juce::dsp::Convolution::Stereo::no,
                                    juce::dsp::Convolution::Trim::no,
                                    juce::dsp::Convolution::Normalise::no);
        start->prepare ({ sampleRate, static_cast<juce::uint32> (maxBlock), 1 });
    }

    // The two later parts transform in other callbacks than the chain's other convolvers (their
    // phases an eighth of `head` apart) and than each other (a sixteenth).
    const int shifted = phase / 2;
    if (length > head)
        parts[1] = std::make_unique<ConvolutionTail> (samples + head, std::min (length, 2 * head) - head, head / 2,
                                                      (shifted + head / 16) % (head / 2), true);
    if (length > 2 * head)
        parts[2] = std::make_unique<ConvolutionTail> (samples + 2 * head, length - 2 * head, head, shifted, true);
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i] != nullptr)
            partOutputs[i].assign ((size_t) maxBlock, 0.0f);
}

Convolver::~Convolver() = default;

void Convolver::process (float* samples, int n) noexcept
{
    // The later parts read the input before the head overwrites it.
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i] != nullptr)
            parts[i]->process (samples, partOutputs[i].data(), n);
    if (direct != nullptr)
        direct->process (samples, n);
    else
    {
        juce::dsp::AudioBlock<float> audio (&samples, 1, (size_t) n);
        start->process (juce::dsp::ProcessContextReplacing<float> (audio));
    }
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i] != nullptr)
            FloatVectorOperations::add (samples, partOutputs[i].data(), n);
}
