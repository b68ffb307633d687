// The Sequential model: its messages, rate settling, prewarm of the whole chain with the
// children's flags kept, output equal to running the children by hand, blocking, real-
// time safety, and use as a WaveNet's condition model. Also the registry as linked.

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "nam/sequential.h"
#include "test_architecture.h"
#include "test_wavenet_util.h"

namespace
{
using namespace vantor::test::wavenet;
using nlohmann::json;
using vantor::test::TestGainModel;

// Reads a fixture file from the folder named by VANTOR2_FIXTURES_DIR.
json fixture_document (const std::string& relative)
{
    return read_json_file (std::string (VANTOR2_FIXTURES_DIR) + "/" + relative);
}

// Top-level weights stay empty, because the children carry their own weights; sample_rate is
// written only when given, so tests can leave the rate unknown.
json sequential_document (json models, std::optional<double> rate = std::nullopt)
{
    json doc { { "version", "0.5.0" }, { "architecture", "Sequential" }, { "config", { { "models", std::move (models) } } },
               { "weights", json::array() } };
    if (rate)
        doc["sample_rate"] = *rate;
    return doc;
}

// Registers the test architectures first so the gain document can be parsed, then replaces its
// whole config with the channel and prewarm settings.
json gain_document (float gain, int channels = 1, int prewarm_samples = 0, std::optional<double> rate = std::nullopt)
{
    vantor::test::register_test_architectures();
    auto doc = vantor::test::test_gain_document (gain);
    doc["config"] = { { "channels", channels }, { "prewarm_samples", prewarm_samples } };
    if (rate)
        doc["sample_rate"] = *rate;
    return doc;
}

// Returns the thrown message, or "(accepted)" when create_dsp succeeds, so each case is checked
// with one string comparison.
std::string error_of (const json& document)
{
    try
    {
        nam::create_dsp (document);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(accepted)";
}

TEST (Sequential, Messages)
{
    // Three broken variants of otherwise valid documents: a child with no weights, a chain with
    // top-level weights, and a chain whose config is empty.
    auto without_weights = gain_document (1.0f);
    without_weights.erase ("weights");
    auto weighted = sequential_document ({ gain_document (1.0f) });
    weighted["weights"] = { 1.0 };
    auto empty_config = sequential_document ({ gain_document (1.0f) });
    empty_config["config"] = json::object();

    // Each case names its document and the exact message expected. "children disagree" shows the
    // first known child rate (1e6) becoming the expected rate. "summed prewarm" sums 2097152 (1 <<
    // 21) and 1 to get 2097153, one over the limit.
    const struct
    {
        const char* name;
        json document;
        std::string message;
    } cases[] = {
        { "top-level weights", weighted, "Sequential: top-level weights must be empty; weights belong to the child models" },
        { "no models key", empty_config, "Sequential: config must contain a 'models' array" },
        { "models not an array", sequential_document (json::object()), "Sequential: 'models' must be a non-empty array" },
        { "no models", sequential_document (json::array()), "Sequential: 'models' must be a non-empty array" },
        { "child without weights", sequential_document ({ gain_document (1.0f), without_weights }),
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights" },
        { "child not an object", sequential_document ({ 3 }),
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights" },
        { "rate mismatch", sequential_document ({ gain_document (1.0f, 1, 0, 48000.0) }, 44100.0),
          "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)" },
        { "children disagree", sequential_document ({ gain_document (1.0f, 1, 0, 1e6), gain_document (1.0f, 1, 0, 48000.0) }),
          "SequentialModel: submodel sample rate mismatch (expected 1e+06, got 48000)" },
        { "channel mismatch", sequential_document ({ gain_document (1.0f, 1), gain_document (1.0f, 2) }),
          "SequentialModel: channel mismatch between submodels 0 and 1 (1 output channels versus 2 input channels)" },
        { "too many models", sequential_document (json (std::vector<json> (65, gain_document (1.0f)))),
          "Sequential: more than 64 models" },
        // Each child's prewarm is within the limit, their sum is not.
        { "summed prewarm", sequential_document ({ gain_document (1.0f, 1, 1 << 21), gain_document (1.0f, 1, 1) }),
          "Model prewarm of 2097153 samples exceeds the limit of 2097152" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (error_of (c.document), c.message) << c.name;

    // Direct construction, bypassing the parser: an empty child list and a null child must each
    // throw runtime_error.
    std::vector<std::unique_ptr<nam::DSP>> none;
    EXPECT_THROW (nam::sequential::SequentialModel (std::move (none), -1.0), std::runtime_error);
    std::vector<std::unique_ptr<nam::DSP>> with_null;
    with_null.push_back (nullptr);
    try
    {
        nam::sequential::SequentialModel model (std::move (with_null), -1.0);
        // Reached only if the constructor did not throw.
        ADD_FAILURE() << "null child accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SequentialModel: null model provided");
    }
}

TEST (Sequential, SettlesTheRateFromTheDocumentOrTheFirstKnownChild)
{
    // The document's rate wins; otherwise the first child with a known rate sets it; with no rate
    // anywhere the chain reports -1.
    const struct
    {
        std::optional<double> document;
        std::vector<std::optional<double>> children;
        double expected;
    } cases[] = {
        { std::nullopt, { std::nullopt, 48000.0 }, 48000.0 },
        { std::nullopt, { std::nullopt, std::nullopt }, -1.0 },
        { 44100.0, { std::nullopt, 44100.0 }, 44100.0 },
        { 96000.0, { std::nullopt }, 96000.0 },
    };
    for (const auto& c : cases)
    {
        json models = json::array();
        for (const auto& rate : c.children)
            models.push_back (gain_document (1.0f, 1, 0, rate));
        EXPECT_EQ (nam::create_dsp (sequential_document (models, c.document))->GetExpectedSampleRate(), c.expected);
    }
}

// A chain of three architectures against the same children run by hand, block by block.
TEST (Sequential, OutputEqualsRunningTheChildrenByHand)
{
    // Three different architectures, so the chain's hand-off between unlike children is tested.
    const json children[] = { fixture_document ("convnet/plain.nam"), fixture_document ("lstm/one_layer.nam"),
                              fixture_document ("convnet/batchnorm.nam") };
    // batchnorm.nam has two outputs: the chain is 1 -> 1 -> 1 -> 2.
    auto chain = nam::create_dsp (sequential_document ({ children[0], children[1], children[2] }), false);
    ASSERT_EQ (chain->NumOutputChannels(), 2);
    EXPECT_EQ (chain->GetExpectedSampleRate(), 48000.0);
    chain->Reset (48000.0, 64);

    const Signal input = mono (test_signal (1000));
    Signal by_hand = input;
    // Each child runs on its own with the same rate and block size, fed the previous child's
    // output; the chain must match this result exactly.
    for (const auto& child : children)
    {
        auto model = nam::create_dsp (child, false);
        model->Reset (48000.0, 64);
        by_hand = run_fixed_blocks (*model, by_hand, 64);
    }
    const auto output = run_fixed_blocks (*chain, input, 64);
    EXPECT_EQ (max_difference (output, by_hand), 0.0f);

    // Blocking changes nothing but the lanes of a few matrix products.
    auto split = nam::create_dsp (sequential_document ({ children[0], children[1], children[2] }), false);
    split->Reset (48000.0, 64);
    // Random block sizes may change rounding in some products, so the tolerance is 1e-6 relative
    // to the peak, and never below 1e-6.
    EXPECT_LE (max_difference (run_random_blocks (*split, input, 64, 3), by_hand), 1e-6f * std::max (1.0f, peak (by_hand)));
}

TEST (Sequential, ProcessChecksTheBlockAndAllocatesNothing)
{
    auto chain = nam::create_dsp (sequential_document ({ fixture_document ("convnet/groups_no_batchnorm.nam"),
                                                         fixture_document ("lstm/two_layers.nam") }),
                                  false);
    chain->Reset (48000.0, 512);
    // Three channels of 513 frames give room for the largest call tried below, one frame over the
    // 512 given to Reset.
    Signal input (3, std::vector<float> (513, 0.1f)), output (3, std::vector<float> (513));
    std::vector<float*> in, out;
    for (auto& c : input)
        in.push_back (c.data());
    for (auto& c : output)
        out.push_back (c.data());

    {
        vantor::test::AllocationCounter counter;
        // Every size here is at most 512, including an empty block; none of them may allocate.
        for (int n : { 512, 1, 0, 100 })
            chain->Process (in.data(), out.data(), n);
        EXPECT_EQ (counter.count(), 0u);
    }
    // A marker value written before the rejected calls; finding it unchanged afterwards shows they
    // wrote nothing.
    output[0][0] = 42.0f;
    for (const auto& [frames, message] : { std::pair { 513, "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset" },
                                           std::pair { -1, "SequentialModel: num_frames cannot be negative" } })
    {
        try
        {
            chain->Process (in.data(), out.data(), frames);
            ADD_FAILURE() << frames << " frames accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), message);
        }
    }
    EXPECT_EQ (output[0][0], 42.0f); // no child ran
}

// Keeps raw pointers to the children so tests can read their counters after ownership has moved
// into the chain.
struct GainChain
{
    std::unique_ptr<nam::sequential::SequentialModel> chain;
    std::vector<TestGainModel*> children;
};

GainChain gain_chain (std::initializer_list<int> prewarm_samples)
{
    GainChain result;
    std::vector<std::unique_ptr<nam::DSP>> children;
    for (int count : prewarm_samples)
    {
        // The second argument is the child's prewarm count, as the 800-sample total in the next
        // test shows.
        auto child = std::make_unique<TestGainModel> (1, count, 1.0f, -1.0);
        result.children.push_back (child.get());
        children.push_back (std::move (child));
    }
    result.chain = std::make_unique<nam::sequential::SequentialModel> (std::move (children), -1.0);
    return result;
}

TEST (Sequential, PrewarmsTheWholeChainAndKeepsTheChildrensFlags)
{
    // The prewarm counts sum to 300 + 500 + 0 = 800. The chain reports prewarm-on-reset as true
    // even though the middle child's flag is false.
    auto g = gain_chain ({ 300, 500, 0 });
    g.children[0]->SetPrewarmOnReset (true);
    g.children[1]->SetPrewarmOnReset (false);
    g.children[2]->SetPrewarmOnReset (true);
    ASSERT_TRUE (g.chain->GetPrewarmOnReset());
    EXPECT_EQ (g.chain->PrewarmSampleCount(), 800);

    // Two resets show the children's flags survive a first Reset and the result repeats.
    for (int reset = 0; reset < 2; ++reset)
    {
        for (auto* child : g.children)
            child->process_calls = 0, child->frames_processed = 0;
        g.chain->Reset (48000.0, 512);
        // 800 samples of silence as two full blocks, through every child; none on its own.
        for (auto* child : g.children)
        {
            // 800 samples at a block of 512 take two blocks, so 2 calls and 1024 frames per child.
            // Any prewarm a child ran by its own flag would add calls.
            EXPECT_EQ (child->process_calls, 2);
            EXPECT_EQ (child->frames_processed, 1024);
            EXPECT_EQ (child->GetMaxBufferSize(), 512);
            EXPECT_EQ (child->GetExternalSampleRate(), 48000.0);
        }
        EXPECT_TRUE (g.children[0]->GetPrewarmOnReset());
        EXPECT_FALSE (g.children[1]->GetPrewarmOnReset());
        EXPECT_TRUE (g.children[2]->GetPrewarmOnReset());
    }

    // Setting the chain's flag sets every child's.
    g.chain->SetPrewarmOnReset (false);
    for (auto* child : g.children)
        EXPECT_FALSE (child->GetPrewarmOnReset());
    for (auto* child : g.children)
        child->process_calls = 0;
    // With the flag cleared, Reset runs no prewarm in any child.
    g.chain->Reset (44100.0, 256);
    for (auto* child : g.children)
        EXPECT_EQ (child->process_calls, 0);
}

TEST (Sequential, PrewarmCountSaturates)
{
    // 2000000000 + 500000000 = 2500000000 exceeds 2147483647, so the sum is clamped there instead
    // of wrapping; a small sum stays exact.
    EXPECT_EQ (gain_chain ({ 2000000000, 500000000 }).chain->PrewarmSampleCount(), 2147483647);
    EXPECT_EQ (gain_chain ({ 2147483647, 2147483647, 2147483647 }).chain->PrewarmSampleCount(), 2147483647);
    EXPECT_EQ (gain_chain ({ 1, 2, 3 }).chain->PrewarmSampleCount(), 6);
}

TEST (Sequential, EmptyBlockBeforeAnyReset)
{
    // Input and output share one float. An empty block is accepted before any Reset and still
    // reaches each child once.
    auto g = gain_chain ({ 0, 0, 0 });
    float sample = 1.0f;
    float* in = &sample;
    float* out = &sample;
    g.chain->Process (&in, &out, 0);
    for (auto* child : g.children)
        EXPECT_EQ (child->process_calls, 1);
    // One frame is rejected because no buffer size has been set yet.
    EXPECT_THROW (g.chain->Process (&in, &out, 1), std::runtime_error);
}

TEST (Sequential, PrewarmBeforeAnyResetSizesTheChildren)
{
    auto g = gain_chain ({ 10, 10 });
    // Prewarm before Reset sizes the children to 4096 frames; 10 + 10 = 20 samples fit one block,
    // hence one call each.
    g.chain->Prewarm();
    for (auto* child : g.children)
    {
        EXPECT_EQ (child->GetMaxBufferSize(), 4096);
        EXPECT_EQ (child->process_calls, 1);
    }
}

// A child whose Reset fails: every child gets its flag back and the error passes through.
class FailingReset : public nam::DSP
{
public:
    FailingReset() : nam::DSP (1, 1, -1.0) {}
    // Throws from SetMaxBufferSize, which the chain's Reset reaches through this child.
    void SetMaxBufferSize (int) override { throw std::runtime_error ("cannot size"); }
};

TEST (Sequential, FailedChildResetRestoresTheFlags)
{
    std::vector<std::unique_ptr<nam::DSP>> children;
    children.push_back (std::make_unique<TestGainModel> (1, 5, 1.0f, -1.0));
    children.push_back (std::make_unique<FailingReset>());
    children.push_back (std::make_unique<TestGainModel> (1, 5, 1.0f, -1.0));
    // The middle child starts with its flag false, so a correct restore must not set every flag to
    // true.
    children[1]->SetPrewarmOnReset (false);
    auto* first = children[0].get();
    auto* second = children[1].get();
    auto* third = children[2].get();
    nam::sequential::SequentialModel chain (std::move (children), -1.0);

    EXPECT_THROW (chain.Reset (48000.0, 64), std::runtime_error);
    EXPECT_TRUE (first->GetPrewarmOnReset());
    EXPECT_FALSE (second->GetPrewarmOnReset());
    EXPECT_TRUE (third->GetPrewarmOnReset());
    // The chain has already recorded its own maximum of 64 when the child throws.
    EXPECT_EQ (chain.GetMaxBufferSize(), 64);
}

// Composite condition models: a WaveNet whose condition model is a Sequential (or a
// container) around a plain condition model sounds exactly like the WaveNet with the
// plain one.
TEST (Sequential, AsTheConditionModelOfAWaveNet)
{
    const json identity = fixture_document ("lstm/passthrough.nam"); // no layers: passes its input on
    const json input_model = fixture_document ("convnet/plain.nam");
    const json container { { "version", "0.5.4" },
                           { "architecture", "SlimmableContainer" },
                           { "config", { { "submodels", { { { "max_value", 1.0 }, { "model", input_model } } } } } },
                           { "weights", json::array() } };

    const Signal input = mono (test_signal (700));
    // Puts the given condition model into the WaveNet's config, then builds, resets and runs it
    // over random blocks.
    auto run = [&] (json doc, const json& condition) {
        doc["config"]["condition_dsp"] = condition;
        auto model = nam::create_dsp (doc, false);
        model->Reset (48000.0, 64);
        return run_random_blocks (*model, input, 64, 9);
    };

    const auto mono_condition = fixture_document ("wavenet/two_arrays_legacy.nam");
    const auto reference = run (mono_condition, input_model);
    // Swapping in the identity must change the output, or the exact matches below would prove
    // nothing.
    ASSERT_GT (max_difference (run (mono_condition, identity), reference), 1e-3f); // the condition model matters
    // Identities on both sides, a nested Sequential, and a one-model container must each give
    // bit-identical output.
    EXPECT_EQ (max_difference (run (mono_condition, sequential_document ({ identity, input_model, identity })), reference), 0.0f);
    EXPECT_EQ (max_difference (run (mono_condition, sequential_document ({ sequential_document ({ input_model }) })), reference), 0.0f);
    EXPECT_EQ (max_difference (run (mono_condition, container), reference), 0.0f);

    // A condition model with two outputs, behind a mono identity.
    const auto stereo_condition = fixture_document ("wavenet/condition_head.nam");
    // This condition model has two outputs, so a mono identity in front of it must not change the
    // channel count the WaveNet sees.
    const json condition = stereo_condition.at ("config").at ("condition_dsp");
    EXPECT_EQ (max_difference (run (stereo_condition, sequential_document ({ identity, condition })), run (stereo_condition, condition)), 0.0f);
}

TEST (Registry, HoldsExactlyTheSixArchitecturesAsLinked)
{
    const std::set<std::string> expected { "Linear", "WaveNet", "SlimmableContainer", "ConvNet", "LSTM", "Sequential" };

    // A fresh registry holds exactly the built-in architectures. The program-wide registry also
    // has test architectures, so only membership is checked there.
    nam::ConfigParserRegistry fresh;
    nam::register_builtin_architectures (fresh);
    std::set<std::string> names;
    for (const auto& [name, parser] : fresh)
        names.insert (name);
    EXPECT_EQ (names, expected);

    // The program's registry holds them too (next to the test-only architectures).
    for (const auto& name : expected)
        EXPECT_EQ (nam::config_parser_registry().count (name), 1u) << name;
}
} // namespace
