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
    expect_matches_reference (load_fixture (GetParam()), kRelativeTolerance);
}

TEST_P (WaveNetReference, BlockingDoesNotChangeTheOutput)
{
    expect_blocking_keeps_the_output (load_fixture (GetParam()), kBlockingTolerance);
}

TEST_P (WaveNetReference, ProcessAllocatesNothing)
{
    const auto f = load_fixture (GetParam());
    auto model = fresh_model (f, f.block_size);
    FixtureBuffers buffers (f);

    vantor::test::AllocationCounter counter;
    for (int n : { f.block_size, 1, 17, f.block_size - 1, 0 })
        model->Process (buffers.in.data(), buffers.out.data(), n);
    model->Process (buffers.in.data(), buffers.out.data(), 3 * f.block_size); // longer than prepared
    EXPECT_EQ (counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, WaveNetReference, ::testing::ValuesIn (kFixtures),
                          [] (const auto& info) { return std::string (info.param); });
} // namespace
