// The WaveNet model: shapes refused when built, the weight count, the output scale, the
// prewarm count and the prewarm snapshot, and the gating arithmetic.

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_gating.h"
#include "nam/wavenet_model.h"
#include "test_architecture.h"
#include "test_wavenet_util.h"

namespace
{
using nlohmann::json;
using namespace vantor::test::wavenet;

// Writes one array in the compact form: a single kernel_size for both dilations 1 and 2, and a
// head_size. extra is a JSON merge patch, so a case can override these keys or add others.
json layer (int input_size, int condition_size, int channels, int head_size, const char* extra = "{}")
{
    json a = { { "input_size", input_size }, { "condition_size", condition_size }, { "channels", channels },
               { "head_size", head_size }, { "head_bias", true }, { "kernel_size", 2 }, { "dilations", { 1, 2 } },
               { "activation", "Tanh" } };
    a.merge_patch (json::parse (extra));
    return a;
}

json document (json config, std::vector<float> weights)
{
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", std::move (config) }, { "weights", std::move (weights) } };
}

// Builds with the given number of weights, each 0.1, and returns the exception text, or "(built)"
// when construction succeeds.
std::string build_error (const json& config, std::size_t weights)
{
    try
    {
        (void) nam::create_dsp (document (config, std::vector<float> (weights, 0.1f)));
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(built)";
}

// The weight count a configuration needs, as the model reports it when given too many.
std::size_t weight_count (const json& config)
{
    const std::string text = build_error (config, 1 << 13); // more than any model here needs
    const std::string prefix = "Weight mismatch: assigned ";
    // rfind at position 0 tests only the prefix. Any other message, such as a shape fault, throws
    // with that message so the caller's test fails loudly.
    if (text.rfind (prefix, 0) != 0)
        throw std::runtime_error ("no weight count: " + text);
    // stoul stops at the space after the number, so "assigned N weights, but ..." gives N.
    return std::stoul (text.substr (prefix.size()));
}

std::vector<float> random_weights (std::size_t count, unsigned seed = 3)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, 0.4f);
    std::vector<float> w (count);
    for (auto& v : w)
        v = normal (random);
    return w;
}

// Uses exactly weight_count's number of weights, so any failure here is not a count mismatch.
std::unique_ptr<nam::DSP> build (const json& config, unsigned seed = 3)
{
    return nam::create_dsp (document (config, random_weights (weight_count (config), seed)), false);
}

// The first mono array is four channels wide with a head of 2 rows. The second takes those 4
// inputs into 2 channels, matching that head, and ends in a head of 1 row.
json two_arrays() { return { { "layers", { layer (1, 1, 4, 2), layer (4, 1, 2, 1) } }, { "head_scale", 0.3 } }; }

TEST (WaveNetModel, ShapesThatDoNotFitAreRefusedWhenBuilt)
{
    struct Case
    {
        const char* name;
        json config;
        const char* message;
    };
    const json head1x1_of_3 = json::parse (R"({"head1x1": {"active": true, "out_channels": 3, "groups": 1}})");
    // Each case is built with 100 weights; its fault must be reported before the count, and the
    // message is matched as a substring.
    const Case cases[] = {
        { "first input_size", { { "layers", { layer (2, 1, 4, 1) } }, { "head_scale", 1 } },
          "WaveNet: input_size of layer 0 (2) doesn't match the model's input channels (1)" },
        { "later input_size", { { "layers", { layer (1, 1, 4, 2), layer (3, 1, 2, 1) } }, { "head_scale", 1 } },
          "WaveNet: input_size of layer 1 (3) doesn't match channels of preceding layer (4)" },
        { "condition_size", { { "layers", { layer (1, 2, 4, 1) } }, { "head_scale", 1 } },
          "WaveNet: condition_size of layer 0 (2) doesn't match the model's input channels (1)" },
        { "accumulator rows", { { "layers", { layer (1, 1, 4, 2), layer (4, 1, 2, 1, head1x1_of_3.dump().c_str()) } }, { "head_scale", 1 } },
          "WaveNet: head accumulator of layer 1 (3 rows) doesn't match head_size of preceding layer (2)" },
        { "channels after a head", { { "layers", { layer (1, 1, 4, 2), layer (4, 1, 3, 1) } }, { "head_scale", 1 } },
          "channels of layer 1 (3) doesn't match head_size of preceding layer (2!\n" },
        { "bottleneck without 1x1", { { "layers", { layer (1, 1, 3, 1, R"({"bottleneck": 2, "layer1x1": {"active": false, "groups": 1}})") } }, { "head_scale", 1 } },
          "When layer1x1.active is false, bottleneck (2) must equal channels (3)" },
        { "head FiLM without head 1x1", { { "layers", { layer (1, 1, 2, 1, R"({"head1x1_post_film": {}})") } }, { "head_scale", 1 } },
          "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        { "groups", { { "layers", { layer (1, 1, 3, 1, R"({"groups_input": 2})") } }, { "head_scale", 1 } },
          "in_channels (3) must be divisible by numGroups (2)" },
        { "post head kernel", { { "layers", { layer (1, 1, 2, 1) } }, { "head_scale", 1 },
                                { "head", { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1, 0 } }, { "activation", "Tanh" } } } },
          "WaveNet Head: kernel_sizes entries must be >= 1" },
        // Wide grouped layers allocate dense matrices for few weights; the whole model is
        // weighed before anything is allocated.
        { "memory", { { "layers", { layer (1, 1, 1024, 1, R"({"groups_input": 1024, "gating_mode": "gated", "kernel_size": 64, "dilations": [1, 1, 1]})") } },
                      { "head_scale", 1 } },
          "WaveNet: model needs " },
        // The cost of a frame, and of the whole prewarm, is bounded too: either could keep
        // the loading thread busy for hours with a file of a few megabytes.
        { "cost per sample", { { "layers", { layer (1, 1, 1024, 1, R"({"groups_input": 1024, "gating_mode": "gated", "layer1x1": {"active": true, "groups": 1024}, "dilations": [1, 1, 1]})") } },
                               { "head_scale", 1 } },
          " multiply-adds per sample exceeds the limit of 1048576" },
        { "cost of the prewarm", { { "layers", { layer (1, 1, 512, 1, R"({"groups_input": 512, "dilations": [1, 1, 1]})"),
                                                 layer (512, 1, 1, 1, R"({"dilations": [65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536]})") } },
                                   { "head_scale", 1 } },
          " multiply-adds each exceeds the limit of 8589934592" },
    };
    for (const auto& c : cases)
        EXPECT_NE (build_error (c.config, 100).find (c.message), std::string::npos) << c.name << ": " << build_error (c.config, 100);
}

TEST (WaveNetModel, ConditionModelShapes)
{
    // Makes the test gain architecture known to create_dsp before its document is built.
    vantor::test::register_test_architectures();
    auto stereo_condition = vantor::test::test_gain_document();
    stereo_condition["config"] = { { "channels", 2 } };

    json config = { { "layers", { layer (1, 1, 2, 1) } }, { "head_scale", 1 }, { "condition_dsp", stereo_condition } };
    // A stereo condition model cannot feed a mono WaveNet.
    EXPECT_EQ (build_error (config, 100), "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n");

    config["in_channels"] = 2;
    config["layers"][0]["input_size"] = 2;
    // With stereo input fixed, a condition_size of 3 now mismatches the condition model's two
    // output rows.
    config["layers"][0]["condition_size"] = 3;
    EXPECT_EQ (build_error (config, 100), "condition_size of layer 0 (3) doesn't match output channels of condition DSP (2!\n");
}

TEST (WaveNetModel, WeightCount)
{
    const auto config = two_arrays();
    // The count is read from the model's own "too many" message, then checked in both directions
    // by one weight.
    const std::size_t m = weight_count (config);
    EXPECT_EQ (build_error (config, m), "(built)");
    EXPECT_EQ (build_error (config, m - 1), "Weight mismatch: provided " + std::to_string (m - 1) + " weights, but the model expects more.");
    EXPECT_EQ (build_error (config, m + 1),
               "Weight mismatch: assigned " + std::to_string (m) + " weights, but " + std::to_string (m + 1) + " were provided.");
}

TEST (WaveNetModel, TheLastWeightScalesTheOutput)
{
    for (const char* head : { "null", R"({"channels": 3, "out_channels": 1, "kernel_sizes": [1], "activation": "ReLU"})" })
    {
        auto config = two_arrays();
        config["head"] = json::parse (head);
        config["head_scale"] = 123.0; // replaced by the last weight
        auto weights = random_weights (weight_count (config));
        weights.back() = 0.25f;
        auto once = nam::create_dsp (document (config, weights), false);
        weights.back() = 0.5f;
        auto twice = nam::create_dsp (document (config, weights), false);
        once->Reset (48000.0, 64);
        twice->Reset (48000.0, 64);

        const auto x = mono (test_signal (200));
        const auto y1 = run_fixed_blocks (*once, x, 64);
        const auto y2 = run_fixed_blocks (*twice, x, 64);
        // Without a post-stack head the output is linear in the scale, so 0.5 gives exactly twice
        // what 0.25 gives, within the few ulps ASSERT_FLOAT_EQ allows.
        if (std::string (head) == "null")
            for (std::size_t i = 0; i < y1[0].size(); ++i)
                ASSERT_FLOAT_EQ (y2[0][i], 2.0f * y1[0][i]) << i;
        else // the scale is applied before the head's activation and convolutions
            EXPECT_GT (max_difference (y1, y2), 1e-3f);
    }
}

TEST (WaveNetModel, OutputChannels)
{
    // With no post-stack head, the outputs are the last array's head rows.
    EXPECT_EQ (build (two_arrays())->NumOutputChannels(), 1);
    auto wide = two_arrays();
    wide["layers"][1]["head_size"] = 3;
    EXPECT_EQ (build (wide)->NumOutputChannels(), 3);
    // A post-stack head sets the output count from its own out_channels instead.
    wide["head"] = { { "channels", 4 }, { "out_channels", 2 }, { "kernel_sizes", { 2 } }, { "activation", "Tanh" } };
    EXPECT_EQ (build (wide)->NumOutputChannels(), 2);
}

TEST (WaveNetModel, PrewarmSampleCount)
{
    vantor::test::register_test_architectures();
    // Kernels [3, 3] and dilations [1, 2]: 1 + 2 + 4.
    json config = { { "layers", { layer (1, 1, 2, 1, R"({"kernel_size": 3})") } }, { "head_scale", 1 } };
    EXPECT_EQ (build (config)->PrewarmSampleCount(), 7);

    auto condition = vantor::test::test_gain_document();
    condition["config"] = { { "prewarm_samples", 100 } };
    config["condition_dsp"] = condition;
    // 106 is the condition model's 100 plus 6, one fewer than the 7 the WaveNet alone counts.
    EXPECT_EQ (build (config)->PrewarmSampleCount(), 106);

    // A head kernel of 3 at dilation 2 adds 4; a post-stack head of kernels [2, 3] adds 3.
    config.erase ("condition_dsp");
    config["layers"][0]["head"] = { { "out_channels", 1 }, { "kernel_size", 3 }, { "bias", true }, { "head_dilation", 2 } };
    config["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 3 } }, { "activation", "Tanh" } };
    EXPECT_EQ (build (config)->PrewarmSampleCount(), 7 + 4 + 3);
}

// Counts the blocks that reach Process, the prewarm's silence included.
class CountingWaveNet : public nam::wavenet::WaveNet
{
public:
    using WaveNet::WaveNet;
    // Counts every call before forwarding, so the count includes blocks Reset runs internally.
    void Process (float** input, float** output, int num_frames) override
    {
        ++blocks;
        WaveNet::Process (input, output, num_frames);
    }
    int blocks = 0;
};

// Builds the WaveNet directly from the parsed configuration, bypassing create_dsp, so the Process
// override is the one called.
std::unique_ptr<CountingWaveNet> counting_model (const json& config, std::unique_ptr<nam::DSP> condition = nullptr)
{
    auto parsed = nam::wavenet::parse_wavenet_config (config, -1.0);
    return std::make_unique<CountingWaveNet> (parsed.in_channels, parsed.layer_array_params, parsed.head_scale, parsed.with_head,
                                              parsed.head_config, random_weights (weight_count (config)), std::move (condition), -1.0);
}

TEST (WaveNetModel, PrewarmIsTheSilenceItCounts)
{
    const auto config = two_arrays();
    const auto x = mono (test_signal (300));

    // By hand: the whole blocks of silence that cover the prewarm count, then the signal.
    auto by_hand = build (config);
    by_hand->Reset (48000.0, 16);
    // The prewarm count rounded up to whole blocks of 16.
    const int blocks = (by_hand->PrewarmSampleCount() + 15) / 16;
    (void) run_fixed_blocks (*by_hand, mono (std::vector<float> (static_cast<std::size_t> (blocks * 16), 0.0f)), 16);
    const auto expected = run_fixed_blocks (*by_hand, x, 16);

    auto model = counting_model (config);
    model->SetPrewarmOnReset (true);
    model->Reset (48000.0, 16);
    // The first Reset must run exactly those blocks of silence and then give the by-hand output.
    EXPECT_EQ (model->blocks, blocks);
    EXPECT_LE (max_difference (run_fixed_blocks (*model, x, 16), expected), 1e-6f);

    // Every later prewarm puts the histories back from the snapshot and runs no audio, even
    // with another block size.
    for (int block : { 16, 7 })
    {
        model->blocks = 0;
        model->Reset (48000.0, block);
        EXPECT_EQ (model->blocks, 0) << block;
        EXPECT_LE (max_difference (run_fixed_blocks (*model, x, block), expected), 1e-6f) << block;
    }
}

// A condition model has state of its own, so here each Reset runs the silence again instead of
// restoring a snapshot.
TEST (WaveNetModel, WithAConditionModelEveryPrewarmRunsTheSilence)
{
    vantor::test::register_test_architectures();
    auto condition = nam::create_dsp (vantor::test::test_gain_document (0.7f));
    auto* gain = dynamic_cast<vantor::test::TestGainModel*> (condition.get());
    ASSERT_NE (gain, nullptr);

    auto model = counting_model (two_arrays(), std::move (condition));
    model->SetPrewarmOnReset (true);
    for (int reset = 1; reset <= 2; ++reset)
    {
        model->blocks = 0;
        const int before = gain->process_calls;
        model->Reset (48000.0, 32);
        // Each Reset runs the prewarm rounded up to blocks of 32 frames.
        EXPECT_EQ (model->blocks, (model->PrewarmSampleCount() + 31) / 32) << reset;
        // The condition model is called once per block the WaveNet runs.
        EXPECT_EQ (gain->process_calls - before, model->blocks) << reset;
    }
}

TEST (WaveNetModel, ProcessBeforeSizingIsSilence)
{
    auto model = build (two_arrays());
    // The output starts at 9 so that written zeros can be told apart.
    std::vector<float> in (8, 0.5f), out (8, 9.0f);
    float* i = in.data();
    float* o = out.data();
    model->Process (&i, &o, 8);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
}

TEST (WaveNetGating, GatedAndBlendedArithmetic)
{
    using nam::activations::ActivationType;
    using nam::activations::make_activation_config;
    const auto tanh = nam::activations::get_activation (make_activation_config (ActivationType::Tanh));
    const auto sigmoid = nam::activations::get_activation (make_activation_config (ActivationType::Sigmoid));
    const auto hardtanh = nam::activations::get_activation (make_activation_config (ActivationType::Hardtanh));

    // One frame (1, -1, 0, 0): tanh of the top half times sigmoid(0) = 0.5.
    Eigen::MatrixXf z (4, 1);
    z << 1.0f, -1.0f, 0.0f, 0.0f;
    // The gate's width is 2: the top two rows are activated and multiplied by the sigmoid of the
    // bottom two.
    nam::wavenet::GatingActivation gated (tanh, sigmoid, 2);
    gated.SetMaxBufferSize (1);
    gated.Apply (z, z.topRows (2), 1);
    EXPECT_FLOAT_EQ (z (0, 0), std::tanh (1.0f) * 0.5f);
    EXPECT_FLOAT_EQ (z (1, 0), std::tanh (-1.0f) * 0.5f);

    // A gate of 0 passes the top half as it is; a gate of 1 gives its activation.
    Eigen::MatrixXf w (4, 2);
    // The bottom rows are the blend: column 0 has 0 and keeps 3 and -2; column 1 has 1 and gives
    // tanh of them.
    w << 3.0f, 3.0f, -2.0f, -2.0f, //
        0.0f, 1.0f, 0.0f, 1.0f;
    nam::wavenet::BlendingActivation blended (tanh, hardtanh, 2);
    blended.SetMaxBufferSize (2);
    blended.Apply (w, w.topRows (2), 2);
    EXPECT_FLOAT_EQ (w (0, 0), 3.0f);
    EXPECT_FLOAT_EQ (w (1, 0), -2.0f);
    EXPECT_FLOAT_EQ (w (0, 1), std::tanh (3.0f));
    EXPECT_FLOAT_EQ (w (1, 1), std::tanh (-2.0f));

    // A width of 0 is refused when the gate is built.
    EXPECT_THROW (nam::wavenet::GatingActivation (tanh, sigmoid, 0), std::invalid_argument);
}
} // namespace
