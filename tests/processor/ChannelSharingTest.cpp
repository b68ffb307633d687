// Both channels carrying the same signal run their models once: a chain that shares must give
// the same output, to the bit, as the same chain computing both channels, also after the inputs
// part, and allocate nothing doing so.

#include "ChainTestSupport.h"
#include "VtrBundle.h"
#include "VtrTestCaptures.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vantor::test::chain;

namespace
{
constexpr double rate = 48000.0;

std::vector<float> noise (int length, unsigned seed, float amplitude)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-amplitude, amplitude);
    std::vector<float> v ((size_t) length);
    for (auto& x : v)
        x = value (random);
    return v;
}

/** A stretch of input: its length, the buffer's channel count, whether channel 1 repeats
    channel 0, and parameter values set before it. */
struct Segment
{
    int frames;
    int channels;
    bool identical;
    std::vector<std::pair<int, float>> parameters {};
};

/** Runs the segments through a chain that shares and one that does not (built alike), block by
    block in sub-blocks of 61 samples, and expects equal output bits and no allocation. */
void expectSameAsComputingBoth (const std::array<juce::String, 4>& paths, bool vtr, const std::vector<Segment>& segments,
                                const std::vector<bool>& inStepAfter)
{
    Rig shared, reference;
    for (auto* rig : { &shared, &reference })
    {
        rig->set (pCabSplit, 0.6f);
        rig->set (pIrBlend, 0.3f);
        rig->build (rate, paths, 2, 512, vtr);
    }
    ASSERT_TRUE (shared.chain->channelsInStep);
    reference.chain->channelsInStep = false;

    unsigned seed = 1;
    for (std::size_t s = 0; s < segments.size(); ++s)
    {
        const auto& segment = segments[s];
        SCOPED_TRACE ("segment " + std::to_string (s));
        for (const auto& [parameter, value] : segment.parameters)
        {
            shared.set (parameter, value);
            reference.set (parameter, value);
        }

        juce::AudioBuffer<float> a (segment.channels, segment.frames);
        const auto first = noise (segment.frames, seed++, 0.4f);
        const auto second = segment.identical ? first : noise (segment.frames, seed++, 0.4f);
        for (int c = 0; c < segment.channels; ++c)
            std::copy_n ((c == 0 ? first : second).data(), segment.frames, a.getWritePointer (c));
        juce::AudioBuffer<float> b (a);

        {
            vantor::test::AllocationCounter counter;
            shared.run (a, 61);
            EXPECT_EQ (counter.count(), 0u);
        }
        reference.run (b, 61);

        for (int c = 0; c < segment.channels; ++c)
            ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) segment.frames), 0) << "channel " << c;
        EXPECT_EQ (shared.chain->channelsInStep, inStepAfter[s]);
    }
}

/** Two stereo responses whose channels differ, so each output channel has a cabinet of its own. */
std::array<juce::File, 2> writeResponses (const Scratch& scratch)
{
    return { scratch.writeWav ("a.wav", { noise (700, 50, 0.3f), noise (700, 51, 0.3f) }, rate),
             scratch.writeWav ("b.wav", { noise (900, 52, 0.3f), noise (900, 53, 0.3f) }, rate) };
}
} // namespace

TEST (ChannelSharing, NamAmpAndPedalThroughARateIsland)
{
    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", randomWaveNet (8, 4, dilationRun (7), dilationRun (7), 3));
    auto pedalDocument = randomWaveNet (4, 2, dilationRun (4), dilationRun (4), 4);
    pedalDocument["sample_rate"] = 44100; // runs in a rate island at 48 kHz
    const auto pedal = scratch.writeJson ("pedal.nam", pedalDocument);
    const auto responses = writeResponses (scratch);
    const auto paths = files (amp.getFullPathName(), pedal.getFullPathName(), responses[0].getFullPathName(), responses[1].getFullPathName());

    // The inputs part inside a sub-block (3000 = 49 x 61 + 11), while the pedal's mix moves.
    expectSameAsComputingBoth (paths, false,
                               { { 3000, 2, true }, { 2000, 2, true, { { pPedalMix, 0.5f } } }, { 1500, 2, false }, { 2500, 2, true } },
                               { true, true, false, false });
}

TEST (ChannelSharing, VtrBlendWithItsGainMoving)
{
    Scratch scratch;
    std::vector<juce::File> captures;
    for (int k = 0; k < 3; ++k)
    {
        captures.push_back (scratch.writeJson ("capture" + juce::String (k) + ".nam",
                                               vantor::test::tinyCapture (vantor::test::CaptureShape::small, rate, k + 1)));
    }
    const auto bundle = scratch.file ("amp.vtr");
    writeVtrFile (bundle, "Amp", captures);
    const auto responses = writeResponses (scratch);
    const auto paths = files (bundle.getFullPathName(), {}, responses[0].getFullPathName());

    // Gain 2 plays captures 0 and 1; moving to 8 brings capture 2 in while the signals are still
    // the same, so capture 2 of channel 1 must take over a state it never computed.
    expectSameAsComputingBoth (paths, true,
                               { { 2000, 2, true, { { pVtrGain, 2.0f } } }, { 2500, 2, true, { { pVtrGain, 8.0f } } }, { 2000, 2, false } },
                               { true, true, false });
}

TEST (ChannelSharing, ChannelZeroAloneEndsTheSharing)
{
    // A sub-block that runs channel 0 alone leaves channel 1 where it was: sharing must stop
    // there, not later.
    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", randomWaveNet (8, 4, dilationRun (7), dilationRun (7), 5));
    expectSameAsComputingBoth (files (amp.getFullPathName()), false, { { 1000, 2, true }, { 700, 1, true }, { 2000, 2, true } },
                               { true, false, false });
}

TEST (ChannelSharing, OnlyTwoChannelPluginChainsShare)
{
    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", randomWaveNet (8, 4, dilationRun (3), dilationRun (3), 6));
    struct Row
    {
        const char* name;
        int channels;
        bool standalone;
        bool shares;
    };
    const Row rows[] = {
        { "stereo plug-in", 2, false, true },
        { "mono plug-in", 1, false, false },
        { "standalone (channel 1 has no models)", 2, true, false },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.build (rate, files (amp.getFullPathName()), row.channels, 512, false, row.standalone);
        EXPECT_EQ (rig.chain->channelsInStep, row.shares) << row.name;
    }
}
