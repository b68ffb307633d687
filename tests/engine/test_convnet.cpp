// ConvNet against an independent numpy reference (tools/reference/
// make_lstm_convnet_fixtures.py, double precision, batch normalisation unfolded): with
// and without batch normalisation, with groups, several inputs and outputs; blocking,
// prewarm counts, refusals and real-time safety.

#include <string>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/convnet.h"
#include "nam/get_dsp.h"
#include "test_wavenet_util.h"

namespace
{
using namespace vantor::test::wavenet;

// Single against double precision through a few small layers: differences stay a few
// units in the last place; a wrong tap, weight order or normalisation moves the output
// by orders of magnitude more.
constexpr float kRelativeTolerance = 5e-6f;
constexpr float kBlockingTolerance = 1e-6f;

using Fixture = ReferenceFixture;

Fixture load (const std::string& name) { return load_reference_fixture ("convnet", name); }

class ConvNetReference : public ::testing::TestWithParam<const char*>
{
};

TEST_P (ConvNetReference, MatchesTheReference)
{
    expect_matches_reference (load (GetParam()), kRelativeTolerance);
}

TEST_P (ConvNetReference, BlockingDoesNotChangeTheOutput)
{
    expect_blocking_keeps_the_output (load (GetParam()), kBlockingTolerance);
}

TEST_P (ConvNetReference, ProcessAllocatesNothing)
{
    const auto f = load (GetParam());
    auto model = fresh_model (f, f.block_size);
    FixtureBuffers buffers (f);

    vantor::test::AllocationCounter counter;
    // Enough blocks of the largest size to rewind the input history several times.
    for (int i = 0; i < 200; ++i)
        for (int n : { f.block_size, 1, 17, 0 })
            model->Process (buffers.in.data(), buffers.out.data(), n);
    model->Process (buffers.in.data(), buffers.out.data(), 5 * f.block_size); // longer than prepared
    EXPECT_EQ (counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, ConvNetReference,
                          ::testing::Values ("plain", "batchnorm", "groups", "groups_no_batchnorm"),
                          [] (const auto& info) { return std::string (info.param); });

nlohmann::json convnet_document (nlohmann::json config, std::size_t weight_count)
{
    return { { "version", "0.5.0" },
             { "architecture", "ConvNet" },
             { "config", std::move (config) },
             { "weights", std::vector<float> (weight_count, 0.1f) } };
}

TEST (ConvNet, PrewarmIsOnePlusTheDilations)
{
    // channels 2, no batch normalisation: block 0 reads 2x1x2 + 2, block 1 reads 2x2x2 + 2,
    // the head 2 + 1.
    const nlohmann::json one { { "channels", 2 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } };
    EXPECT_EQ (nam::create_dsp (convnet_document (one, 9))->PrewarmSampleCount(), 2);
    const nlohmann::json three { { "channels", 2 }, { "dilations", { 1, 2, 4 } }, { "batchnorm", false }, { "activation", "Tanh" } };
    EXPECT_EQ (nam::create_dsp (convnet_document (three, 29))->PrewarmSampleCount(), 8);
}

TEST (ConvNet, RefusesBadConfigurationsBeforeBuilding)
{
    const nlohmann::json base { { "channels", 2 }, { "dilations", { 1, 2 } }, { "batchnorm", true }, { "activation", "ReLU" } };
    // Per block: taps (2 x in x 2) then 4 x 2 + 1 normalisation values; head 2 + 1.
    const std::size_t needed = (4 + 9) + (8 + 9) + 3;
    EXPECT_NO_THROW (nam::create_dsp (convnet_document (base, needed)));

    auto with = [&] (const char* key, nlohmann::json value) {
        auto c = base;
        c[key] = std::move (value);
        return c;
    };
    const struct
    {
        const char* name;
        nlohmann::json config;
        std::size_t weights;
        const char* message;
    } cases[] = {
        { "one weight too many", base, needed + 1, "Didn't touch all the weights when initializing ConvNet" },
        { "one weight short", base, needed - 1, "ConvNet: the configuration needs 33 weights but the file has 32" },
        { "no weights", base, 0, "ConvNet: the configuration needs 33 weights but the file has 0" },
        { "no dilations", with ("dilations", nlohmann::json::array()), needed, "ConvNet: 'dilations' must not be empty" },
        { "dilation 0", with ("dilations", { 1, 0 }), needed, "Model config: 'dilations' out of range [1, 65536]" },
        { "channels 0", with ("channels", 0), needed, "Model config: 'channels' out of range [1, 1024]" },
        { "groups do not divide the input", with ("groups", 2), needed, "in_channels (1) must be divisible by numGroups (2)" },
        // 1024 blocks of 1024 channels in 64 groups: 32 K weights per block in the file, but
        // 2 M floats per block once the grouped taps are laid out densely.
        { "dense grouped stack", { { "channels", 1024 }, { "groups", 64 }, { "in_channels", 64 }, { "batchnorm", false },
                                   { "dilations", std::vector<int> (1024, 1) }, { "activation", "Tanh" } }, 10,
          "ConvNet: model needs 2150763649 floats, more than the limit of 134217728" },
        // One long dilation over many inputs: the input history alone would take 512 MiB.
        { "long history", { { "channels", 1 }, { "in_channels", 64 }, { "batchnorm", false }, { "dilations", { 65536 } },
                            { "activation", "Tanh" } }, 10,
          "ConvNet: model needs 276824197 floats, more than the limit of 134217728" },
    };
    for (const auto& c : cases)
    {
        try
        {
            nam::create_dsp (convnet_document (c.config, c.weights));
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.message) << c.name;
        }
    }

    EXPECT_THROW (nam::create_dsp (convnet_document (with ("batchnorm", 1), needed)), nlohmann::json::type_error);
    EXPECT_THROW (nam::create_dsp (convnet_document (with ("dilations", 3), needed)), nlohmann::json::type_error);
}
} // namespace
