// The WaveNet with frames across the lanes: which configurations take it, and that it gives
// the general WaveNet's samples (a table of shapes, the reference fixtures it takes and the
// real captures) in every kernel build the processor runs, for any blocking, across Reset
// and the restored prewarm; state copies, errors and allocation-free processing.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/block_product.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_chooser.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_footprint.h"
#include "nam/wavenet_lanes.h"
#include "nam/wavenet_model.h"
#include "test_wavenet_util.h"

namespace
{
using nlohmann::json;
using namespace vantor::test::wavenet;
using nam::kernels::KernelSet;

//==============================================================================
// Documents

struct ArrayShape
{
    // The defaults describe a mono array of two layers, each four channels wide with a kernel of
    // 3, at dilations 1 and 2. They feed a biased one-row head with a layer 1x1 and no head 1x1.
    int input_size = 1;
    int condition_size = 1;
    int channels = 4;
    int bottleneck = 4;
    int head_size = 1;
    std::vector<int> kernel_sizes { 3, 3 };
    std::vector<int> dilations { 1, 2 };
    json activation = "Tanh";
    bool layer1x1 = true;
    int head1x1 = 0; // output rows of an active head 1x1, 0 for none
    int head_kernel_size = 1;
    int head_dilation = 1;
    bool head_bias = true;
};

// Writes one array in the field names the configuration parser reads, with one kernel size and one
// dilation per layer. The layer 1x1 is always ungrouped. The head block carries the head's rows,
// kernel, dilation and bias.
json array_json (const ArrayShape& a)
{
    json layer = { { "input_size", a.input_size },
                   { "condition_size", a.condition_size },
                   { "channels", a.channels },
                   { "bottleneck", a.bottleneck },
                   { "kernel_sizes", a.kernel_sizes },
                   { "dilations", a.dilations },
                   { "activation", a.activation },
                   { "layer1x1", { { "active", a.layer1x1 }, { "groups", 1 } } },
                   { "head", { { "out_channels", a.head_size }, { "kernel_size", a.head_kernel_size },
                               { "bias", a.head_bias }, { "head_dilation", a.head_dilation } } } };
    // The head1x1 key is written only when rows are asked for, so a shape with 0 has no head1x1
    // entry at all rather than an inactive one.
    if (a.head1x1 > 0)
        layer["head1x1"] = { { "active", true }, { "out_channels", a.head1x1 }, { "groups", 1 } };
    return layer;
}

// Wraps the arrays into a whole configuration with no post-stack head and a head_scale of 0.7; a
// caller changes in_channels only for multi-channel input.
json config_of (const std::vector<ArrayShape>& arrays, int in_channels = 1)
{
    json layers = json::array();
    for (const auto& a : arrays)
        layers.push_back (array_json (a));
    return { { "layers", layers }, { "head", nullptr }, { "head_scale", 0.7 }, { "in_channels", in_channels } };
}

// Counts the weights through the same parse and Footprint the model is built from, so the vector
// fits the configuration exactly before extra is added. A fixed seed gives the same weights on
// every run.
std::vector<float> random_weights (const json& config, unsigned seed, int extra = 0)
{
    const auto parsed = nam::wavenet::parse_wavenet_config (config, -1.0);
    const nam::wavenet::Footprint footprint (parsed.layer_array_params, std::nullopt, parsed.in_channels, 0);
    std::mt19937 random (seed);
    std::normal_distribution<float> weight (0.0f, 0.3f);
    // A negative extra shortens the vector: -1 gives one weight too few, which the error cases
    // use.
    std::vector<float> weights (static_cast<std::size_t> (footprint.weights + extra));
    for (auto& w : weights)
        w = weight (random);
    return weights;
}

// A configuration goes to the lanes exactly when the chooser hands back a LanesConfig; any other
// configuration type gives false.
bool takes_lanes (const json& config, double expected_sample_rate = -1.0)
{
    auto parsed = nam::wavenet::create_wavenet_config (config, expected_sample_rate);
    return dynamic_cast<nam::wavenet::lanes::LanesConfig*> (parsed.get()) != nullptr;
}

// Two arrays of ten layers whose dilations double from 1 to 512, each with ten kernels of 3. The
// first is sixteen channels wide and sums into an unbiased head of eight rows. The second takes
// those sixteen inputs into eight channels and a biased one-row head.
std::vector<ArrayShape> standard_16_8()
{
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    ArrayShape first;
    first.channels = first.bottleneck = 16;
    first.head_size = 8;
    first.kernel_sizes.assign (10, 3);
    first.dilations = dilations;
    first.head_bias = false;
    // The second array starts as a copy, so it keeps the ten kernels and dilations and changes
    // only its widths and head.
    ArrayShape second = first;
    second.input_size = 16;
    second.channels = second.bottleneck = 8;
    second.head_size = 1;
    second.head_bias = true;
    return { first, second };
}

//==============================================================================
TEST (WaveNetLanes, ChooserSendsThePlainConfigurationsHere)
{
    // change edits the standard 16/8 configuration in place; lanes is whether the chooser must
    // then pick the lanes.
    struct Case
    {
        const char* name;
        std::function<void (json& config)> change;
        bool lanes;
    };
    // The first three cases keep a shape the lanes serve; each later case adds one feature and
    // must fall back to the general WaveNet.
    const Case cases[] = {
        { "standard 16/8", [] (json&) {}, true },
        { "head 1x1", [] (json& c) {
              c["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };
              c["layers"][0]["head_size"] = 8; }, true },
        { "every simple activation", [] (json& c) {
              // The second array has ten layers, so this list gives each layer its own activation,
              // every simple kind among them.
              c["layers"][1]["activation"] = json::array ({ "ReLU", { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } },
                                                            "Hardtanh", "Fasttanh", "Tanh", "Tanh", "Tanh", "Tanh", "Tanh", "Tanh" }); }, true },
        { "gated", [] (json& c) { c["layers"][0]["gating_mode"] = "gated"; c["layers"][0]["secondary_activation"] = "Sigmoid"; }, false },
        { "Sigmoid", [] (json& c) { c["layers"][1]["activation"] = "Sigmoid"; }, false },
        { "FiLM", [] (json& c) { c["layers"][1]["conv_post_film"] = { { "active", true } }; }, false },
        { "grouped input", [] (json& c) { c["layers"][0]["groups_input"] = 2; }, false },
        { "grouped 1x1", [] (json& c) { c["layers"][0]["layer1x1"]["groups"] = 2; }, false },
        { "post-stack head", [] (json& c) {
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } }; }, false },
        { "condition model", [] (json& c) {
              // The condition model is itself a whole WaveNet document, built from one default
              // array and its own weights.
              json inner = config_of ({ ArrayShape {} });
              c["condition_dsp"] = wavenet_document (inner, random_weights (inner, 1)); }, false },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh standard configuration, so one case's change never leaks
        // into the next.
        json config = config_of (standard_16_8());
        c.change (config);
        EXPECT_EQ (takes_lanes (config), c.lanes) << c.name;
    }
}

TEST (WaveNetLanes, RefusesWhatTheGeneralWaveNetRefusesWithItsWords)
{
    // Returns the exception's text, or "no error" when f returns, so both models' outcomes,
    // success included, compare as plain strings.
    const auto message_of = [] (const std::function<void()>& f) -> std::string {
        try
        {
            f();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "no error";
    };
    // Files of the shape the lanes serve with one fault each, or two where the order of the
    // checks decides which is reported. extra: weights beyond what the unchanged
    // configuration takes; none: a handful, for faults found before the weights are counted.
    struct Case
    {
        const char* name;
        std::function<void (json& config)> change;
        std::optional<int> extra;
        const char* expected;
    };
    // An extra of -1 or 1 moves the count off by one from the unchanged configuration. An extra of
    // 0 gives exactly that count, which no longer fits the changed shape, so the shape fault must
    // be the one reported first.
    const Case cases[] = {
        { "one weight short", [] (json&) {}, -1, "Weight mismatch: provided" },
        { "one weight too many", [] (json&) {}, 1, "Weight mismatch: assigned" },
        { "channels unlike the previous head, weights for the old channels",
          [] (json& c) { c["layers"][1]["channels"] = 7; }, 0, "channels of layer 1 (7)" },
        { "input unlike the previous channels", [] (json& c) { c["layers"][1]["input_size"] = 15; }, 0,
          "input_size of layer 1 (15)" },
        { "input unlike the model's", [] (json& c) { c["layers"][0]["input_size"] = 2; }, 0, "input_size of layer 0 (2)" },
        { "condition unlike the input", [] (json& c) { c["layers"][1]["condition_size"] = 2; }, 0,
          "condition_size of layer 1 (2)" },
        { "head accumulator unlike the previous head",
          [] (json& c) { c["layers"][1]["head1x1"] = { { "active", true }, { "out_channels", 5 }, { "groups", 1 } }; }, 0,
          "head accumulator of layer 1 (5 rows)" },
        { "more output channels than a model has, weights short",
          [] (json& c) { c["layers"][1]["head"]["out_channels"] = 65; }, -1, "Channel counts must be at most" },
        { "history beyond the memory limit", [] (json& c) {
              // Each layer reaches (256 - 1) * 65536 = 16,711,680 frames back, about 167 million
              // over the ten layers, before any weight is counted.
              c["layers"][0]["kernel_sizes"] = std::vector<int> (10, 256);
              c["layers"][0]["dilations"] = std::vector<int> (10, 1 << 16); }, std::nullopt, "WaveNet: model needs" },
        { "prewarm beyond the limit", [] (json& c) {
              // One channel keeps the memory under its limit, as the expected message shows.
              // Kernels of 8 at dilation 65536 still reach 7 * 65536 = 458,752 frames per layer,
              // about 4.6 million over ten layers, for the prewarm to run.
              c["layers"][0]["channels"] = c["layers"][0]["bottleneck"] = 1;
              c["layers"][0]["kernel_sizes"] = std::vector<int> (10, 8);
              c["layers"][0]["dilations"] = std::vector<int> (10, 1 << 16); }, std::nullopt, "Model prewarm of" },
        { "work beyond the limit, before a later array's mismatch", [] (json& c) {
              // 1024 channels also break the second array's input_size of 16, but the work check
              // must fire first.
              c["layers"][0]["channels"] = c["layers"][0]["bottleneck"] = 1024; }, std::nullopt, "Model work of" },
    };
    for (const auto& c : cases)
    {
        json config = config_of (standard_16_8());
        // Weights are counted from the unchanged configuration before change runs. Cases without
        // extra get ten weights of 0.1, since their fault is found before any count.
        const auto weights = c.extra ? random_weights (config, 2, *c.extra) : std::vector<float> (10, 0.1f);
        c.change (config);
        // Each faulty configuration must still reach the lanes, or the comparison below would test
        // the general WaveNet against itself.
        ASSERT_TRUE (takes_lanes (config)) << c.name;
        const std::string lanes = message_of ([&] { nam::create_dsp (wavenet_document (config, weights)); });
        // The lanes must refuse with the general WaveNet's exact words, not just fail.
        EXPECT_EQ (lanes, message_of ([&] { general_wavenet (config, weights); })) << c.name;
        EXPECT_NE (lanes.find (c.expected), std::string::npos) << c.name << ": " << lanes;
    }

    // Reset refuses a negative block size and one of 2^30 frames with runtime_error.
    json config = config_of (standard_16_8());
    auto model = nam::create_dsp (wavenet_document (config, random_weights (config, 4)), false);
    EXPECT_THROW (model->Reset (48000.0, -1), std::runtime_error);
    EXPECT_THROW (model->Reset (48000.0, 1 << 30), std::runtime_error);
}

//==============================================================================
class WaveNetLanesBuild : public ::testing::TestWithParam<KernelSet>
{
protected:
    void SetUp() override
    {
        // Kernel sets wider than this processor or build runs are skipped rather than failed.
        if (GetParam() > nam::kernels::widest_available())
            GTEST_SKIP() << "this processor or build does not run the " << name_of (GetParam()) << " kernels";
        // Caps the kernel dispatch at the parameter's set, so each instance runs that build's
        // kernels even on a wider processor.
        nam::kernels::set_widest_allowed (GetParam());
    }
    // Lifts the cap back to avx512 so tests after this one are not held to the narrower kernels.
    void TearDown() override { nam::kernels::set_widest_allowed (KernelSet::avx512); }
};

// Both models add the same products in other orders, through every layer; a wrong tap,
// weight, row or activation moves the output by orders of magnitude more than this.
constexpr float kRelativeTolerance = 5e-6f;

// Blocks of 1 to twice the size the model was reset for (longer ones run in pieces), about
// every other one of 1 to 3 frames: those run one frame at a time, on a path of their own.
Signal run_wild_blocks (nam::DSP& model, const Signal& input, int max_block, unsigned seed)
{
    std::mt19937 random (seed);
    return run_blocks (model, input, [&] (int left) {
        // A coin picks between 1 to 3 frames and 1 to twice max_block; min keeps the last block
        // inside the input.
        const int most = random() % 2 == 0 ? 3 : 2 * max_block;
        return std::min (left, std::uniform_int_distribution<int> (1, most) (random));
    });
}

// The lanes are built through create_dsp with true as its second argument, and the general WaveNet
// from the same weights. The two must agree on prewarm count, outputs and work per sample before
// any sample is compared.
void expect_same_samples (const json& config, const std::vector<float>& weights, const Signal& input, const std::string& name)
{
    auto lanes = nam::create_dsp (wavenet_document (config, weights), true);
    auto general = general_wavenet (config, weights);
    ASSERT_TRUE (takes_lanes (config)) << name;
    ASSERT_EQ (lanes->PrewarmSampleCount(), general->PrewarmSampleCount()) << name;
    ASSERT_EQ (lanes->NumOutputChannels(), general->NumOutputChannels()) << name;
    EXPECT_EQ (lanes->WorkPerSample(), general->WorkPerSample()) << name;

    for (int round = 0; round < 3; ++round)
    {
        // Round 0 runs the silent prewarm; later Resets restore its state without audio.
        const int max_block = round == 0 ? 64 : round == 1 ? 300 : 1;
        lanes->Reset (48000.0, max_block);
        general->Reset (48000.0, max_block);
        // The general model runs in fixed blocks as the reference. The lanes get random blocks
        // from a seed per round, so each round splits the input differently.
        const auto expected = run_fixed_blocks (*general, input, max_block);
        const auto actual = run_wild_blocks (*lanes, input, max_block, 90u + static_cast<unsigned> (round));
        // A near-silent reference would let any output pass the comparison below.
        ASSERT_GT (peak (expected), 1e-3f) << name;
        // The tolerance is relative to the peak, but never tighter than an absolute
        // kRelativeTolerance, for outputs below 1.
        EXPECT_LE (max_difference (actual, expected), kRelativeTolerance * std::max (1.0f, peak (expected)))
            << name << ", round " << round;

        // Blocks of one to three frames run one frame at a time on their own path, longer
        // ones in tiles: the blocking must not move a single bit.
        lanes->Reset (48000.0, max_block);
        // After Reset the lanes rerun the same input in fixed blocks and must match their
        // random-block output exactly, so blocking changes nothing.
        EXPECT_EQ (run_fixed_blocks (*lanes, input, max_block), actual) << name << ", round " << round;
    }
}

struct ShapeCase
{
    const char* name;
    std::vector<ArrayShape> arrays;
    int in_channels = 1;
};

// Each case's arrays chain: an array's input_size equals the previous array's channels, and its
// channels equal the previous head_size.
std::vector<ShapeCase> shape_cases()
{
    std::vector<ShapeCase> cases;
    cases.push_back ({ "standard 16/8", standard_16_8() });

    // Widths that fill no vector, a head 1x1, a multi-tap dilated head, an array without
    // a layer 1x1, every simple activation.
    ArrayShape odd;
    odd.channels = 5;
    odd.bottleneck = 3;
    // A head 1x1 of 7 rows alongside a head of 2 rows.
    odd.head1x1 = 7;
    odd.head_size = 2;
    odd.head_kernel_size = 2;
    odd.head_dilation = 3;
    // The middle layer has a kernel of 1, so it reads only the current frame.
    odd.kernel_sizes = { 2, 1, 6 };
    odd.dilations = { 1, 7, 3 };
    odd.activation = json::array ({ "ReLU", { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }, "Hardtanh" });
    ArrayShape plain;
    // 5 inputs take odd's 5 channels, and 2 channels take odd's head of 2 rows.
    plain.input_size = 5;
    plain.channels = plain.bottleneck = 2;
    plain.layer1x1 = false;
    plain.kernel_sizes = { 3, 3 };
    plain.dilations = { 2, 5 };
    plain.activation = "Fasttanh";
    plain.head_bias = false;
    cases.push_back ({ "odd widths", { odd, plain } });

    // Wider than one group of rows, three arrays, one row everywhere in the last.
    ArrayShape wide;
    // 33 channels and a head of 13 rows are more rows than one group of rows holds.
    wide.channels = 33;
    wide.bottleneck = 20;
    wide.head_size = 13;
    wide.kernel_sizes = { 2, 3, 2 };
    wide.dilations = { 1, 4, 16 };
    ArrayShape middle;
    // middle takes wide's 33 channels and its head of 13 rows; last takes middle's 13 channels and
    // its head of 1.
    middle.input_size = 33;
    middle.channels = middle.bottleneck = 13;
    middle.head_size = 1;
    middle.kernel_sizes = { 4 };
    middle.dilations = { 3 };
    ArrayShape last;
    last.input_size = 13;
    last.channels = last.bottleneck = 1;
    last.head_size = 1;
    last.kernel_sizes = { 3, 3 };
    // A dilation of 100 reaches far past the other layers' histories.
    last.dilations = { 1, 100 };
    cases.push_back ({ "wide, three arrays", { wide, middle, last } });

    // Stereo in, condition of two rows, stereo out.
    ArrayShape stereo;
    // Input and condition are both two rows; the head of 2 rows gives two output channels.
    stereo.input_size = stereo.condition_size = 2;
    stereo.channels = stereo.bottleneck = 8;
    stereo.head_size = 2;
    stereo.kernel_sizes = { 3, 3, 3, 3 };
    stereo.dilations = { 1, 3, 9, 27 };
    cases.push_back ({ "stereo", { stereo }, 2 });
    return cases;
}

TEST_P (WaveNetLanesBuild, GivesTheGeneralWaveNetsSamples)
{
    // seed grows once per shape, so each shape gets its own weights. Each input channel gets its
    // own signal from seed plus the channel index.
    unsigned seed = 20;
    for (const auto& c : shape_cases())
    {
        const json config = config_of (c.arrays, c.in_channels);
        Signal input;
        for (int channel = 0; channel < c.in_channels; ++channel)
            input.push_back (test_signal (3000, seed + static_cast<unsigned> (channel)));
        expect_same_samples (config, random_weights (config, seed++), input, c.name);
    }
}

TEST_P (WaveNetLanesBuild, TakesTheReferenceFixturesItServes)
{
    int served = 0;
    // Only the fixtures the chooser sends to the lanes are run; the rest are skipped here.
    for (const char* name : { "two_arrays_legacy", "gated_blended", "film", "condition_head", "depthwise" })
    {
        const auto f = load_reference_fixture ("wavenet", name);
        if (! takes_lanes (f.document.at ("config"), f.document.value ("sample_rate", -1.0)))
            continue;
        ++served;
        auto model = fresh_model (f, f.block_size);
        // The lanes must report the prewarm count recorded in the fixture.
        EXPECT_EQ (model->PrewarmSampleCount(), f.prewarm_samples) << name;
        const auto output = run_fixed_blocks (*model, f.input, f.block_size);
        EXPECT_LE (max_difference (output, f.expected), kRelativeTolerance * std::max (1.0f, peak (f.expected))) << name;
    }
    // At least one fixture must have gone through the lanes, or the loop checked nothing.
    EXPECT_GE (served, 1);
}

TEST_P (WaveNetLanesBuild, GivesTheGeneralWaveNetsSamplesForRealCaptures)
{
    int found = 0;
    // Captures missing from the data folder are skipped, and the test is skipped when none is
    // present.
    for (const char* file : { "wavenet-16x8-0.5.0.nam", "wavenet-12x6-0.5.4-loudness.nam" })
    {
        const auto path = std::filesystem::path (VANTOR2_REALDATA_DIR) / file;
        if (! std::filesystem::exists (path))
            continue;
        ++found;
        const auto doc = read_json_file (path.string());
        const auto weights = doc.at ("weights").get<std::vector<float>>();
        // Each capture runs its own configuration and weights on one mono signal through
        // expect_same_samples.
        expect_same_samples (doc.at ("config"), weights, mono (test_signal (6000, 3)), file);
    }
    if (found == 0)
        GTEST_SKIP() << "real-data captures absent from " << VANTOR2_REALDATA_DIR;
}

// Every weight 1 and an input of some 1e10 give a layer sums of about 1e11, where the rational
// approximation's numerator and denominator overflow: it saturates, in the lanes, in the
// general WaveNet's fused product and in its plain loop (a gated layer), and the samples stay
// finite.
TEST_P (WaveNetLanesBuild, FasttanhLayersGiveFiniteSamplesForHugeSums)
{
    ArrayShape shape;
    shape.channels = shape.bottleneck = 2;
    shape.activation = "Fasttanh";
    const json plain = config_of ({ shape });
    json gated = plain;
    // The gated flag makes the chooser refuse this configuration, so on both sides it runs through
    // the general WaveNet's own path.
    gated["layers"][0]["gated"] = true;
    ASSERT_TRUE (takes_lanes (plain));
    ASSERT_FALSE (takes_lanes (gated));

    auto input = test_signal (500);
    for (auto& x : input)
        x *= 1e10f;
    for (const auto& [name, config] : { std::pair { "plain", plain }, std::pair { "gated", gated } })
    {
        // All-ones weights, sized by the configuration's own weight count.
        const std::vector<float> ones (random_weights (config, 1).size(), 1.0f);
        auto chosen = nam::create_dsp (wavenet_document (config, ones), false);
        auto general = general_wavenet (config, ones);
        chosen->Reset (48000.0, 64);
        general->Reset (48000.0, 64);
        const auto from_chosen = run_fixed_blocks (*chosen, mono (input), 64);
        const auto from_general = run_fixed_blocks (*general, mono (input), 64);
        // Only channel 0 is checked; both configurations have one output row.
        const auto finite = [] (const Signal& s) { return std::all_of (s[0].begin(), s[0].end(), [] (float v) { return std::isfinite (v); }); };
        EXPECT_TRUE (finite (from_chosen)) << name;
        EXPECT_TRUE (finite (from_general)) << name;
        // Where the saturated values meet, the chosen model and the general WaveNet must still
        // agree within the usual tolerance.
        EXPECT_LE (max_difference (from_chosen, from_general), kRelativeTolerance * std::max (1.0f, peak (from_general))) << name;
    }
}

TEST_P (WaveNetLanesBuild, CopiedStateGivesTheSameSamplesToTheBit)
{
    const json config = config_of (standard_16_8());
    const auto doc = wavenet_document (config, random_weights (config, 5));
    auto first = nam::create_dsp (doc, true);
    auto second = nam::create_dsp (doc, true);
    first->Reset (48000.0, 64);
    second->Reset (48000.0, 64);
    // The two models run different inputs and blockings, so their histories differ before the
    // copy.
    run_random_blocks (*first, mono (test_signal (1500, 1)), 64, 3);
    run_random_blocks (*second, mono (test_signal (700, 2)), 64, 4);

    vantor::test::AllocationCounter counter;
    // Copying state between two models of one document and one block size succeeds without
    // allocating.
    ASSERT_TRUE (second->CopyStateFrom (*first));
    EXPECT_EQ (counter.count(), 0u);
    const Signal next = mono (test_signal (900, 8));
    // From the copied state, the two give the same samples bit for bit even though they cut the
    // input into different blocks.
    EXPECT_EQ (run_random_blocks (*first, next, 64, 5), run_random_blocks (*second, next, 64, 6));

    auto other_size = nam::create_dsp (doc, false);
    other_size->Reset (48000.0, 128);
    // A model reset for 128 frames refuses state from one reset for 64 by returning false, not by
    // throwing.
    EXPECT_FALSE (other_size->CopyStateFrom (*first));
    auto general = general_wavenet (config, random_weights (config, 5));
    general->Reset (48000.0, 64);
    // The general WaveNet also refuses the lanes' state, even at the same block size.
    EXPECT_FALSE (general->CopyStateFrom (*first));
}

TEST_P (WaveNetLanesBuild, PrewarmRestoresTheSteadyStateAndProcessAllocatesNothing)
{
    const json config = config_of (standard_16_8());
    auto model = nam::create_dsp (wavenet_document (config, random_weights (config, 6)), true);
    model->Reset (48000.0, 64);
    // Reset has already run the prewarm, so these 64 silent frames start from the steady state.
    const auto first = run_fixed_blocks (*model, mono (std::vector<float> (64)), 64);
    // Prewarm must put the histories back to the same state, so the next silent block repeats the
    // first.
    model->Prewarm();
    const auto second = run_fixed_blocks (*model, mono (std::vector<float> (64)), 64);
    EXPECT_EQ (first, second);

    const Signal input = mono (test_signal (200));
    // 123 marks samples that Process has not written.
    Signal output = mono (std::vector<float> (200, 123.0f));
    // Process takes non-const pointers, though it only reads the input.
    float* in = const_cast<float*> (input[0].data());
    float* out = output[0].data();
    vantor::test::AllocationCounter counter;
    model->Process (&in, &out, 0);
    EXPECT_EQ (output[0][0], 123.0f); // 0 frames write nothing
    for (int n : { 64, 1, 17, 63, 200 })
        model->Process (&in, &out, n);
    EXPECT_EQ (counter.count(), 0u);

    // Never sized: silence.
    auto unsized = nam::create_dsp (wavenet_document (config, random_weights (config, 6)), false);
    // This model was never Reset, so it writes zeros over what the loop above left in the output.
    unsized->Process (&in, &out, 10);
    EXPECT_EQ (output[0][9], 0.0f);
}

// One instance per kernel set, named by name_of so each build shows by name in the results.
INSTANTIATE_TEST_SUITE_P (Builds, WaveNetLanesBuild,
                          ::testing::Values (KernelSet::portable, KernelSet::avx2, KernelSet::avx512),
                          [] (const auto& info) { return std::string (name_of (info.param)); });
} // namespace
