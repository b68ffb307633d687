// The A2 fast WaveNet: which documents take it, that it gives the general WaveNet's samples
// for the same document (both sizes, both kernel builds, any blocking, across Reset and the
// restored prewarm), its weight-stream errors, prewarm and buffer growth.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/block_product.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_a2.h"
#include "nam/wavenet_chooser.h"
#include "nam/wavenet_config.h"
#include "test_wavenet_util.h"

namespace
{
using nlohmann::json;
using namespace vantor::test::wavenet;
namespace a2 = nam::wavenet::a2_fast;

// Both tables have 23 entries, one per layer, matching the 23 activations and 23 gating modes that
// a2_config writes.
const std::vector<int> kKernelSizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const std::vector<int> kDilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

// Builds the document that the fast path accepts unchanged. It has one layer array of 23 ungated
// LeakyReLU layers (slope 0.01) with the bottleneck equal to the channel count, an active layer1x1
// with one group, and a per-array head of kernel 16 with bias. It has no post-stack head and a
// head_scale of 0.5. The tests use it only with 3 and 8 channels.
json a2_config (int channels)
{
    json activations = json::array();
    for (int i = 0; i < 23; ++i)
        activations.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    json layer = { { "input_size", 1 },
                   { "condition_size", 1 },
                   { "channels", channels },
                   { "bottleneck", channels },
                   { "kernel_sizes", kKernelSizes },
                   { "dilations", kDilations },
                   { "activation", activations },
                   { "gating_mode", std::vector<std::string> (23, "none") },
                   { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    return { { "layers", json::array ({ layer }) }, { "head", nullptr }, { "head_scale", 0.5 } };
}

// The exact weight-stream lengths for the two channel counts the tests use; any other count gets
// the 8-channel figure.
int weight_count (int channels) { return channels == 3 ? 1871 : 12146; }

// A fixed seed gives the same weights on every run, and both models fed this vector see identical
// values. The weights are drawn from a normal distribution with mean 0 and spread 0.15.
std::vector<float> random_weights (int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> weight (0.0f, 0.15f);
    std::vector<float> weights (static_cast<std::size_t> (count));
    for (auto& w : weights)
        w = weight (random);
    return weights;
}

bool takes_a2 (const json& config)
{
    // The chooser returns a config object whose dynamic type decides which model is built. A
    // non-null cast means the A2 fast config was picked.
    auto parsed = nam::wavenet::create_wavenet_config (config, -1.0);
    return dynamic_cast<a2::A2FastConfig*> (parsed.get()) != nullptr;
}

//==============================================================================
struct ShapeCase
{
    const char* name;
    // Edits the whole document and its first layer array. The second argument refers into the
    // first, so both edits land in one document.
    std::function<void (json& config, json& layer)> change;
    // Whether both the shape test and the chooser must send the edited document to the fast path.
    bool takes_fast_path;
};

TEST (WaveNetA2, ShapeTestDecidesWhichDocumentsTakeTheFastPath)
{
    // The two slope rows bracket the tolerance that the shape test allows around 0.01. "float
    // kernel size" is refused although 6.0 equals 6, so the JSON number type matters, not only its
    // value.
    const ShapeCase cases[] = {
        { "unchanged", [] (json&, json&) {}, true },
        { "legacy and optional keys", [] (json& c, json& l) {
              c["in_channels"] = 1;
              l.erase ("gating_mode");
              l["gated"] = false;
              l["secondary_activation"] = std::vector<json> (23, nullptr);
              l["conv_pre_film"] = false;
              l["activation_post_film"] = { { "active", false } };
              l["head1x1"] = { { "active", false }, { "out_channels", 3 }, { "groups", 1 } };
              l["slimmable"] = nullptr; }, true },
        { "slope 0.01000005", [] (json&, json& l) { l["activation"][4]["negative_slope"] = 0.01000005; }, true },
        { "slope 0.0100002", [] (json&, json& l) { l["activation"][4]["negative_slope"] = 0.0100002; }, false },
        { "kernel_size instead of kernel_sizes", [] (json&, json& l) { l.erase ("kernel_sizes"); l["kernel_size"] = 6; }, false },
        { "no bottleneck", [] (json&, json& l) { l.erase ("bottleneck"); }, false },
        { "activations as strings", [] (json&, json& l) { l["activation"] = std::vector<std::string> (23, "LeakyReLU"); }, false },
        { "gated", [] (json&, json& l) { l.erase ("gating_mode"); l["gated"] = true; }, false },
        { "FiLM true", [] (json&, json& l) { l["conv_post_film"] = true; }, false },
        { "second layer array", [] (json& c, json& l) { c["layers"].push_back (l); }, false },
        { "post-stack head", [] (json& c, json&) {
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } }; }, false },
        { "slimmable", [] (json&, json& l) { l["slimmable"] = { { "method", "" } }; }, false },
        { "four channels", [] (json&, json& l) { l["channels"] = 4; l["bottleneck"] = 4; }, false },
        { "float kernel size", [] (json&, json& l) { l["kernel_sizes"][3] = 6.0; }, false },
        // The general WaveNet reads these differently or refuses them, so the fast path must
        // leave them to it: a FiLM given as {} is active there; the others fail there.
        { "FiLM {}", [] (json&, json& l) { l["input_mixin_pre_film"] = json::object(); }, false },
        { "FiLM null", [] (json&, json& l) { l["layer1x1_post_film"] = nullptr; }, false },
        { "layer1x1 without groups", [] (json&, json& l) { l["layer1x1"] = { { "active", true } }; }, false },
        { "inactive head1x1 without members", [] (json&, json& l) { l["head1x1"] = { { "active", false } }; }, false },
        { "kernel_size beside kernel_sizes", [] (json&, json& l) { l["kernel_size"] = 6; }, false },
        { "gating_mode null", [] (json&, json& l) { l["gating_mode"] = nullptr; }, false },
    };

    for (int channels : { 3, 8 })
        for (const auto& c : cases)
        {
            // A fresh document per case, because each change edits it in place.
            json config = a2_config (channels);
            c.change (config, config["layers"][0]);
            int found = 0;
            // found must report the channel count when the document is accepted and stay 0 when it
            // is refused.
            EXPECT_EQ (a2::matches_a2_shape (config, &found), c.takes_fast_path) << c.name;
            EXPECT_EQ (found, c.takes_fast_path ? channels : 0) << c.name;

            // Starts false so that a document the general parser throws on counts as not taking
            // the fast path.
            bool fast = false;
            try
            {
                fast = takes_a2 (config);
            }
            catch (const std::exception&) // the general parser's refusal
            {
            }
            // The chooser must agree with matches_a2_shape on every case.
            EXPECT_EQ (fast, c.takes_fast_path) << c.name;
        }
}

TEST (WaveNetA2, RefusalsOfTheConfigurationAndShapeTypeErrors)
{
    json other = a2_config (3);
    other["layers"][0]["channels"] = 4;
    // The inner handler checks the text, then rethrows so that EXPECT_THROW still sees the
    // runtime_error.
    EXPECT_THROW (
        {
            try
            {
                a2::create_a2_fast_config (other);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
                throw;
            }
        },
        std::runtime_error);

    // Built directly, bypassing the shape test. Create must report the channel count rather than
    // anything about the 100-weight stream.
    a2::A2FastConfig four (4);
    try
    {
        four.Create (random_weights (100, 1), 48000.0);
        ADD_FAILURE() << "four channels built a model";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastConfig: unsupported channel count 4");
    }

    // A key read with a default whose value has another JSON type: the library's error,
    // and no fallback to the general model.
    json text = a2_config (8);
    // A string is placed where a number is read with a default. json::type_error must propagate
    // unchanged from the shape test and from create_dsp.
    text["layers"][0]["input_size"] = "1";
    EXPECT_THROW (a2::matches_a2_shape (text, nullptr), json::type_error);
    // 12146 is the 8-channel weight count, so only the input_size type can fail here.
    EXPECT_THROW (nam::create_dsp (wavenet_document (text, random_weights (12146, 1))), json::type_error);
}

TEST (WaveNetA2, WeightStreamMustHoldExactlyTheModelsWeights)
{
    for (int channels : { 3, 8 })
    {
        // All three builds use seed 2, so only the stream length differs between them.
        const int count = weight_count (channels);
        EXPECT_NO_THROW (nam::create_dsp (wavenet_document (a2_config (channels), random_weights (count, 2))));
        try
        {
            nam::create_dsp (wavenet_document (a2_config (channels), random_weights (count - 1, 2)));
            ADD_FAILURE() << channels << " channels built with a weight short";
        }
        catch (const std::runtime_error& e)
        {
            // One weight short fails while the stream is being read.
            EXPECT_STREQ (e.what(), "A2FastModel: weight stream exhausted");
        }
        try
        {
            nam::create_dsp (wavenet_document (a2_config (channels), random_weights (count + 1, 2)));
            ADD_FAILURE() << channels << " channels built with a weight over";
        }
        catch (const std::runtime_error& e)
        {
            // One float over leaves exactly four bytes unread.
            EXPECT_STREQ (e.what(), "A2FastModel: weight stream has 4 trailing bytes");
        }
    }
}

//==============================================================================
struct Build
{
    // Channel count of the model under test, 3 or 8.
    int channels;
    // Widest kernel set the dispatcher may use for this run.
    nam::kernels::KernelSet kernels;
};

class WaveNetA2Equivalence : public ::testing::TestWithParam<Build>
{
protected:
    void SetUp() override
    {
        // Compares KernelSet values by order, so wider sets must compare greater. A set that this
        // processor or build cannot run is skipped, not failed.
        if (GetParam().kernels > nam::kernels::widest_available())
            GTEST_SKIP() << "this processor or build does not run these kernels";
        // Caps kernel dispatch at the requested set so that models built in this test use it.
        nam::kernels::set_widest_allowed (GetParam().kernels);
    }
    // Lifts the cap back to avx512, the widest set instantiated here, so that later tests are not
    // held to this build's set.
    void TearDown() override { nam::kernels::set_widest_allowed (nam::kernels::KernelSet::avx512); }
};

// The two models add the same products in different orders, through 23 residual layers;
// the differences seen stay near 2e-7 (the outputs peak between 0.1 and 0.5). 2e-6 leaves
// ten times that and still catches a wrong tap, weight or slope, which moves the output by
// orders of magnitude more.
constexpr float kRelativeTolerance = 2e-6f;

TEST_P (WaveNetA2Equivalence, GivesTheGeneralWaveNetsSamples)
{
    const int channels = GetParam().channels;
    const json config = a2_config (channels);
    const auto weights = random_weights (weight_count (channels), 11);

    // The same document and weights go to create_dsp and to general_wavenet, so any sample
    // difference comes from the models, not from their inputs.
    auto fast = nam::create_dsp (wavenet_document (config, weights), true);
    auto general = general_wavenet (config, weights);
    // Without this check the comparison could pit the general model against itself.
    ASSERT_TRUE (takes_a2 (config));
    // Both models must report the same prewarm length.
    EXPECT_EQ (fast->PrewarmSampleCount(), 6347);
    EXPECT_EQ (general->PrewarmSampleCount(), 6347);

    const Signal input = mono (test_signal (9000, 5));
    for (int round = 0; round < 3; ++round)
    {
        // Round 0 runs the silent prewarm; later Resets restore its state without audio.
        const int max_block = round == 2 ? 1 : 512;
        fast->Reset (48000.0, max_block);
        general->Reset (48000.0, max_block);
        // Different seeds split the input into different random block sizes for each model, so
        // agreement cannot rest on both using the same splits.
        const auto expected = run_random_blocks (*general, input, max_block, 40u + static_cast<unsigned> (round));
        const auto actual = run_random_blocks (*fast, input, max_block, 90u + static_cast<unsigned> (round));
        // A near-silent reference would let the tolerance check pass trivially.
        ASSERT_GT (peak (expected), 1e-2f);
        // The bound is absolute below a peak of 1 and scales above it: for a peak of 0.4 it is
        // 2e-6, for a peak of 3 it is 6e-6.
        EXPECT_LE (max_difference (actual, expected), kRelativeTolerance * std::max (1.0f, peak (expected))) << "round " << round;
    }
}

TEST_P (WaveNetA2Equivalence, PrewarmRestoresTheSteadyStateAndProcessAllocatesNothing)
{
    const int channels = GetParam().channels;
    auto model = nam::create_dsp (wavenet_document (a2_config (channels), random_weights (weight_count (channels), 3)), true);
    model->Reset (48000.0, 64);
    // 64 zeros processed from the state right after Reset.
    const auto first = run_fixed_blocks (*model, mono (std::vector<float> (64)), 64);
    model->Prewarm();
    // Prewarm must put the state back, so the same 64 zeros give bit-identical output.
    const auto second = run_fixed_blocks (*model, mono (std::vector<float> (64)), 64);
    EXPECT_EQ (first, second);

    const Signal input = mono (test_signal (64));
    // Prefilled with 123 so that any write during the zero-frame call shows up.
    Signal output = mono (std::vector<float> (64, 123.0f));
    // Process takes non-const channel pointers; the input is only read.
    float* in = const_cast<float*> (input[0].data());
    float* out = output[0].data();
    // Counting begins here, after Reset and Prewarm, so only the Process calls are measured.
    vantor::test::AllocationCounter counter;
    model->Process (&in, &out, 0);
    EXPECT_EQ (output[0][0], 123.0f); // 0 frames write nothing
    // Every block is at most the 64 frames given to Reset, so no buffer growth is needed and none
    // may allocate.
    for (int n : { 64, 1, 17, 63 })
        model->Process (&in, &out, n);
    EXPECT_EQ (counter.count(), 0u);
}

TEST_P (WaveNetA2Equivalence, LongerBlockGrowsTheBuffersAndClearsTheHistory)
{
    const int channels = GetParam().channels;
    const auto doc = wavenet_document (a2_config (channels), random_weights (weight_count (channels), 4));
    const Signal input = mono (test_signal (300, 9));

    auto grown = nam::create_dsp (doc, false);
    grown->Reset (48000.0, 64);
    // Fills the history with 64-frame blocks before a larger block arrives.
    run_fixed_blocks (*grown, input, 64); // history the growth must clear
    // 300-frame blocks exceed the 64 set by Reset, so the model must grow its buffers to 300, as
    // the next line checks.
    const auto after_growth = run_fixed_blocks (*grown, input, 300);
    EXPECT_EQ (grown->GetMaxBufferSize(), 300);

    auto fresh = nam::create_dsp (doc, false);
    fresh->Reset (48000.0, 300);
    // Bit equality with a model reset at 300 from the start shows that the growth also cleared the
    // earlier history.
    EXPECT_EQ (after_growth, run_fixed_blocks (*fresh, input, 300));
}

// Six builds: both channel counts under each kernel set. The fixture skips any set this machine
// cannot run.
INSTANTIATE_TEST_SUITE_P (Builds, WaveNetA2Equivalence,
                          ::testing::Values (Build { 3, nam::kernels::KernelSet::portable }, Build { 3, nam::kernels::KernelSet::avx2 },
                                             Build { 3, nam::kernels::KernelSet::avx512 }, Build { 8, nam::kernels::KernelSet::portable },
                                             Build { 8, nam::kernels::KernelSet::avx2 }, Build { 8, nam::kernels::KernelSet::avx512 }),
                          [] (const auto& info) {
                              // Produces test names such as "3ch_" followed by the kernel set's
                              // name.
                              return std::to_string (info.param.channels) + "ch_" + name_of (info.param.kernels);
                          });
} // namespace
