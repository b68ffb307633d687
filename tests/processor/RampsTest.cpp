/*
 * Tests the parameter ramps that the probe exposes: how decibels become gain, how prepareToPlay
 * sets ramp lengths, and how values advance sample by sample. Ramps move only when
 * updateParameterRamps is called for a block. After that call, r.values holds the ramped parameter
 * values and fillGainBuffer turns one of them into r.gains.
 */
#include "ProcessorTestSupport.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

TEST (Ramps, DecibelsToGain)
{
    // Inputs at -100 dB and below give exactly zero gain, while -99.9 dB still gives the plain
    // 10^(-99.9/20), so the floor sits at -100.
    EXPECT_EQ (decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (decibelsToGain (-500.0f), 0.0f);
    EXPECT_NEAR (decibelsToGain (-99.9f), 1.0116e-5f, 1e-8f);
    EXPECT_FLOAT_EQ (decibelsToGain (0.0f), 1.0f);
    EXPECT_NEAR (decibelsToGain (6.0f), 1.9953f, 1e-4f);
}

TEST (Ramps, LengthsFollowTheSampleRate)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto& r = VantorAudioProcessorProbe::ramps (*p);

    // Before the first prepare every ramp has length 0: a change jumps at once.
    EXPECT_EQ (r.state[pOutput].length, 0);
    setParameter (*p, "output", -6.0f);
    // With a length of 0, the first sample of the block already holds the new target.
    updateParameterRamps (r, 8);
    EXPECT_FLOAT_EQ (r.values[pOutput][0], -6.0f);

    // Gain and switch ramps last 10 ms and tuner ramps 5 ms. At 44.1 kHz, 220.5 samples comes out
    // as 220.
    struct { double rate; int gain; int tuner; } rows[] = { { 48000.0, 480, 240 }, { 44100.0, 441, 220 }, { 96000.0, 960, 480 } };
    for (const auto& row : rows)
    {
        p->prepareToPlay (row.rate, 512);
        EXPECT_EQ (r.state[pOutput].length, row.gain) << row.rate;
        EXPECT_EQ (r.state[pGateEnabled].length, row.gain) << row.rate;
        EXPECT_EQ (r.state[pTunerEnabled].length, row.tuner) << row.rate;
        EXPECT_EQ (r.sampleRate, row.rate);
    }
}

TEST (Ramps, LinearPerSampleAcrossSubBlocksAndEndsOnTarget)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto& r = VantorAudioProcessorProbe::ramps (*p);
    p->prepareToPlay (48000.0, 64);
    // A block before the change settles the ramp, so the ramp traced below starts in the block
    // after setParameter.
    updateParameterRamps (r, 64);

    setParameter (*p, "input", 12.0f);
    std::vector<float> seen;
    for (int block = 0; block < 9; ++block) // 576 samples: the 480-sample ramp and a flat tail
    {
        vantor::test::AllocationCounter allocations;
        updateParameterRamps (r, 64);
        fillGainBuffer (r, gainAmpInput, pInput, 0.0f, 64);
        EXPECT_EQ (allocations.count(), 0u);
        seen.insert (seen.end(), r.values[pInput].begin(), r.values[pInput].begin() + 64);
    }

    // Sample k holds target*(k+1)/480. The first sample already moves one step, and sample 479
    // lands exactly on 12.
    for (int k = 0; k < 480; ++k)
        EXPECT_NEAR (seen[(size_t) k], 12.0f * (float) (k + 1) / 480.0f, 1e-4f) << k;
    EXPECT_EQ (seen[479], 12.0f);
    for (size_t k = 480; k < seen.size(); ++k)
        EXPECT_EQ (seen[k], 12.0f);
    EXPECT_FLOAT_EQ (r.gains[gainAmpInput][63], decibelsToGain (12.0f));

    // A switch cross-fades like a gain.
    setParameter (*p, "ampBypass", 1.0f);
    // A switch going from 0 to 1 uses the same 480-sample ramp, so after 240 samples it is at 0.5
    // and its first sample is 1/480.
    updateParameterRamps (r, 240);
    EXPECT_NEAR (r.values[pAmpBypass][239], 0.5f, 1e-5f);
    EXPECT_GT (r.values[pAmpBypass][0], 0.0f);
    EXPECT_LT (r.values[pAmpBypass][0], 0.01f);
}

TEST (Ramps, ChangeDuringARampRestartsFromThePresentValue)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto& r = VantorAudioProcessorProbe::ramps (*p);
    p->prepareToPlay (48000.0, 512);

    setParameter (*p, "output", 12.0f);
    updateParameterRamps (r, 240); // halfway: 6 dB
    setParameter (*p, "output", 0.0f);
    updateParameterRamps (r, 480);
    // After 240 samples toward 12 the value is 6. The new ramp runs a full 480 samples from 6 down
    // to 0, so its first step is 6/480.
    EXPECT_NEAR (r.values[pOutput][0], 6.0f - 6.0f / 480.0f, 1e-4f);
    EXPECT_EQ (r.values[pOutput][479], 0.0f);
}

TEST (Ramps, GainBufferRampsOnlyWhenTheValueMoves)
{
    ParameterRamps r;
    std::fill_n (r.values[pOutput].begin(), 4, -6.0f);
    // The offset is added in decibels: -6 + 6 = 0 dB, which is a gain of 1 for each sample.
    fillGainBuffer (r, gainOutput, pOutput, 6.0f, 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_FLOAT_EQ (r.gains[gainOutput][(size_t) j], 1.0f);

    const float moving[] = { -120.0f, -20.0f, 0.0f, 20.0f };
    std::copy (std::begin (moving), std::end (moving), r.values[pOutput].begin());
    // Values that differ across the block give each sample the gain of its own value.
    fillGainBuffer (r, gainOutput, pOutput, 0.0f, 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_FLOAT_EQ (r.gains[gainOutput][(size_t) j], decibelsToGain (moving[j]));
}
