/*
 * Checks how the processor handles host blocks: silence before prepareToPlay and after
 * releaseResources, meter decay on empty blocks, output that does not depend on how the host
 * splits the signal, channel layout and non-finite input, the gate's hold timing, and the tuner's
 * muting and pitch reading. Local helpers build sine buffers, create prepared processors for a
 * wrapper type and push a whole signal through processBlock in host-sized slices. Most tests then
 * read the processor's meter and tuner atomics, or the gate's gain array through the probe.
 */
#include "ProcessorTestSupport.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Probe = VantorAudioProcessorProbe;

// Every channel gets the same sine from phase zero; 440 Hz at 48 kHz advances about 0.0576 rad per
// sample.
juce::AudioBuffer<float> sine (int channels, int samples, double frequency, double rate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * M_PI * frequency * i / rate));
    return b;
}

/** Runs the whole signal through the processor in host blocks of the given size. */
juce::AudioBuffer<float> render (VantorAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    // The copy is processed in place: each view aliases a slice of out's channels, so processBlock
    // writes straight into the result.
    juce::AudioBuffer<float> out (input);
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // The last slice may be short: 10000 samples in blocks of 17 ends with a 4-sample block
        // (588 × 17 = 9996).
        const int len = std::min (blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, len);
        juce::MidiBuffer midi;
        p.processBlock (view, midi);
    }
    return out;
}

// The wrapper type decides the channel handling, plug-in or standalone, as
// ChannelsAndNonFiniteInput shows.
std::unique_ptr<VantorAudioProcessor> prepared (juce::AudioProcessor::WrapperType wrapper, double rate, int block)
{
    auto p = makeProcessor (wrapper);
    p->prepareToPlay (rate, block);
    return p;
}
} // namespace

TEST (BlockProcessing, SilenceUntilPrepared)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // getMagnitude covers all channels, so every channel must be exactly silent, both before
    // preparation and after release.
    auto out = runBlock (*p, sine (2, 256, 440.0, 48000.0, 0.5f));
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);

    p->prepareToPlay (48000.0, 256);
    p->releaseResources();
    out = runBlock (*p, sine (2, 256, 440.0, 48000.0, 0.5f));
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
}

TEST (BlockProcessing, ZeroLengthBlockDecaysTheMeters)
{
    auto p = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 512);
    runBlock (*p, sine (2, 512, 440.0, 48000.0, 0.5f));
    const float in = p->inputLevels[0].load();
    const float out = p->outputLevels[1].load();
    EXPECT_GT (in, 0.4f);
    juce::AudioBuffer<float> empty (2, 0);
    runBlock (*p, empty);
    // One empty block scales each meter by exactly 0.8, so a 0.5 peak reads 0.4 afterwards.
    EXPECT_FLOAT_EQ (p->inputLevels[0].load(), in * 0.8f);
    EXPECT_FLOAT_EQ (p->outputLevels[1].load(), out * 0.8f);
}

TEST (BlockProcessing, OutputDoesNotDependOnHostBlockSizes)
{
    const auto input = sine (2, 10000, 220.0, 48000.0, 0.3f);
    auto reference = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 4096);
    // The reference is one host call with a 4096-sample maximum, so the processor splits it
    // internally.
    const auto whole = render (*reference, input, 10000); // 4096 + 4096 + 1808 inside

    for (int block : { 1, 17, 512, 4096 })
    {
        // Each block size gets a fresh processor, so no state carries over from the previous size.
        // The output must match bit for bit, even in 1-sample blocks.
        auto p = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 4096);
        const auto out = render (*p, input, block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), whole.getSample (c, i)) << block << " " << c << " " << i;
    }
}

TEST (BlockProcessing, ChannelsAndNonFiniteInput)
{
    // Mono in, stereo out (the standalone program): the second channel takes the first's input.
    auto standalone = prepared (juce::AudioProcessor::wrapperType_Standalone, 48000.0, 256);
    auto buffer = sine (2, 256, 440.0, 48000.0, 0.5f);
    // Clearing channel 1 stands in for mono input; because the processor copies channel 0's input
    // there, both outputs and both input meters match exactly.
    buffer.clear (1, 0, 256);
    auto out = runBlock (*standalone, buffer);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i));
    EXPECT_EQ (standalone->inputLevels[1].load(), standalone->inputLevels[0].load());

    // Channels above the second are cleared; a NaN or infinite input sample counts as 0.
    auto plugin = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 256);
    // A second processor hears the same signal with zeros where the NaN and the infinity were;
    // identical output shows those samples are replaced by 0 before processing.
    auto zeroed = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 256);
    auto three = sine (3, 256, 440.0, 48000.0, 0.5f);
    auto withZeros = three;
    three.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    three.setSample (1, 101, std::numeric_limits<float>::infinity());
    withZeros.setSample (0, 100, 0.0f);
    withZeros.setSample (1, 101, 0.0f);
    out = runBlock (*plugin, three);
    const auto expected = runBlock (*zeroed, withZeros);
    EXPECT_EQ (out.getMagnitude (2, 0, 256), 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
    // The meter stays at or below the sine's 0.5 amplitude, so the infinite sample never reached
    // it.
    EXPECT_LE (plugin->inputLevels[0].load(), 0.5f);
}

TEST (BlockProcessing, GateHoldsWhileTheEnvelopeIsAboveTheThreshold)
{
    auto p = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 4096);
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    // A full block of silence must leave the gate's last gain below 0.2.
    runBlock (*p, silence); // the gate closes
    ASSERT_LT (Probe::gate (*p).gains()[4095], 0.2f);

    juce::AudioBuffer<float> click (2, 4096);
    click.clear();
    click.setSample (0, 0, 0.001f); // -60 dB against the default -70 dB threshold
    runBlock (*p, click);

    // The envelope (50 ms release) stays above -70 dB for about 57.6 ms (2763 samples), the
    // hold then runs 10 ms (480 samples) more, and only then does the gate start closing.
    const auto& g = Probe::gate (*p).gains();
    const float open = *std::max_element (g.begin(), g.end());
    EXPECT_GT (open, 0.99f);
    const auto opened = std::max_element (g.begin(), g.end());
    // The closing point is the first sample after the peak that falls more than 1e-6 below it,
    // expected near sample 3243.
    const auto closing = std::find_if (opened, g.end(), [&] (float v) { return v < open - 1e-6f; }) - g.begin();
    EXPECT_NEAR ((double) closing, 2763.0 + 480.0, 3.0);
    EXPECT_LT (g[4095], 0.99f);
}

TEST (BlockProcessing, TunerMutesTheOutputAndFindsThePitch)
{
    auto p = prepared (juce::AudioProcessor::wrapperType_VST3, 48000.0, 480);
    setParameter (*p, "tunerEnabled", 1.0f);

    // That is 100 blocks of 480 samples: one second of 110 Hz.
    const auto input = sine (2, 480 * 100, 110.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> out (input);
    for (int block = 0; block < 100; ++block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, block * 480, 480);
        juce::MidiBuffer midi;
        p->processBlock (view, midi);
        if (block % 10 == 0)
            juce::Thread::sleep (5); // let the loader thread drain the queue
    }
    // 5 ms (240 samples) to fade out, then silence while the meters still show the input.
    for (int i = 240; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
    // The input meter still reads the 0.5 sine while the output meter shows silence.
    EXPECT_GT (p->inputLevels[0].load(), 0.4f);
    EXPECT_LT (p->outputLevels[0].load(), 1e-6f);
    // waitFor polls until the reported pitch is within 0.05 Hz of 110.
    EXPECT_TRUE (waitFor ([&] { return std::abs (p->tunerFrequency.load() - 110.0) < 0.05; }));

    setParameter (*p, "tunerEnabled", 0.0f);
    // Turning the tuner off resets the reported frequency to exactly 0.
    EXPECT_TRUE (waitFor ([&] { return p->tunerFrequency.load() == 0.0; }));
}
