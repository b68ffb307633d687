// The .nam document, create_dsp, the registry; and the refusals of bad files
// (checked integer reads, nesting limits, prewarm cap, short messages).

#include <cmath>
#include <climits>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "nam/json_read.h"
#include "nam/limits.h"
#include "nam/lstm.h"
#include "test_architecture.h"

using nlohmann::json;
using vantor::test::TestGainModel;
using vantor::test::TestNestModel;

namespace
{
// Each test starts by registering the TestGain and TestNest architectures, so documents naming
// them resolve through the same registry that create_dsp uses. SetUp runs before every test in the
// suite, so a repeated registration must not raise the "already registered" error that the
// Registry test expects from a second ConfigParserRegistrar.
class ModelLoading : public testing::Test
{
protected:
    void SetUp() override { vantor::test::register_test_architectures(); }
};

// The text of whatever create_dsp throws, or "" when it builds a model.
std::string load_error (const json& document)
{
    // nlohmann-json's exceptions derive from std::exception, so their texts (such as
    // "[json.exception.type_error.302] ...") come back through this catch as well. That is why the
    // tables below can compare the library's exact messages next to the engine's own.
    try
    {
        auto model = nam::create_dsp (document);
        // A build that returns null instead of throwing is recorded as a failure here, yet still
        // reports "" to the caller.
        EXPECT_NE (model, nullptr);
        return "";
    }
    catch (const std::exception& e)
    {
        // Only the message is kept, not the exception type. Rows that must tell a library error
        // from an engine error do so by the text alone.
        return e.what();
    }
}

// Takes the document by value and returns the changed copy, so a base such as `valid` stays
// untouched and calls can be stacked, as in without (with (...), ...).
json with (json document, const std::string& key, json value)
{
    document[key] = std::move (value);
    return document;
}

// Erasing a key the object does not have is a no-op in nlohmann-json, so removing an absent key
// still returns the document unchanged.
json without (json document, const std::string& key)
{
    document.erase (key);
    return document;
}

// Swaps the TestGain document's config for the given value, including null or non-objects, to test
// what the parser receives.
json gain_with_config (json config)
{
    return with (vantor::test::test_gain_document(), "config", std::move (config));
}

// A chain of TestNest documents levels deep around one TestGain document.
json nested (int levels)
{
    // With 0 levels this is the bare TestGain document. With n levels there are n + 1 documents in
    // all, so nested (cap - 1) is exactly cap documents, which ModelNestingDepth relies on.
    json document = vantor::test::test_gain_document();
    for (int i = 0; i < levels; ++i)
        document = vantor::test::test_nest_document (std::move (document));
    return document;
}

//==============================================================================
TEST_F (ModelLoading, DocumentTable)
{
    const json valid = vantor::test::test_gain_document();
    // An architecture name of 1000 characters shows that the "no parser" message cuts it to 64
    // characters plus "...", the same cut short_text makes.
    const std::string long_name (1000, 'x');
    struct Row
    {
        const char* name;
        json document;
        std::string error; // "" when the model builds
    };
    // The rows pin down the order of the checks as well as the messages. A non-object document
    // fails on the first keyed lookup. Version is refused before weights are looked at. A missing
    // weights key is reported ahead of a missing architecture. A null config still reaches the
    // parser. Metadata that is not an object is ignored, while levels outside their ranges refuse
    // the file, in a nested document too.
    const Row rows[] = {
        { "valid", valid, "" },
        { "extra keys are ignored", with (valid, "comment", "hello"), "" },
        // The document itself.
        { "array document", json::array(), "[json.exception.type_error.305] cannot use operator[] with a string argument with array" },
        { "string document", "0.5.0", "[json.exception.type_error.305] cannot use operator[] with a string argument with string" },
        { "null document", json(), "[json.exception.type_error.305] cannot use operator[] with a string argument with null" },
        { "empty object", json::object(), "Corrupted model file is missing version." },
        // "version"
        { "version missing", without (valid, "version"), "Corrupted model file is missing version." },
        { "version null", with (valid, "version", nullptr), "[json.exception.type_error.302] type must be string, but is null" },
        { "version number", with (valid, "version", 0.5), "[json.exception.type_error.302] type must be string, but is number" },
        { "version unsupported", with (valid, "version", "0.8.0"), "Model config is an unsupported version 0.8.0." },
        { "version malformed", with (valid, "version", "v0.5.0"), "Model config is an unsupported version v0.5.0." },
        { "version out of range", with (valid, "version", "0.5.12345678901"), "Version string out of range: 0.5.12345678901" },
        { "version refused before weights", without (with (valid, "version", "0.4.0"), "weights"), "Model config is an unsupported version 0.4.0." },
        // "architecture"
        { "architecture missing", without (valid, "architecture"), "Corrupted model file is missing architecture." },
        { "architecture null", with (valid, "architecture", nullptr), "[json.exception.type_error.302] type must be string, but is null" },
        { "architecture array", with (valid, "architecture", json::array()), "[json.exception.type_error.302] type must be string, but is array" },
        { "architecture wrong case", with (valid, "architecture", "testgain"), "No config parser registered for architecture: testgain" },
        { "architecture long", with (valid, "architecture", long_name), "No config parser registered for architecture: " + std::string (64, 'x') + "..." },
        // "config"
        { "config missing", without (valid, "config"), "Corrupted model file is missing config." },
        { "config null reaches the parser", with (valid, "config", nullptr), "" },
        // "weights"
        { "weights missing", without (valid, "weights"), "Corrupted model file is missing weights." },
        { "weights missing, architecture too", without (without (valid, "weights"), "architecture"), "Corrupted model file is missing weights." },
        { "weights null", with (valid, "weights", nullptr), "[json.exception.type_error.302] type must be array, but is null" },
        { "weights object", with (valid, "weights", json::object()), "[json.exception.type_error.302] type must be array, but is object" },
        { "weights number", with (valid, "weights", 1.0), "[json.exception.type_error.302] type must be array, but is number" },
        { "weight string", with (valid, "weights", { "1" }), "[json.exception.type_error.302] type must be number, but is string" },
        { "weight bool", with (valid, "weights", { true }), "[json.exception.type_error.302] type must be number, but is boolean" },
        { "weight null", with (valid, "weights", json::array ({ nullptr })), "[json.exception.type_error.302] type must be number, but is null" },
        { "weight count wrong", with (valid, "weights", json::array()), "TestGain: expected 1 weight" },
        // "sample_rate"
        { "sample_rate null", with (valid, "sample_rate", nullptr), "[json.exception.type_error.302] type must be number, but is null" },
        { "sample_rate string", with (valid, "sample_rate", "48000"), "[json.exception.type_error.302] type must be number, but is string" },
        { "sample_rate -1", with (valid, "sample_rate", -1), "" },
        // "metadata"
        { "metadata null", with (valid, "metadata", nullptr), "" },
        { "metadata array", with (valid, "metadata", json::array ({ 1, 2 })), "" },
        { "metadata string", with (valid, "metadata", "loud"), "" },
        { "metadata loudness null", with (valid, "metadata", { { "loudness", nullptr } }), "" },
        { "metadata loudness string", with (valid, "metadata", { { "loudness", "-18" } }), "[json.exception.type_error.302] type must be number, but is string" },
        { "metadata input level bool", with (valid, "metadata", { { "input_level_dbu", true } }), "[json.exception.type_error.302] type must be number, but is boolean" },
        { "metadata output level object", with (valid, "metadata", { { "output_level_dbu", json::object() } }), "[json.exception.type_error.302] type must be number, but is object" },
        // Levels the processor turns into gains: beyond what any capture states, the file is
        // refused (loudness -300 played 282 dB louder; 1e300 had no float at all).
        { "loudness at its ends", with (valid, "metadata", { { "loudness", -70 }, { "input_level_dbu", -60 }, { "output_level_dbu", 60 } }), "" },
        { "levels at their other ends", with (valid, "metadata", { { "loudness", 30 }, { "input_level_dbu", 60 }, { "output_level_dbu", -60 } }), "" },
        { "loudness -300", with (valid, "metadata", { { "loudness", -300 } }), "Model metadata: 'loudness' of -300 is outside [-70, 30]" },
        { "loudness -1e300", with (valid, "metadata", { { "loudness", -1e300 } }), "Model metadata: 'loudness' of -1e+300 is outside [-70, 30]" },
        { "loudness 30.5", with (valid, "metadata", { { "loudness", 30.5 } }), "Model metadata: 'loudness' of 30.5 is outside [-70, 30]" },
        { "input level 1e300", with (valid, "metadata", { { "input_level_dbu", 1e300 } }), "Model metadata: 'input_level_dbu' of 1e+300 is outside [-60, 60]" },
        { "input level -60.5", with (valid, "metadata", { { "input_level_dbu", -60.5 } }), "Model metadata: 'input_level_dbu' of -60.5 is outside [-60, 60]" },
        { "output level 300", with (valid, "metadata", { { "output_level_dbu", 300u } }), "Model metadata: 'output_level_dbu' of 300 is outside [-60, 60]" },
        { "a nested document's loudness", vantor::test::test_nest_document (with (valid, "metadata", { { "loudness", -300 } })), "Model metadata: 'loudness' of -300 is outside [-70, 30]" },
        // A weight must have a float: one of 3.5e38 (finite as a double) became an infinity.
        { "largest float weight", with (valid, "weights", { std::numeric_limits<float>::max() }), "" },
        { "weight 3.5e38", with (valid, "weights", { 3.5e38 }), "Model weights: weight 0 is not a finite 32-bit float (3.5e+38)" },
        { "weight -1e300", with (valid, "weights", { -1e300 }), "Model weights: weight 0 is not a finite 32-bit float (-1e+300)" },
    };
    // Each row is loaded on its own, and a failing row does not stop the ones after it.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Exact equality: a message that changes by a single character breaks its row.
        EXPECT_EQ (load_error (row.document), row.error);
    }
}

// An absent sample_rate reads the same as an explicit -1. Integer, unsigned and floating JSON
// numbers all come out as the same double. The three places that hold the rate must agree: the
// direct read, the ModelData record and the built model.
TEST_F (ModelLoading, SampleRate)
{
    struct Row
    {
        const char* name;
        // nullopt means the key is left out entirely. A null value is a different case, which
        // DocumentTable shows is refused with a type error.
        std::optional<json> sample_rate;
        double expected;
    };
    const Row rows[] = {
        { "absent", std::nullopt, -1.0 },
        { "-1", json (-1), -1.0 },
        { "48000 integer", json (48000), 48000.0 },
        { "44100.5 float", json (44100.5), 44100.5 },
        { "96000 unsigned", json (96000u), 96000.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        json document = vantor::test::test_gain_document();
        if (row.sample_rate)
            document["sample_rate"] = *row.sample_rate;
        // read_expected_sample_rate is checked apart from create_dsp, so a disagreement shows
        // which of the two went wrong.
        EXPECT_EQ (nam::read_expected_sample_rate (document), row.expected);
        nam::ModelData data;
        auto model = nam::create_dsp (document, data);
        EXPECT_EQ (data.expected_sample_rate, row.expected);
        EXPECT_EQ (model->GetExpectedSampleRate(), row.expected);
    }
}

// Metadata is kept in the record as given. Each level is present only when its key holds a number,
// and a missing or null key reads as absent.
TEST_F (ModelLoading, Metadata)
{
    struct Row
    {
        const char* name;
        std::optional<json> metadata;
        std::optional<double> loudness, input_level, output_level;
    };
    // 12.3456789 comes back as 12.34567928314209, its nearest 32-bit float widened to double, so a
    // level keeps only float precision. The integer 3 and the unsigned 4 become doubles.
    const Row rows[] = {
        { "absent", std::nullopt, {}, {}, {} },
        { "null", json(), {}, {}, {} },
        { "not an object", json::array ({ 1 }), {}, {}, {} },
        { "empty", json::object(), {}, {}, {} },
        { "all three", json { { "loudness", -18.5 }, { "input_level_dbu", 12.3456789 }, { "output_level_dbu", 3 } }, -18.5, 12.34567928314209, 3.0 },
        { "null values are absent", json { { "loudness", nullptr }, { "input_level_dbu", 4u }, { "output_level_dbu", nullptr } }, {}, 4.0, {} },
        { "other keys ignored", json { { "name", "Amp" }, { "gain", 3 } }, {}, {}, {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        json document = vantor::test::test_gain_document();
        if (row.metadata)
            document["metadata"] = *row.metadata;
        nam::ModelData data;
        auto model = nam::create_dsp (document, data);
        // A missing key is recorded as null, so "absent" and "null" rows both compare against
        // json(). An array is kept unchanged even though no level is read from it.
        EXPECT_EQ (data.metadata, row.metadata.value_or (json()));
        EXPECT_EQ (model->HasLoudness(), row.loudness.has_value());
        if (row.loudness)
        {
            EXPECT_EQ (model->GetLoudness(), *row.loudness);
        }
        EXPECT_EQ (model->HasInputLevel(), row.input_level.has_value());
        // Getters of an absent level return 0.0 rather than throwing, so they are compared on
        // every row.
        EXPECT_EQ (model->GetInputLevel(), row.input_level.value_or (0.0));
        EXPECT_EQ (model->HasOutputLevel(), row.output_level.has_value());
        EXPECT_EQ (model->GetOutputLevel(), row.output_level.value_or (0.0));
    }
}

// A TestGain model built with gain 0.25 and two channels. The checks cover the record ModelData
// keeps, the config the parser saw, and the model's own fields.
TEST_F (ModelLoading, RecordAndWeights)
{
    json document = vantor::test::test_gain_document (0.25f);
    // The channel count reaches the model only through this config, so NumInputChannels below
    // shows the config was parsed.
    document["config"] = { { "channels", 2 } };
    document["sample_rate"] = 48000;
    nam::ModelData data;
    auto model = nam::create_dsp (document, data);
    EXPECT_EQ (data.version, "0.5.0");
    EXPECT_EQ (data.architecture, "TestGain");
    EXPECT_EQ (data.config, document["config"]);
    EXPECT_EQ (data.weights, std::vector<float> { 0.25f }); // the caller's record keeps its weights
    // last_test_gain_config holds the config handed to the TestGain parser, so this shows the
    // config arrives unchanged.
    EXPECT_EQ (vantor::test::last_test_gain_config(), document["config"]);
    auto* gain = dynamic_cast<TestGainModel*> (model.get());
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->gain, 0.25f);
    EXPECT_EQ (gain->NumInputChannels(), 2);

    // create_dsp_from_model_data moves the weights out.
    nam::ModelData moved = data;
    // Only `moved` is emptied. The copy at `data` keeps its weights, which the earlier check on
    // data.weights depends on.
    auto second = nam::create_dsp_from_model_data (moved);
    EXPECT_TRUE (moved.weights.empty());
    EXPECT_EQ (dynamic_cast<TestGainModel&> (*second).gain, 0.25f);

    // Integers and floats convert as far as float reaches; beyond it there is no float (the
    // conversion is undefined, and an infinity would silence every output it reaches).
    constexpr double largest = std::numeric_limits<float>::max();
    // 4000000000u lies beyond a 32-bit int yet within float, and reads as 4e9f. The largest float
    // reads back exactly, in either sign.
    const json numbers = { { "weights", { 3, 4000000000u, -2.5, largest, -largest } } };
    const auto weights = nam::read_weights (numbers);
    ASSERT_EQ (weights.size(), 5u);
    EXPECT_EQ (weights[0], 3.0f);
    EXPECT_EQ (weights[1], 4e9f);
    EXPECT_EQ (weights[2], -2.5f);
    EXPECT_EQ (weights[3], std::numeric_limits<float>::max());
    EXPECT_EQ (weights[4], -std::numeric_limits<float>::max());
    // 3.5e38 is finite as a double but above the largest float, about 3.4028e38, so it is refused
    // alongside 1e300 and infinity. A leading valid weight shows the check covers every element,
    // not only the first.
    for (const double beyond : { 1e300, -1e300, 3.5e38, std::numeric_limits<double>::infinity() })
        EXPECT_THROW (nam::read_weights (json { { "weights", { 1.0, beyond } } }), std::runtime_error) << beyond;
}

TEST_F (ModelLoading, ConfigNullIsHandedOverAsIs)
{
    // A null config is not refused by the loader. The parser is handed null and decides for
    // itself.
    auto model = nam::create_dsp (gain_with_config (nullptr));
    EXPECT_TRUE (vantor::test::last_test_gain_config().is_null());
}

//==============================================================================
TEST_F (ModelLoading, PartialVersionWarnsTwicePerLoad)
{
    // The partial-support warning is expected exactly twice per load of a 0.7.1 document, both
    // lines on stderr.
    const std::string line = "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n";
    // Capture must start before create_dsp, or the warning printed during the load would be
    // missed.
    testing::internal::CaptureStderr();
    auto model = nam::create_dsp (with (vantor::test::test_gain_document(), "version", "0.7.1"));
    EXPECT_EQ (testing::internal::GetCapturedStderr(), line + line);

    // A nested document checks its own version twice as well.
    json outer = vantor::test::test_nest_document (with (vantor::test::test_gain_document(), "version", "0.7.1"));
    testing::internal::CaptureStderr();
    // Exactly two lines again: only the inner 0.7.1 document warns, and the outer document's
    // version prints nothing.
    auto nest = nam::create_dsp (outer);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), line + line);

    testing::internal::CaptureStderr();
    // A fully supported version writes nothing to stderr.
    auto full = nam::create_dsp (vantor::test::test_gain_document());
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
}

// A request given to create_dsp overrides the thread's default, and no request falls back to it.
// Each of the three models in a two-level chain must get the same flag at construction, not only
// the top one.
TEST_F (ModelLoading, PrewarmRequest)
{
    struct Row
    {
        const char* name;
        std::optional<bool> request;
        bool thread_default;
        bool expected_built; // flag every model gets at construction
    };
    const Row rows[] = {
        { "no request, default true", std::nullopt, true, true },
        { "no request, default false", std::nullopt, false, false },
        { "request false, default true", false, true, false },
        { "request true, default false", true, false, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // PrewarmDefaultScope sets nam::default_prewarm_on_reset for its lifetime. The check after
        // the loop shows the value goes back to true once every scope has ended.
        const nam::PrewarmDefaultScope outer (row.thread_default);
        // nested (2) gives a TestNest holding a TestNest holding a TestGain, unpacked below by
        // dynamic_cast. A wrong type throws std::bad_cast for the reference casts.
        auto model = nam::create_dsp (nested (2), row.request);
        auto& top = dynamic_cast<TestNestModel&> (*model);
        auto& middle = dynamic_cast<TestNestModel&> (*top.child);
        auto& leaf = dynamic_cast<TestGainModel&> (*middle.child);
        EXPECT_EQ (top.constructed_prewarm_flag, row.expected_built);
        EXPECT_EQ (middle.constructed_prewarm_flag, row.expected_built);
        EXPECT_EQ (leaf.constructed_prewarm_flag, row.expected_built);
        // Left to the implementer: the returned model carries the request.
        EXPECT_EQ (top.GetPrewarmOnReset(), row.expected_built);
        // The load leaves its own request out of the thread default: inside the scope the default
        // is still the scope's value.
        EXPECT_EQ (nam::default_prewarm_on_reset, row.thread_default);
    }
    EXPECT_TRUE (nam::default_prewarm_on_reset);
}

// A load that throws partway through a nested document must leave the thread default and the
// nesting count as they were before it started.
TEST_F (ModelLoading, ThreadDefaultRestoredAfterThrowingBuild)
{
    // The nested document fails after the outer scope was opened.
    json outer = vantor::test::test_nest_document (without (vantor::test::test_gain_document(), "weights"));
    EXPECT_EQ (nam::default_prewarm_on_reset, true);
    // The inner document lacks weights, so the build fails inside the nested load. The default is
    // true both before and after, even though the load asked for false.
    EXPECT_THROW (nam::create_dsp (outer, false), std::runtime_error);
    EXPECT_EQ (nam::default_prewarm_on_reset, true);
    {
        const nam::PrewarmDefaultScope scope (false);
        // Here the scope holds false and the failed load asked for true. The default stays false
        // after the throw.
        EXPECT_THROW (nam::create_dsp (outer, true), std::runtime_error);
        EXPECT_EQ (nam::default_prewarm_on_reset, false);
    }
    // The nesting count is unwound too: a deep but allowed chain still loads.
    EXPECT_NO_THROW (nam::create_dsp (nested (nam::limits::kMaxModelNestingDepth - 1)));
}

//==============================================================================
TEST_F (ModelLoading, Registry)
{
    // The registry is one object: each call returns the same address.
    auto& registry = nam::config_parser_registry();
    EXPECT_EQ (&registry, &nam::config_parser_registry());
    EXPECT_EQ (registry.count ("TestGain"), 1u);

    try
    {
        // A second parser for an existing name throws at registration. The lambda is never called,
        // so returning a null config does not matter.
        nam::ConfigParserRegistrar again ("TestGain", [] (const json&, double) { return std::unique_ptr<nam::ModelConfig>(); });
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Config parser already registered for: TestGain");
    }

    // The built-in table registers each name once, all of them in the registry.
    nam::ConfigParserRegistry fresh;
    nam::register_builtin_architectures (fresh);
    for (const auto& entry : fresh)
        EXPECT_EQ (registry.count (entry.first), 1u) << entry.first;

    // An unknown architecture name throws runtime_error from create_model_config, without reaching
    // create_dsp.
    EXPECT_THROW (nam::create_model_config ("NoSuchArchitecture", json::object(), -1.0), std::runtime_error);
    auto config = nam::create_model_config ("TestGain", json::object(), 48000.0);
    ASSERT_NE (config, nullptr);
    // The config can build a model straight from a weight vector and a rate, and the rate is
    // passed on to the model.
    auto model = config->Create ({ 2.0f }, 48000.0);
    EXPECT_EQ (model->GetExpectedSampleRate(), 48000.0);
}

TEST_F (ModelLoading, ProcessAllocatesNothing)
{
    // The second argument asks for no prewarm, so Reset does not run the document's 100 prewarm
    // samples.
    auto model = nam::create_dsp (gain_with_config ({ { "channels", 2 }, { "prewarm_samples", 100 } }), false);
    model->Reset (48000.0, 64);
    std::vector<std::vector<float>> in (2, std::vector<float> (64, 1.0f)), out (2, std::vector<float> (64));
    float* in_ptrs[] = { in[0].data(), in[1].data() };
    float* out_ptrs[] = { out[0].data(), out[1].data() };
    // The counter is created after Reset, so only the Process calls below are weighed. Blocks of
    // 64, 1, 0 and 63 frames all stay within the 64 given to Reset.
    vantor::test::AllocationCounter allocations;
    for (int n : { 64, 1, 0, 63 })
        model->Process (in_ptrs, out_ptrs, n);
    EXPECT_EQ (allocations.count(), 0u);
    // The last call was 63 frames, so this sample of the second channel comes from it. It shows
    // the second channel was written, not only the first.
    EXPECT_EQ (out[1][0], 0.5f);
}

//==============================================================================
// Bad files never crash, hang or exhaust memory.
TEST_F (ModelLoading, CheckedIntegerReads)
{
    // read_int_value truncates toward zero before the range check: 100.5 gives 100 and loads,
    // while 0.5 gives 0 and is refused. Booleans read as 0 and 1. Non-finite numbers, and any
    // value beyond int, give the range message rather than a converted value. Strings, null and
    // arrays give the library's type error.
    struct Row
    {
        const char* name;
        json value;
        int min_value, max_value;
        std::optional<int> expected; // nullopt: refused
        std::string error;
    };
    // The message names the key exactly as given, here 'k', along with the row's bounds.
    const std::string range = "Model config: 'k' out of range [1, 100]";
    const Row rows[] = {
        { "integer", 7, 1, 100, 7, "" },
        { "float truncates", 7.9, 1, 100, 7, "" },
        { "negative float truncates toward zero", -0.9, 0, 100, 0, "" },
        { "true reads 1", true, 1, 100, 1, "" },
        { "false reads 0", false, 0, 100, 0, "" },
        { "false below min", false, 1, 100, std::nullopt, range },
        { "min", 1, 1, 100, 1, "" },
        { "max", 100, 1, 100, 100, "" },
        { "below min", 0, 1, 100, std::nullopt, range },
        { "above max", 101, 1, 100, std::nullopt, range },
        { "float truncates below min", 0.5, 1, 100, std::nullopt, range },
        { "float above max", 100.5, 1, 100, 100, "" },
        { "huge float", 1e300, 1, 100, std::nullopt, range },
        { "huge negative float", -1e300, 1, 100, std::nullopt, range },
        { "infinity", std::numeric_limits<double>::infinity(), 1, 100, std::nullopt, range },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 1, 100, std::nullopt, range },
        { "beyond int", 4294967297LL, 1, 100, std::nullopt, range },
        { "beyond int64", 18446744073709551615ULL, 1, 100, std::nullopt, range },
        { "very negative", -9223372036854775807LL, 1, 100, std::nullopt, range },
        { "full int range", INT_MAX, INT_MIN, INT_MAX, INT_MAX, "" },
        { "string", "7", 1, 100, std::nullopt, "[json.exception.type_error.302] type must be number, but is string" },
        { "null", nullptr, 1, 100, std::nullopt, "[json.exception.type_error.302] type must be number, but is null" },
        { "array", json::array ({ 7 }), 1, 100, std::nullopt, "[json.exception.type_error.302] type must be number, but is array" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        try
        {
            const int value = nam::read_int_value (row.value, "k", row.min_value, row.max_value);
            // ASSERT returns from the whole test body, so a row accepted when it should have been
            // refused stops the rows after it.
            ASSERT_TRUE (row.expected.has_value()) << "read " << value;
            EXPECT_EQ (value, *row.expected);
        }
        catch (const std::exception& e)
        {
            // A throw is right only for rows with no expected value, and then the text must match
            // too.
            EXPECT_FALSE (row.expected.has_value());
            EXPECT_EQ (std::string (e.what()), row.error);
        }
    }

    // By key: a missing key is the library's error, a present one is checked.
    const json object = { { "k", 5 } };
    // read_int looks up the key with the library's checked access. A missing key is out_of_range,
    // and a non-object is a type_error.
    EXPECT_EQ (nam::read_int (object, "k", 1, 10), 5);
    EXPECT_THROW (nam::read_int (object, "missing", 1, 10), json::out_of_range);
    EXPECT_THROW (nam::read_int (json::array(), "k", 1, 10), json::type_error);
    // read_int_or falls back to its default only when the key is absent. A present null is a type
    // error, and a present value outside the bounds throws: 5 with a minimum of 6.
    EXPECT_EQ (nam::read_int_or (object, "missing", 3, 1, 10), 3);
    EXPECT_EQ (nam::read_int_or (object, "k", 3, 1, 10), 5);
    EXPECT_THROW (nam::read_int_or ({ { "k", nullptr } }, "k", 3, 1, 10), json::type_error);
    EXPECT_THROW (nam::read_int_or (object, "k", 3, 6, 10), std::runtime_error);

    // A long key name is cut in the message.
    try
    {
        (void) nam::read_int_value (0, std::string (500, 'k'), 1, 2);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // A 500-character key is cut to 64 characters plus "..." inside the quotes, and the bounds
        // still follow.
        EXPECT_EQ (std::string (e.what()), "Model config: '" + std::string (64, 'k') + "...' out of range [1, 2]");
    }

    // Through a whole load.
    EXPECT_EQ (load_error (gain_with_config ({ { "channels", 1e12 } })),
               "Model config: 'channels' out of range [1, " + std::to_string (nam::limits::kMaxModelChannels) + "]");
    // The 64 in this message is kMaxModelChannels, as the line above spells out through
    // std::to_string.
    EXPECT_EQ (load_error (gain_with_config ({ { "channels", 0 } })), "Model config: 'channels' out of range [1, 64]");
    // 2.7 truncates to 2 channels and loads.
    EXPECT_EQ (load_error (gain_with_config ({ { "channels", 2.7 } })), "");
}

// Documents within every size limit whose loading once took minutes (each loaded and
// played): the work of a sample and of the prewarm is bounded for every architecture, summed
// through a chain. The largest real shapes still load.
TEST_F (ModelLoading, WorkLimit)
{
    // Every weight is 0.0 and the count is whatever the row gives, so a refusal here comes from a
    // size or work check, not from the weight values.
    const auto document = [] (const char* architecture, json config, std::size_t weights, double rate = 48000.0)
    {
        return json { { "version", "0.5.4" }, { "architecture", architecture }, { "config", std::move (config) },
                      { "sample_rate", rate }, { "weights", std::vector<float> (weights, 0.0f) } };
    };
    const auto lstm = [&] (int layers, int hidden, double rate)
    {
        const json config { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } };
        // The weight count comes from RequiredWeightCount, so an LSTM row can be refused only by
        // its work or its prewarm, never by a short weight list.
        return document ("LSTM", config, (std::size_t) nam::lstm::LSTM::RequiredWeightCount (layers, 1, hidden, 1), rate);
    };
    // One layer array of non-gated layers with kernel size k; weights counted as the model reads them.
    const auto wavenet = [&] (int channels, int kernel, std::vector<int> dilations, int head = 1)
    {
        const std::size_t c = channels, n = dilations.size();
        const json array { { "input_size", 1 },   { "condition_size", 1 }, { "channels", channels }, { "head_size", head },
                           { "kernel_size", kernel }, { "dilations", dilations }, { "activation", "Tanh" },
                           { "gated", false },      { "head_bias", true } };
        // Example: 22 channels, kernel 3, 16 layers, head 1 gives 22 + 16 × (3·484 + 22 + 22 + 484
        // + 22) + 22 + 1 + 1 = 22 + 16 × 2002 + 24 = 32078 weights.
        const std::size_t weights = c + n * (kernel * c * c + c + c + c * c + c) + c * head + head + 1;
        return document ("WaveNet", { { "layers", { array } }, { "head", nullptr }, { "head_scale", 0.02 } }, weights);
    };
    const auto chain = [&] (std::vector<json> children)
    {
        return json { { "version", "0.5.4" }, { "architecture", "Sequential" }, { "config", { { "models", children } } },
                      { "sample_rate", 48000 }, { "weights", json::array() } };
    };
    const std::vector<int> longest (16, 65535); // a receptive field of 2.1 million samples

    // With kernel 3 each layer adds 2 × 65535 = 131070 samples, so 16 layers give 2097121
    // including the current sample. The chain row is 15 layers, 1966051 samples, plus the LSTM's
    // 24000 prewarm samples of half a second at 48 kHz: 1990051. The counts of a chain's children
    // add up.
    const struct
    {
        const char* name;
        json document;
        const char* error; // the start of the message, "" when the document loads
    } rows[] = {
        { "LSTM 1 x 1023 at 768 kHz (249 s)", lstm (1, 1023, 768000.0), "Model work of " },
        { "LSTM 2 x 1024 at 48 kHz (121 s)", lstm (2, 1024, 48000.0), "Model work of " },
        { "ConvNet of 512 channels, 14 layers of dilation 8192 (70 s)",
          document ("ConvNet", { { "channels", 512 }, { "dilations", std::vector<int> (14, 8192) }, { "batchnorm", false }, { "activation", "Tanh" } }, 10),
          "Model work of " },
        { "WaveNet of 22 channels, 16 layers of dilation 65535 (14 s)", wavenet (22, 3, longest),
          "Model load of 2097121 samples at " },
        // Each child passes alone; the chain prewarms the sum of their counts through both.
        { "chain of a long receptive field and a denser model (319 s)",
          chain ({ wavenet (1, 3, std::vector<int> (15, 65535)), lstm (1, 32, 48000.0) }), "Model load of 1990051 samples at " },
        { "largest real LSTM, 2 x 64", lstm (2, 64, 48000.0), "" },
        { "WaveNet of 32 channels", wavenet (32, 3, { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 }), "" },
    };
    for (const auto& row : rows)
    {
        const auto error = load_error (row.document);
        // Only the start of the message is compared. substr stops at the end of a shorter message,
        // so an empty error is compared whole.
        EXPECT_EQ (error.substr (0, std::string (row.error).size()), row.error) << row.name << ": " << error;
        // An empty prefix matches every message, so rows meant to load must also be checked for an
        // empty error.
        if (*row.error == 0)
        {
            EXPECT_EQ (error, "") << row.name;
        }
    }
}

// Documents whose every model passes every limit alone, but which ask for gigabytes as a
// whole through the models nested in them: 64 chains of 64 chains of 2 filters (1.2 MB) ran a
// loader out of 4 GB after 35 s at blocks of 4096. The models and floats of the whole
// document are weighed, at the longest block the model host gives a model of its rate,
// before any of it is built; the same models in smaller numbers load.
TEST_F (ModelLoading, DocumentLimits)
{
    // Each filter is a Linear model with one weight. Its in and out channels are what the wide
    // rows change.
    const auto filter = [] (int in, int out)
    {
        return json { { "version", "0.5.4" }, { "architecture", "Linear" },
                      { "config", { { "receptive_field", 1 }, { "bias", false }, { "in_channels", in }, { "out_channels", out } } },
                      { "weights", { 0.5 } } };
    };
    const auto chain = [] (std::vector<json> children, double rate = 48000.0)
    {
        return json { { "version", "0.5.4" }, { "architecture", "Sequential" }, { "config", { { "models", std::move (children) } } },
                      { "sample_rate", rate }, { "weights", json::array() } };
    };
    // count identical copies of one document, to build chains and containers of many children.
    const auto copies = [] (int count, const json& document) { return std::vector<json> ((std::size_t) count, document); };
    // 64 channels in and out: about 26 M floats at blocks of 6,208 frames (a 48 kHz model),
    // mostly the input histories, which grow with the block.
    const json wide = filter (64, 64);
    // A mono chain through n wide filters, as a container's submodel or a condition model must be.
    const auto mono = [&] (int n)
    {
        // n wide filters between a 1-to-64 and a 64-to-1 filter: n + 2 filters, plus the chain
        // itself, makes n + 3 models.
        auto models = copies (n, wide);
        models.insert (models.begin(), filter (1, 64));
        models.push_back (filter (64, 1));
        return chain (models);
    };
    const auto container = [] (std::vector<json> models)
    {
        json submodels = json::array();
        for (std::size_t i = 0; i < models.size(); ++i)
            submodels.push_back ({ { "max_value", (double) (i + 1) / (double) models.size() }, { "model", models[i] } });
        return json { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "config", { { "submodels", submodels } } },
                      { "weights", json::array() } };
    };
    // A one-layer WaveNet of one channel at 48 kHz whose condition model is `condition`.
    const auto conditioned = [] (json condition)
    {
        // One layer, one channel and kernel 1: the WaveNet itself is small, so its refusals below
        // come from its condition model.
        const json array { { "input_size", 1 },   { "condition_size", 1 }, { "channels", 1 },     { "head_size", 1 },
                           { "kernel_size", 1 },  { "dilations", { 1 } }, { "activation", "Tanh" }, { "gated", false },
                           { "head_bias", true } };
        return json { { "version", "0.5.4" }, { "architecture", "WaveNet" },
                      { "config", { { "layers", { array } }, { "head", nullptr }, { "head_scale", 0.02 }, { "condition_dsp", std::move (condition) } } },
                      { "sample_rate", 48000 }, { "weights", std::vector<float> (9, 0.1f) } };
    };
    const std::string too_many = "Model document makes ";
    const std::string too_large_48k = "floats at blocks of 6208 frames, more than the limit of 134217728";

    const struct
    {
        const char* name;
        json document;
        std::string error; // a part of the message, "" when the document loads
    } rows[] = {
        { "64 chains of 64 chains of 2 filters (12,353 models)", chain (copies (64, chain (copies (64, chain (copies (2, filter (1, 1))))))),
          "Model document makes 12353 models, more than the limit of 256" },
        { "2 chains of 64 chains of 2 filters (387 models)", chain (copies (2, chain (copies (64, chain (copies (2, filter (1, 1))))))),
          "Model document makes 387 models, more than the limit of 256" },
        { "a container of 4 chains of 64 filters (261 models)", container (copies (4, chain (copies (64, filter (1, 1))))),
          "Model document makes 261 models, more than the limit of 256" },
        { "one chain of 64 chains of 2 filters (193 models)", chain (copies (64, chain (copies (2, filter (1, 1))))), "" },
        { "one chain of 64 filters", chain (copies (64, filter (1, 1))), "" },
        { "a chain of 6 wide filters", chain (copies (6, wide)), too_large_48k },
        { "a chain of 3 wide filters", chain (copies (3, wide)), "" },
        { "a chain of 3 wide filters at 96 kHz (blocks of 12,352 frames)", chain (copies (3, wide), 96000.0),
          "floats at blocks of 12352 frames, more than the limit of 134217728" },
        { "a chain of 3 wide filters at 44.1 kHz", chain (copies (3, wide), 44100.0), "" },
        { "a container of 3 mono chains through a wide filter", container (copies (3, mono (1))), too_large_48k },
        { "a container of 2 mono chains through a wide filter", container (copies (2, mono (1))), "" },
        { "a WaveNet conditioned by a mono chain through 5 wide filters", conditioned (mono (5)), too_large_48k },
        { "a WaveNet conditioned by a mono chain through 2 wide filters", conditioned (mono (2)), "" },
    };
    for (const auto& row : rows)
    {
        const auto error = load_error (row.document);
        // Rows that load must give no message. Refused rows need only contain their part, plus one
        // of the two starts checked below.
        if (row.error.empty())
        {
            EXPECT_EQ (error, "") << row.name;
        }
        else
        {
            EXPECT_NE (error.find (row.error), std::string::npos) << row.name << ": " << error;
            // Both refusals say "Model document ...": either the count of models ("makes") or the
            // floats needed ("needs"). Either start is accepted for any refused row.
            EXPECT_TRUE (error.rfind (too_many, 0) == 0 || error.rfind ("Model document needs ", 0) == 0) << row.name << ": " << error;
        }
    }
}

// The prewarm cap is inclusive: exactly kMaxPrewarmSamples loads, and one more is refused, 2097153
// against 2097152. INT_MAX is refused as itself.
TEST_F (ModelLoading, PrewarmCap)
{
    const auto cap = nam::limits::kMaxPrewarmSamples;
    EXPECT_EQ (load_error (gain_with_config ({ { "prewarm_samples", cap } })), "");
    EXPECT_EQ (load_error (gain_with_config ({ { "prewarm_samples", cap + 1 } })),
               "Model prewarm of 2097153 samples exceeds the limit of 2097152");
    EXPECT_EQ (load_error (gain_with_config ({ { "prewarm_samples", INT_MAX } })),
               "Model prewarm of 2147483647 samples exceeds the limit of 2097152");
    // The check applies to nested models and to the composite's own count.
    EXPECT_EQ (load_error (vantor::test::test_nest_document (gain_with_config ({ { "prewarm_samples", cap + 1 } }))),
               "Model prewarm of 2097153 samples exceeds the limit of 2097152");
}

TEST_F (ModelLoading, ModelNestingDepth)
{
    const int cap = nam::limits::kMaxModelNestingDepth;
    // The 16-level row below needs at least 17 documents to be allowed.
    ASSERT_GE (cap, 17); // at least 16 levels of nested documents below the top one
    EXPECT_EQ (load_error (nested (16)), "");
    EXPECT_EQ (load_error (nested (cap - 1)), ""); // cap documents in all
    // One document more than the cap is refused with a message. So are 200 levels, with the same
    // message rather than by running out of stack.
    EXPECT_EQ (load_error (nested (cap)), "create_dsp: model documents nested more than " + std::to_string (cap) + " levels deep");
    EXPECT_EQ (load_error (nested (200)), "create_dsp: model documents nested more than " + std::to_string (cap) + " levels deep");
}

TEST_F (ModelLoading, JsonNestingDepth)
{
    // A deep config is refused before it is copied; a copy recurses once per level.
    auto deep_array = [] (int levels) {
        json value = 1;
        for (int i = 0; i < levels; ++i)
            value = json::array ({ std::move (value) });
        return value;
    };
    const std::string error = "JSON nesting deeper than " + std::to_string (nam::limits::kMaxJsonDepth) + " levels";
    // 100 arrays under the config object load, so the limit is well above that.
    EXPECT_EQ (load_error (gain_with_config ({ { "deep", deep_array (100) } })), "");
    // kMaxJsonDepth arrays inside the config object is one level past the limit and is refused.
    // The 5000-level metadata row shows metadata is checked as well.
    EXPECT_EQ (load_error (gain_with_config ({ { "deep", deep_array (nam::limits::kMaxJsonDepth) } })), error);
    EXPECT_EQ (load_error (with (vantor::test::test_gain_document(), "metadata", deep_array (5000))), error);

    // A document parsed from text nested 200,000 levels deep: the parser and the
    // destructor of nlohmann-json work without recursion, and so does the check.
    const std::string text = R"({"version":"0.5.0","architecture":"TestGain","weights":[1],"config":)"
                              + std::string (200000, '[') + std::string (200000, ']') + "}";
    // The parse itself must succeed at this depth, so the refusal below comes from the depth check
    // inside create_dsp.
    const json parsed = json::parse (text);
    EXPECT_EQ (load_error (parsed), error);

    // The limit itself.
    EXPECT_NO_THROW (nam::check_json_depth (deep_array (10), 10));
    EXPECT_THROW (nam::check_json_depth (deep_array (11), 10), std::runtime_error);
    // An empty array or object still counts as a level: [[], {}] has depth 2 and passes a limit of
    // 2, while [[{}]] has depth 3 and does not. A plain number is depth 0.
    EXPECT_NO_THROW (nam::check_json_depth (json::array ({ json::array(), json::object() }), 2));
    EXPECT_THROW (nam::check_json_depth (json::array ({ json::array ({ json::object() }) }), 2), std::runtime_error);
    EXPECT_NO_THROW (nam::check_json_depth (json (3), 0));
}

TEST_F (ModelLoading, ShortText)
{
    // The default limit is 64 characters: 64 pass unchanged, 65 are cut to 64 plus "...". The
    // second argument sets another limit, here 3.
    EXPECT_EQ (nam::short_text ("abc"), "abc");
    EXPECT_EQ (nam::short_text (std::string (64, 'a')), std::string (64, 'a'));
    EXPECT_EQ (nam::short_text (std::string (65, 'a')), std::string (64, 'a') + "...");
    EXPECT_EQ (nam::short_text ("abcdef", 3), "abc...");
}
} // namespace
