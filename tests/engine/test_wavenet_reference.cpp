// The WaveNet against an independent reference (tools/reference/wavenet_reference.py, in
// double precision): small models with random weights covering plain, gated and blended
// layers, FiLM at every position, head 1x1, groups, two arrays, a post-stack head and a
// condition model. Each model also has to give the same output whatever the blocking,
// and to run without allocating.

#include <string>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "test_wavenet_util.h"

namespace
{
using namespace vantor::test::wavenet;

const char* const kFixtures[] = { "two_arrays_legacy", "gated_blended", "film", "condition_head", "depthwise" };

// The engine computes in single precision, the reference in double; the differences seen
// stay below 5e-7 of the signal's peak (a few units in the last place). 5e-6 of the peak
// leaves ten times that and still catches any wrong weight, tap or formula, which moves
// the output by orders of magnitude more.
constexpr float kRelativeTolerance = 5e-6f;

// Blocking changes only which vector lanes of a matrix product a frame lands in: a few
// units in the last place (2.4e-7 seen).
constexpr float kBlockingTolerance = 1e-6f;

using Fixture = ReferenceFixture;

Fixture load_fixture (const std::string& name) { return load_reference_fixture ("wavenet", name); }

class WaveNetReference : public ::testing::TestWithParam<const char*>
{
};

TEST_P (WaveNetReference, MatchesTheIndependentReference)
{
    const auto f = load_fixture (GetParam());
    auto model = fresh_model (f, f.block_size);
    ASSERT_EQ (model->NumInputChannels(), static_cast<int> (f.input.size()));
    ASSERT_EQ (model->NumOutputChannels(), static_cast<int> (f.expected.size()));
    EXPECT_EQ (model->PrewarmSampleCount(), f.prewarm_samples);

    const auto output = run_fixed_blocks (*model, f.input, f.block_size);
    const float tolerance = kRelativeTolerance * std::max (1.0f, peak (f.expected));
    for (std::size_t c = 0; c < output.size(); ++c)
        for (std::size_t i = 0; i < output[c].size(); ++i)
            ASSERT_NEAR (output[c][i], f.expected[c][i], tolerance) << "channel " << c << ", frame " << i;
}

TEST_P (WaveNetReference, BlockingDoesNotChangeTheOutput)
{
    const auto f = load_fixture (GetParam());
    const int frames = static_cast<int> (f.input.front().size());

    auto whole = fresh_model (f, frames);
    const auto reference = run_fixed_blocks (*whole, f.input, frames);
    const float tolerance = kBlockingTolerance * std::max (1.0f, peak (reference));

    for (unsigned seed : { 1u, 2u, 3u })
    {
        auto model = fresh_model (f, 37);
        EXPECT_LE (max_difference (run_random_blocks (*model, f.input, 37, seed), reference), tolerance) << "seed " << seed;
    }

    auto single_frames = fresh_model (f, 1);
    EXPECT_LE (max_difference (run_fixed_blocks (*single_frames, f.input, 1), reference), tolerance);

    // A host that hands over more than it promised gets the same samples, in pieces.
    auto small = fresh_model (f, 16);
    EXPECT_LE (max_difference (run_fixed_blocks (*small, f.input, 100), reference), tolerance);
}

TEST_P (WaveNetReference, ProcessAllocatesNothing)
{
    const auto f = load_fixture (GetParam());
    auto model = fresh_model (f, f.block_size);
    const int frames = static_cast<int> (f.input.front().size());
    Signal output (f.expected.size(), std::vector<float> (static_cast<std::size_t> (frames)));
    std::vector<float*> in, out;
    for (const auto& c : f.input)
        in.push_back (const_cast<float*> (c.data()));
    for (auto& c : output)
        out.push_back (c.data());

    vantor::test::AllocationCounter counter;
    for (int n : { f.block_size, 1, 17, f.block_size - 1, 0 })
        model->Process (in.data(), out.data(), n);
    model->Process (in.data(), out.data(), 3 * f.block_size); // longer than prepared
    EXPECT_EQ (counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, WaveNetReference, ::testing::ValuesIn (kFixtures),
                          [] (const auto& info) { return std::string (info.param); });
} // namespace
