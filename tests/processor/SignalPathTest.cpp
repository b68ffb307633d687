/*
 * Checks the chain's signal path end to end through the test Rig. Each test sets parameters and
 * builds the chain at a sample rate, optionally with model and response files, a channel count and
 * a block size. It then runs sines, impulses, pulses or noise through it and compares gain in dB,
 * peak positions, finiteness or heap allocation counts with expected values. Tests without files
 * cover the filters and tone controls, then the cabinet responses, then amplifier, pedal and VTR
 * models. Parameters are mostly set before build, but several tests change them between runs on a
 * built chain.
 */
#include "ChainTestSupport.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

using namespace vantor::test::chain;

namespace
{
// The default chain rate, and the rate most test files are written at, so their responses play
// without resampling.
constexpr double rate = 48000.0;
// 20·log10(10^-0.65) is -13 dB: the level at which every loaded cabinet response is expected to
// play.
const float irGain = std::pow (10.0f, -0.65f);

/** Gain in dB of a sine at `frequency` through a chain without files. */
double toneGainDb (Rig& rig, double frequency)
{
    // Half a second at 48 kHz, long enough for the filters to settle before the gain is measured.
    const auto in = sine (frequency, rate, 24000);
    return gainDb (in, rig.runSignal (in));
}
} // namespace

TEST (SignalPath, ToneStackBandsAtTheirFrequencies)
{
    // One row per measurement: a single parameter is moved and a tone at one frequency is compared
    // with the expected gain.
    struct Row
    {
        const char* name;
        int parameter;
        float value;
        double frequency;
        double expectedDb;
        double tolerance;
    };
    // Shelves are measured far inside their shelf, the peak at its centre.
    const Row rows[] = {
        { "flat defaults", pBass, 5.0f, 1000.0, 0.0, 0.05 },
        { "bass 10", pBass, 10.0f, 30.0, 20.0, 0.6 },
        { "bass 0", pBass, 0.0f, 30.0, -20.0, 0.6 },
        { "bass 7.5 leaves 3 kHz", pBass, 7.5f, 3000.0, 0.0, 0.1 },
        { "middle 10", pMiddle, 10.0f, 425.0, 15.0, 0.1 },
        { "middle 0", pMiddle, 0.0f, 425.0, -15.0, 0.1 },
        { "middle 6", pMiddle, 6.0f, 425.0, 3.0, 0.1 },
        { "treble 10", pTreble, 10.0f, 15000.0, 10.0, 0.4 },
        { "treble 0", pTreble, 0.0f, 15000.0, -10.0, 0.4 },
        { "presence 10", pPresence, 10.0f, 20000.0, 10.0, 0.4 },
        { "presence 2.5", pPresence, 2.5f, 20000.0, -5.0, 0.4 },
        { "presence leaves 200 Hz", pPresence, 10.0f, 200.0, 0.0, 0.1 },
    };
    // A fresh Rig per row, with the parameter set before build, so no row inherits another's
    // settings. The rows fit linear maps around 5. Middle moves (value − 5) × 3 dB, so 6 gives +3.
    // Treble and presence move 2 dB per step, so presence 2.5 gives -5. Bass moves 4 dB per step.
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (row.parameter, row.value);
        rig.build (rate);
        EXPECT_NEAR (toneGainDb (rig, row.frequency), row.expectedDb, row.tolerance) << row.name;
    }
}

TEST (SignalPath, TameCutOff)
{
    struct Row
    {
        float tame;
        double frequency;
        double expectedDb;
        double tolerance;
    };
    // The rows fit a corner of 20 kHz × 0.1^(tame/10): tame 10 gives 2000 Hz and tame 5 gives 6325
    // Hz, each -3 dB. Two octaves above 2 kHz, 8 kHz sits 25 dB down.
    const Row rows[] = {
        { 0.0f, 18000.0, 0.0, 0.05 },   // off: no cut at all
        { 10.0f, 2000.0, -3.0, 0.2 },   // 2 kHz corner
        { 10.0f, 500.0, 0.0, 0.3 },
        { 10.0f, 8000.0, -25.0, 1.0 },  // two octaves above: at least 12 dB per octave
        { 5.0f, 6325.0, -3.0, 0.2 },    // 20 kHz x 0.1^0.5
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (pHighCut, row.tame);
        rig.build (rate);
        EXPECT_NEAR (toneGainDb (rig, row.frequency), row.expectedDb, row.tolerance) << row.tame << " at " << row.frequency;
    }
}

TEST (SignalPath, ToneStackSwitchAndAmpBypassAndOutputGain)
{
    struct Row
    {
        const char* name;
        float eqEnabled, ampBypass, output;
        double expectedDb;
    };
    // Bass at 10 boosts 30 Hz by about 20 dB unless the stack is switched off.
    const Row rows[] = {
        { "stack on", 1.0f, 0.0f, 0.0f, 19.7 },
        { "stack off", 0.0f, 0.0f, 0.0f, 0.0 },
        { "bypassed with the amplifier", 1.0f, 1.0f, 0.0f, 0.0 },
        { "output -12 dB", 0.0f, 0.0f, -12.0f, -12.0 },
    };
    // With bass at 10, a 30 Hz tone reads 19.7 dB rather than 20. Bypassing the amplifier takes
    // the tone stack out with it. The output parameter adds its dB directly: -12 gives -12.
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (pBass, 10.0f);
        rig.set (pEqEnabled, row.eqEnabled);
        rig.set (pAmpBypass, row.ampBypass);
        rig.set (pOutput, row.output);
        rig.build (rate);
        EXPECT_NEAR (toneGainDb (rig, 30.0), row.expectedDb, 0.4) << row.name;
    }
}

TEST (SignalPath, GateGainAppliesWithoutAnAmplifier)
{
    Rig rig;
    // With no amplifier loaded, the gate's linear gain of 0.25 is still expected to apply, which
    // is 20·log10(0.25) ≈ -12.04 dB.
    rig.gate = 0.25f;
    rig.build (rate);
    EXPECT_NEAR (toneGainDb (rig, 1000.0), 20.0 * std::log10 (0.25), 0.05);
}

TEST (SignalPath, HighPassRemovesDirectCurrent)
{
    Rig rig;
    rig.build (rate);
    // One second of constant 0.5. The first sample passes almost unchanged, and by the end the
    // high-pass has pulled the output under 1e-4.
    const auto out = rig.runSignal (std::vector<float> (48000, 0.5f));
    EXPECT_NEAR (out[0], 0.5f, 1e-3f);
    EXPECT_LT (std::abs (out.back()), 1e-4f);
}

TEST (SignalPath, TheCapKeepsCornersBelowNyquistAtLowRates)
{
    // At 8 kHz the presence shelf (4 kHz) and the pedal-tone and tame corners all sit at 3.6 kHz.
    Rig rig;
    // By the mapping in TameCutOff, 0.01 asks for a corner near 20 kHz. At an 8 kHz rate that is
    // far above the 4 kHz Nyquist, so only the cap keeps the filter stable.
    rig.set (pHighCut, 0.01f);
    rig.set (pPresence, 10.0f);
    rig.build (8000.0);
    const auto in = sine (1000.0, 8000.0, 8000);
    const auto out = rig.runSignal (in);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
    // Only the second half is compared, after the filters settle. The 1 kHz tone must keep more
    // than half its RMS.
    EXPECT_GT (rms (out, 4000, 8000), 0.5 * rms (in, 4000, 8000));
}

TEST (SignalPath, NonFiniteParametersActAsDefaults)
{
    // NaN and both infinities, each tried on a freshly built rig.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    for (float value : bad)
    {
        Rig rig;
        rig.build (rate);
        // Every listed parameter is set after build to the same non-finite value. Unity gain for a
        // 1 kHz tone then shows that each one falls back to a value leaving the signal untouched.
        for (int p : { pInput, pOutput, pEqEnabled, pBass, pMiddle, pTreble, pPresence, pHighCut, pPedalTone, pPedalMix,
                       pIrEnabled, pIrBlend, pCabSplit, pVtrGain, pOutputMode, pInputCalibration, pAmpBypass })
            rig.set (p, value);
        const auto in = sine (1000.0, rate, 9600);
        const auto out = rig.runSignal (in);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v)) << value;
        EXPECT_NEAR (gainDb (in, out), 0.0, 0.05) << value;
    }
}

TEST (SignalPath, AFilterStateGoneNonFiniteIsReset)
{
    Rig rig;
    // Two channels and a block of 256, so the 256-sample sine below is processed as one block.
    rig.build (rate, {}, 2, 256);
    const auto in = sine (1000.0, rate, 256);
    rig.runSignal (in);

    // As if an overflow had reached the filters: this sub-block is lost, the next one plays.
    for (auto& biquad : rig.chain->channels[0].biquads)
        biquad.s1 = std::numeric_limits<float>::quiet_NaN();
    // Only channel 0 is corrupted: every biquad's first state and the high-pass's second state.
    rig.chain->channels[0].dcBlocker.s2 = std::numeric_limits<double>::infinity();
    // The block played from corrupted state must still come out finite, even though its content is
    // lost.
    const auto lost = rig.runSignal (in);
    for (float v : lost)
        EXPECT_TRUE (std::isfinite (v));

    const auto next = rig.runSignal (in);
    // On the next block the filters are expected to be reset, so the tone returns at its input RMS
    // within 0.01.
    EXPECT_NEAR (rms (next, 0, next.size()), rms (in, 0, in.size()), 0.01);
}

//==============================================================================
// Cabinet

namespace
{
// Writes two 64-sample mono responses to a Scratch and keeps their full paths for tests that load
// them as cabinets.
struct Cabinet
{
    Scratch scratch;
    juce::String a, b;
    Cabinet()
    {
        // A: the signal itself; B: the signal 10 samples later at half height.
        a = scratch.writeWav ("a.wav", { impulse (64, 0) }, rate).getFullPathName();
        b = scratch.writeWav ("b.wav", { impulse (64, 10, 0.5f) }, rate).getFullPathName();
    }
};

/** Both channels' responses to an impulse on both inputs. */
std::array<std::vector<float>, 2> impulseResponses (Rig& rig, int channels = 2, int length = 128)
{
    // A unit impulse at sample 0 on every input channel, so each output channel shows its whole
    // response from the first block.
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        buffer.setSample (c, 0, 1.0f);
    rig.run (buffer);
    // Two vectors regardless of the channel count; with one channel the second stays empty.
    std::array<std::vector<float>, 2> out;
    for (int c = 0; c < channels; ++c)
        out[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);
    return out;
}
} // namespace

TEST (SignalPath, CabinetRoutes)
{
    Cabinet cab;
    struct Row
    {
        const char* name;
        bool loadA, loadB;
        float blend, split, enabled;
        int channels;
        float left0, left10, right0, right10; // heights at samples 0 and 10, before the -13 dB
    };
    const Row rows[] = {
        { "A only", true, false, 0.5f, 0.0f, 1.0f, 2, 1.0f, 0.0f, 1.0f, 0.0f },
        { "B only", false, true, 0.5f, 0.0f, 1.0f, 2, 0.0f, 0.5f, 0.0f, 0.5f },
        { "blend 0.2", true, true, 0.2f, 0.0f, 1.0f, 2, 0.8f, 0.1f, 0.8f, 0.1f },
        { "split", true, true, 0.2f, 1.0f, 1.0f, 2, 1.0f, 0.0f, 0.0f, 0.5f },
        { "split needs two outputs", true, true, 0.2f, 1.0f, 1.0f, 1, 0.8f, 0.1f, 0.0f, 0.0f },
        { "cabinet switched off", true, true, 0.2f, 0.0f, 0.0f, 2, 1.0f / irGain, 0.0f, 1.0f / irGain, 0.0f },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (pIrBlend, row.blend);
        rig.set (pCabSplit, row.split);
        rig.set (pIrEnabled, row.enabled);
        // The third and fourth file arguments fill cabinet slots A and B, and an empty String
        // leaves a slot unloaded. Blend weights B, so blend 0.2 gives 0.8 of A at sample 0 and 0.2
        // × 0.5 = 0.1 of B at sample 10. With a single slot loaded, the blend has no effect. Split
        // sends A left and B right, and falls back to the blend with one output. Switched off, the
        // dry impulse plays at unity: 1/irGain × irGain = 1.
        rig.build (rate, files ({}, {}, row.loadA ? cab.a : juce::String(), row.loadB ? cab.b : juce::String()), row.channels);
        const auto out = impulseResponses (rig, row.channels);
        // The first block already carries the responses: they are in place before prepare.
        EXPECT_NEAR (out[0][0], row.left0 * irGain, 1e-3f) << row.name;
        EXPECT_NEAR (out[0][10], row.left10 * irGain, 1e-3f) << row.name;
        if (row.channels == 2)
        {
            EXPECT_NEAR (out[1][0], row.right0 * irGain, 1e-3f) << row.name;
            EXPECT_NEAR (out[1][10], row.right10 * irGain, 1e-3f) << row.name;
        }
    }
}

TEST (SignalPath, MonoResponseFeedsBothChannelsStereoOneEach)
{
    Scratch scratch;
    const auto mono = scratch.writeWav ("mono.wav", { impulse (32, 3) }, rate);
    const auto stereo = scratch.writeWav ("stereo.wav", { impulse (32, 2), impulse (32, 7) }, rate);
    const auto three = scratch.writeWav ("three.wav", { impulse (32, 1), impulse (32, 4), impulse (32, 9) }, rate);
    struct Row
    {
        juce::File file;
        int left, right;
    };
    // A mono file drives both outputs. A stereo file gives each output its own channel. A
    // three-channel file is expected to use its first two channels, so its impulse at 9 never
    // plays.
    for (const auto& row : { Row { mono, 3, 3 }, Row { stereo, 2, 7 }, Row { three, 1, 4 } })
    {
        Rig rig;
        rig.build (rate, files ({}, {}, row.file.getFullPathName()));
        const auto out = impulseResponses (rig);
        EXPECT_EQ (peakIndex (out[0]), row.left) << row.file.getFileName();
        EXPECT_EQ (peakIndex (out[1]), row.right) << row.file.getFileName();
        // The peak keeps the response's height, scaled only by the -13 dB.
        EXPECT_NEAR (out[0][(size_t) row.left], irGain, 1e-3f);
    }
}

TEST (SignalPath, ResponseAtAnotherRateIsResampled)
{
    // A 24 kHz response whose impulse sits at 5 ms lands at 5 ms at 48 kHz.
    Scratch scratch;
    // 480 samples at 24 kHz with the impulse at 120, which is 5 ms.
    const auto file = scratch.writeWav ("low.wav", { impulse (480, 120) }, 24000.0);
    Rig rig;
    rig.build (rate, files ({}, {}, {}, file.getFullPathName()), 1);
    const auto out = impulseResponses (rig, 1, 512);
    // 5 ms at 48 kHz is 240 samples. A tolerance of one sample allows for the resampler's peak
    // placement. The file sits in slot B alone and plays mono.
    EXPECT_NEAR (peakIndex (out[0]), 240, 1);
}

TEST (SignalPath, LongResponseMatchesDirectConvolutionAcrossBlockSizes)
{
    // Longer than the partition head, so both the head and the tail of the convolver play.
    std::mt19937 random (3);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    std::vector<float> response (6000);
    for (auto& v : response)
        v = normal (random);
    std::vector<float> input (9000);
    for (auto& v : input)
        v = normal (random);

    Scratch scratch;
    const auto file = scratch.writeWav ("long.wav", { response }, rate);
    // Block sizes from 1 to 4096, including the odd 37, exercise every way a block can straddle
    // the convolver's partitions.
    for (int block : { 1, 37, 64, 512, 4096 })
    {
        Rig rig;
        rig.set (pEqEnabled, 0.0f);
        rig.build (rate, files ({}, {}, file.getFullPathName()), 1, block);
        // Feed the response's input through the high-pass the way the chain does, so only the
        // convolution itself is compared.
        DcBlocker hp = rig.chain->channels[0].dcBlocker;
        juce::AudioBuffer<float> buffer (1, (int) input.size());
        buffer.copyFrom (0, 0, input.data(), (int) input.size());
        rig.run (buffer, block);

        double worst = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            double direct = 0.0;
            // Direct convolution in double. Only taps with j ≤ i contribute, as the input is taken
            // to be zero before the buffer starts.
            for (size_t j = 0; j <= i && j < response.size(); ++j)
                direct += (double) response[j] * input[i - j];
            // The reference passes through the same -13 dB and the copied high-pass, sample by
            // sample in order, so only the convolution differs.
            const double expected = hp.process (direct * irGain);
            worst = std::max (worst, std::abs (expected - buffer.getSample (0, (int) i)));
        }
        EXPECT_LT (worst, 2e-4) << "block " << block;
    }
}

TEST (SignalPath, StandaloneSecondChannelTakesTheFirstAfterTheToneStack)
{
    Rig rig;
    rig.set (pBass, 10.0f);
    // Channel 1 is fed an unrelated signal. Exact equality below shows that the output on channel
    // 1 is channel 0's signal after the tone stack, not its own input processed separately.
    rig.build (rate, {}, 2, 512, false, true);
    juce::AudioBuffer<float> buffer (2, 4800);
    const auto in = sine (100.0, rate, 4800);
    for (int i = 0; i < 4800; ++i)
    {
        buffer.setSample (0, i, in[(size_t) i]);
        buffer.setSample (1, i, 0.3f * std::sin (0.37f * (float) i)); // ignored
    }
    rig.run (buffer);
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
}

TEST (SignalPath, ProcessingAllocatesNothing)
{
    Cabinet cab;
    // At 1 frame the convolvers' heads run blocks longer than the host's.
    for (int block : { 128, 1 })
    {
        Rig rig;
        rig.build (rate, files ({}, {}, cab.a, cab.b), 2, block);
        juce::AudioBuffer<float> buffer (2, 128);
        for (int round = 0; round < 4; ++round)
        {
            // A different bass value each round, so coefficients are recomputed inside the counted
            // run.
            rig.set (pBass, (float) round); // coefficients recomputed
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            // Only allocations made while the counter exists are counted, which covers just the
            // processing call.
            vantor::test::AllocationCounter allocations;
            rig.run (buffer);
            EXPECT_EQ (allocations.count(), 0u) << "block " << block;
        }
    }
}

//==============================================================================
// With models

#include "VtrBundle.h"

namespace
{
/** Gain in dB of a quiet 1 kHz sine through the rig (small enough for tanh to be linear). */
double modelGainDb (Rig& rig, double frequency = 1000.0, float amplitude = 0.001f)
{
    // Uses the chain's own rate, so the tone matches whatever rate the rig was built at. At 0.001
    // amplitude, tanh(x) ≈ x.
    const auto in = sine (frequency, rig.chain->sampleRate, 24000, amplitude);
    return gainDb (in, rig.runSignal (in));
}
} // namespace

TEST (SignalPath, OutputModesOffsetTheAmplifier)
{
    Scratch scratch;
    // The levelled model carries a loudness of -12 and input and output levels of 18 and 6 dBu.
    // The plain one carries none of these, so modes 1 and 2 leave it at 0 dB.
    const auto levelled = scratch.writeJson ("levelled.nam", tanhWaveNet (1.0, rate, 1, { { "loudness", -12.0 }, { "input_level_dbu", 18.0 }, { "output_level_dbu", 6.0 } }));
    const auto plain = scratch.writeJson ("plain.nam", tanhWaveNet (1.0));
    struct Row
    {
        const char* name;
        juce::File model;
        float mode;
        float calibration;
        double expectedDb;
    };
    // Mode 1 shifts by -18 − (-12) = -6 dB. Mode 2 applies calibration − input level before the
    // model and output level − calibration after it.
    const Row rows[] = {
        { "raw", levelled, 0.0f, 12.0f, 0.0 },
        { "normalized to -18 from -12", levelled, 1.0f, 12.0f, -6.0 },
        { "normalized without loudness", plain, 1.0f, 12.0f, 0.0 },
        // Input 12 - 18 = -6 dB into the amplifier, output 6 - 12 = -6 dB after it.
        { "calibrated", levelled, 2.0f, 12.0f, -12.0 },
        { "calibrated at 18 dBu", levelled, 2.0f, 18.0f, 0.0 - 12.0 }, // input 0 dB, output 6 - 18
        { "calibrated without levels", plain, 2.0f, 12.0f, 0.0 },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (pOutputMode, row.mode);
        rig.set (pInputCalibration, row.calibration);
        rig.build (rate, files (row.model.getFullPathName()), 1);
        EXPECT_NEAR (modelGainDb (rig), row.expectedDb, 0.05) << row.name;
    }
}

TEST (SignalPath, PedalStage)
{
    Scratch scratch;
    const auto pedal = scratch.writeJson ("pedal.nam", tanhWaveNet (2.0)); // +6 dB
    struct Row
    {
        const char* name;
        float tone, mix, bypass, input, output;
        double frequency;
        double expectedDb;
        double tolerance;
    };
    // A tone of 0 gives a 500 Hz corner. 4 kHz, three octaves up, lies about 36 dB lower, which is
    // 12 dB per octave. Input +6 and output -10 add -4 to the +6.02. Half mix adds 0.5 dry to 0.5
    // × 2 wet, giving 1.5, about 3.52 dB.
    const Row rows[] = {
        { "tone open", 10.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1000.0, 6.02, 0.05 },
        { "tone 0: 500 Hz corner", 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 500.0, 6.02 - 3.01, 0.1 },
        { "tone 0 cuts 4 kHz", 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 4000.0, 6.02 - 36.0, 2.0 },
        { "tone 2: 9.5 kHz corner", 2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 9500.0, 6.02 - 3.01, 0.15 },
        { "input and output gains", 10.0f, 1.0f, 0.0f, 6.0f, -10.0f, 1000.0, 6.02 - 4.0, 0.05 },
        { "mix 0 is dry", 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0, 0.0, 0.05 },
        { "half mix", 10.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1000.0, 20.0 * std::log10 (1.5), 0.05 },
        { "bypassed", 10.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1000.0, 0.0, 0.05 },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (pPedalTone, row.tone);
        rig.set (pPedalMix, row.mix);
        rig.set (pPedalBypass, row.bypass);
        rig.set (pPedalInput, row.input);
        rig.set (pPedalOutput, row.output);
        rig.build (rate, files ({}, pedal.getFullPathName()), 1);
        EXPECT_NEAR (modelGainDb (rig, row.frequency), row.expectedDb, row.tolerance) << row.name;
    }
}

TEST (SignalPath, DryPathsStayAlignedWithTheModels)
{
    // Models at other rates run in rate islands and so have latency; the dry signals that
    // bypass them are delayed to match.
    Scratch scratch;
    // The amplifier at 44.1 kHz and the pedal at 96 kHz both differ from the 48 kHz chain, so each
    // runs resampled with latency.
    const auto amp = scratch.writeJson ("amp.nam", tanhWaveNet (1.0, 44100.0)).getFullPathName();
    const auto pedal = scratch.writeJson ("pedal.nam", tanhWaveNet (1.0, 96000.0)).getFullPathName();
    struct Row
    {
        const char* name;
        juce::String amp, pedal;
        float ampBypass, pedalBypass;
    };
    const Row rows[] = {
        { "amp", amp, {}, 0.0f, 0.0f },
        { "amp bypassed", amp, {}, 1.0f, 0.0f },
        { "pedal", {}, pedal, 0.0f, 0.0f },
        { "pedal bypassed", {}, pedal, 0.0f, 1.0f },
        { "both", amp, pedal, 0.0f, 0.0f },
        { "both bypassed", amp, pedal, 1.0f, 1.0f },
        { "pedal bypassed into amp", amp, pedal, 0.0f, 1.0f },
        { "pedal into bypassed amp", amp, pedal, 1.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.set (pEqEnabled, 0.0f);
        rig.set (pAmpBypass, row.ampBypass);
        rig.set (pPedalBypass, row.pedalBypass);
        rig.set (pPedalTone, 10.0f);
        rig.build (rate, files (row.amp, row.pedal), 1);
        ASSERT_GT (rig.chain->latency, 0) << row.name;

        // A short band-limited pulse, so the resampled paths show a clean peak.
        std::vector<float> in (2048, 0.0f);
        // A Gaussian pulse centred on sample 100 with a peak of 0.01, narrow yet smooth enough to
        // survive resampling.
        for (int i = -8; i <= 8; ++i)
            in[(size_t) (100 + i)] = 0.01f * std::exp (-0.1f * (float) (i * i));
        const auto out = rig.runSignal (in);
        // The peak must land exactly the reported latency after 100, in the bypassed rows as well.
        // The dry paths therefore carry the same delay as the models.
        EXPECT_EQ (peakIndex (out) - 100, rig.chain->latency) << row.name;
    }
}

TEST (SignalPath, OverflowingModelCannotPoisonTheRestOfThePath)
{
    // A gain of 100 loads (its output to a full-scale signal stays within every limit), and
    // overflows to infinity for every sample of an input of +-1e37, which a host may hand over.
    const nlohmann::json doc = { { "version", "0.5.4" }, { "architecture", "Linear" }, { "sample_rate", rate },
                                 { "config", { { "receptive_field", 1 }, { "bias", false } } }, { "weights", { 100.0 } } };
    Scratch scratch;
    const auto amp = scratch.writeJson ("loud.nam", doc).getFullPathName();
    const auto cab = scratch.writeWav ("cab.wav", { impulse (400, 0) }, rate).getFullPathName();

    Rig rig;
    // Amplifier and cabinet slot A loaded, mono, 256-sample blocks.
    rig.build (rate, files (amp, {}, cab), 1, 256);
    ASSERT_NE (rig.chain->channels[0].amp, nullptr);
    const auto in = sine (1000.0, rate, 4800);
    auto huge = in;
    for (auto& v : huge)
        v = v > 0.0f ? 1e37f : v < 0.0f ? -1e37f : 0.0f;
    for (float v : rig.runSignal (huge))
        ASSERT_TRUE (std::isfinite (v));

    // With the amplifier bypassed the cabinet, the filters and the high-pass play normally.
    rig.set (pAmpBypass, 1.0f);
    // 4800 samples, 100 ms, cover the 10 ms ramp, so the next run hears the settled bypass.
    rig.runSignal (in); // the 10 ms bypass ramp
    const auto out = rig.runSignal (in);
    // The cabinet is an impulse at sample 0, so the whole path plays flat at -13 dB.
    EXPECT_NEAR (gainDb (in, out), 20.0 * std::log10 (irGain), 0.05);
}

TEST (SignalPath, VtrBlendOfNeighbouringCaptures)
{
    // Capture k plays (k + 1) x tanh(x), so a blend at position U plays 1 + U times the input.
    Scratch scratch;
    std::vector<juce::File> captures;
    for (int k = 0; k < 5; ++k)
        captures.push_back (scratch.writeJson ("capture" + juce::String (k) + ".nam", tanhWaveNet (k + 1.0, rate, 3)));

    for (int count = 2; count <= 5; ++count)
    {
        const auto bundle = scratch.file ("amp" + juce::String (count) + ".vtr");
        writeVtrFile (bundle, "Amp", { captures.begin(), captures.begin() + count });
        for (float gain : { 0.0f, 2.5f, 5.0f, 7.5f, 10.0f })
        {
            Rig rig;
            rig.set (pVtrGain, gain);
            rig.set (pEqEnabled, 0.0f);
            rig.build (rate, files (bundle.getFullPathName()), 1, 512, true);
            ASSERT_EQ (rig.chain->captureCount, count);

            // With 4 captures at gain 5, position = 3 × 0.5 = 1.5. The gain is then 1 + 1.5 = 2.5,
            // about 7.96 dB, and only captures 1 and 2 lie within 1 of the position and run.
            const double position = (count - 1) * gain / 10.0;
            EXPECT_NEAR (modelGainDb (rig), 20.0 * std::log10 (1.0 + position), 0.05) << count << " captures at " << gain;
            for (int k = 0; k < count; ++k)
            {
                const bool shouldRun = std::abs (position - k) < 1.0;
                EXPECT_EQ (rig.chain->captureActive[(size_t) k], shouldRun) << count << " captures at " << gain << ", capture " << k;
            }
        }
    }
}

TEST (SignalPath, VtrGainDrivesASingleCapture)
{
    Scratch scratch;
    const auto capture = scratch.writeJson ("one.nam", tanhWaveNet (1.0, rate, 3));
    struct Row
    {
        float vtrGain, input;
        double expectedDb;
    };
    // The rows fit (gain − 5) × 4.8 dB of drive, so 10 gives +24. At 7.5 the +12 dB of drive and
    // -6 dB of input sum to +6.
    for (const auto row : { Row { 0.0f, 0.0f, -24.0 }, Row { 5.0f, 0.0f, 0.0 }, Row { 10.0f, 0.0f, 24.0 }, Row { 7.5f, -6.0f, 6.0 } })
    {
        Rig rig;
        rig.set (pVtrGain, row.vtrGain);
        rig.set (pInput, row.input);
        rig.set (pEqEnabled, 0.0f);
        rig.build (rate, files (capture.getFullPathName()), 1, 512, true);
        ASSERT_EQ (rig.chain->captureCount, 1);
        // Amplitude 0.0001 keeps tanh linear even at +24 dB, where the drive reaches about 0.0016.
        EXPECT_NEAR (modelGainDb (rig, 1000.0, 0.0001f), row.expectedDb, 0.05) << row.vtrGain;
    }
}

TEST (SignalPath, ModelsAndResponsesProcessWithoutAllocating)
{
    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", randomWaveNet (8, 4, dilationRun (6), dilationRun (6))).getFullPathName();
    const auto pedal = scratch.writeJson ("pedal.nam", tanhWaveNet (1.0, 44100.0)).getFullPathName();
    const auto cab = scratch.writeWav ("cab.wav", { impulse (4000, 5) }, rate).getFullPathName();
    Rig rig;
    // All four slots are loaded, with the pedal resampled from 44.1 kHz, so every stage runs
    // inside the counted call.
    rig.build (rate, files (amp, pedal, cab, cab), 2, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    for (int round = 0; round < 8; ++round)
    {
        rig.set (pTreble, (float) round);
        // Cycles the output modes 0, 1 and 2 while treble changes, both inside processing.
        rig.set (pOutputMode, (float) (round % 3));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, 0.1f * std::sin (0.05f * (float) (i + 128 * round)));
        vantor::test::AllocationCounter allocations;
        rig.run (buffer);
        EXPECT_EQ (allocations.count(), 0u) << round;
    }
}

TEST (SignalPath, RealStereoResponsesPlayAsRecorded)
{
    const juce::File folder (VANTOR2_REALDATA_DIR);
    if (! folder.isDirectory())
        GTEST_SKIP() << "real-data folder absent: " << VANTOR2_REALDATA_DIR;

    for (const char* name : { "cabinet-stereo-44k1.wav", "room-stereo-48k-24bit.wav" })
    {
        const auto file = folder.getChildFile (name);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << name;
        // At most 30000 samples are compared, keeping the reference loop short.
        const int length = (int) std::min<juce::int64> (reader->lengthInSamples, 30000);
        juce::AudioBuffer<float> recorded (2, length);
        reader->read (&recorded, 0, length, 0, true, true);

        // At the file's own rate the response is not resampled: an impulse plays it back
        // channel by channel, 13 dB down, through the high-pass.
        Rig rig;
        // Built at the file's own rate, so the response plays without resampling.
        rig.build (reader->sampleRate, files ({}, {}, file.getFullPathName()), 2, 128);
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        rig.run (buffer);

        for (int c = 0; c < 2; ++c)
        {
            DcBlocker hp = rig.chain->channels[(size_t) c].dcBlocker;
            // The copy is taken after the run, so its state is reset to replay the high-pass from
            // the start.
            hp.s1 = hp.s2 = 0.0;
            double worst = 0.0;
            for (int i = 0; i < length; ++i)
            {
                const double expected = hp.process ((double) recorded.getSample (c, i) * irGain);
                worst = std::max (worst, std::abs (expected - buffer.getSample (c, i)));
            }
            // The tolerance scales with each channel's peak magnitude, so quiet and loud
            // recordings are judged alike.
            EXPECT_LT (worst, 1e-4 * recorded.getMagnitude (c, 0, length)) << name << " channel " << c;
        }
    }
}

TEST (SignalPath, NonFiniteSamplesInAResponseFileNeverPlay)
{
    // A damaged float file: without care one NaN in a response makes every output NaN for good.
    // Such a file is refused whole: the rest of its samples are no more to be trusted.
    auto samples = impulse (64, 0);
    // One NaN and one infinity among otherwise finite samples; the 0.5 at sample 8 shows that
    // valid data does not save the file.
    samples[3] = std::numeric_limits<float>::quiet_NaN();
    samples[5] = std::numeric_limits<float>::infinity();
    samples[8] = 0.5f;
    Scratch scratch;
    const auto file = scratch.writeWav ("damaged.wav", { samples }, rate);
    juce::String message;
    EXPECT_TRUE (buildOrRefuse ({ files ({}, {}, file.getFullPathName()), false }, { .sampleRate = rate, .numChannels = 1, .maxBlock = 512, .generation = 1 },
                                message)
                 == nullptr);
    // The refusal names only the file, not the bad samples.
    EXPECT_EQ (message, "Unable to read IR: damaged.wav");
}
