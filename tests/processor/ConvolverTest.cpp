#include "Convolver.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
juce::AudioBuffer<float> noiseResponse (int length, unsigned seed)
{
    juce::AudioBuffer<float> response (1, length);
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, 0.2f);
    for (int i = 0; i < length; ++i)
        response.setSample (0, i, normal (random) * std::exp (-4.0f * (float) i / (float) length));
    return response;
}

struct Case
{
    const char* what;
    int length;          // response samples at its own rate
    double responseRate; // the chain plays at 48 kHz
    int maxBlock;
    bool ragged;         // calls of 1 .. maxBlock samples instead of maxBlock each
};

// Both convolvers run the same input in the same calls; the reference is JUCE's non-uniform
// convolution with the same head, as the chain used before.
void compare (const Case& c, int phaseQuarter)
{
    constexpr double rate = 48000.0;
    const int head = std::max (2048, juce::nextPowerOfTwo (c.maxBlock));
    const auto response = noiseResponse (c.length, 11);

    juce::dsp::ConvolutionMessageQueue queue;
    juce::dsp::Convolution reference (juce::dsp::Convolution::NonUniform { head }, queue);
    auto copy = response;
    reference.loadImpulseResponse (std::move (copy), c.responseRate, juce::dsp::Convolution::Stereo::no,
                                   juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    reference.prepare ({ rate, (juce::uint32) c.maxBlock, 1 });
    Convolver convolver (response, c.responseRate, rate, c.maxBlock, head, phaseQuarter * head / 4, queue);

    const bool sameHead = c.maxBlock >= Convolver::smallBlock;
    const bool hasTail = std::lround (c.length * rate / c.responseRate) > head;
    std::mt19937 random (5);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    std::uniform_int_distribution<int> size (1, c.maxBlock);
    const int total = 3 * head + (int) (c.length * rate / c.responseRate) + 777;
    std::vector<float> in ((size_t) c.maxBlock), expected ((size_t) c.maxBlock), actual ((size_t) c.maxBlock);
    double peak = 0.0, worst = 0.0;
    std::size_t allocations = 0;
    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, c.ragged ? size (random) : c.maxBlock);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = done < total - 2 * head ? normal (random) : 0.0f; // the last part lets the tail ring out
        std::copy_n (in.begin(), n, expected.begin());
        std::copy_n (in.begin(), n, actual.begin());
        float* e = expected.data();
        juce::dsp::AudioBlock<float> block (&e, 1, (size_t) n);
        reference.process (juce::dsp::ProcessContextReplacing<float> (block));
        {
            vantor::test::AllocationCounter counter;
            convolver.process (actual.data(), n);
            allocations += counter.count();
        }
        for (int i = 0; i < n; ++i)
        {
            if (sameHead && ! hasTail)
            {
                ASSERT_EQ (actual[(size_t) i], expected[(size_t) i]) << c.what << ", sample " << done + i;
            }
            peak = std::max (peak, (double) std::abs (expected[(size_t) i]));
            worst = std::max (worst, (double) std::abs (actual[(size_t) i] - expected[(size_t) i]));
        }
        done += n;
    }
    EXPECT_GT (peak, 0.1) << c.what;
    EXPECT_LE (worst, 2e-6 * peak) << c.what << ", phase " << phaseQuarter << "/4";
    EXPECT_EQ (allocations, 0u) << c.what;
}

const Case cases[] = {
    { "shorter than the head", 1500, 48000.0, 128, false },
    { "one sample of tail", 2049, 48000.0, 64, false },
    { "tail of exactly two blocks", 2048 * 3, 48000.0, 100, true },
    { "one sample into the last part", 2 * 2048 + 1, 48000.0, 256, true },
    { "long, one-sample calls", 9000, 48000.0, 1, false },
    { "small calls, shorter than the direct taps", 50, 48000.0, 15, true },
    { "small calls, shorter than the head", 1000, 48000.0, 7, true },
    { "small calls, resampled", 12000, 44100.0, 3, true },
    { "resampled from 44.1 kHz", 30000, 44100.0, 512, true },
    { "head grown to the block", 20000, 48000.0, 4096, false },
};
} // namespace

// The convolver reproduces the convolution it replaces: to the bit while the response fits in
// JUCE's head, within rounding with a tail (whose transforms are its own) or for calls below
// Convolver::smallBlock (whose head is another), at every phase the chain gives its
// convolvers; it allocates nothing.
TEST (Convolver, MatchesJuceNonUniformConvolution)
{
    for (const auto& c : cases)
        for (int quarter : { 0, 1, 3 })
            compare (c, quarter);
}
