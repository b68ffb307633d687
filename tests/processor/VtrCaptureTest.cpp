/*
 * Checks the VTR capture rules from three sides: sanitiseCapture against a table of single edits
 * to a tiny valid capture, copyWhitelistedConfig on values that are not objects, and
 * loadCaptureForVtr on files written to a scratch folder. Each outcome is reduced to one string by
 * outcomeOf, so JSON library errors, refusals with their exact message, and acceptance all go
 * through one comparison. The loader tests also wrap captures in SlimmableContainer documents with
 * the local container helper, to check which submodel is chosen and what it inherits from the
 * container. The last test reads a real capture and is skipped when the real-data folder is
 * absent.
 */
#include "VtrCapture.h"
#include "VtrTestCaptures.h"

#include "nam/get_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using nlohmann::json;
using vantor::test::CaptureShape;
using vantor::test::tinyCapture;

namespace
{
// Expected texts of runtime_error refusals, compared exactly: any change to a message in the code
// under test fails the table rows that use it.
const std::string notCompatible = "This file is not compatible with VTR. Try another NAM file.";
const std::string badRate = "The capture needs a valid sample rate between 8 and 192 kHz.";
// Markers in angle brackets, unlike any expected message in these tables, so an acceptance or a
// JSON library error is never mistaken for a refusal text.
const std::string jsonError = "<JSON library error>";
const std::string accepted = "<accepted>";

// Runs the action and turns its result into one string: the accepted marker if it returns, the
// jsonError marker for any nlohmann json::exception (a wrong type or a missing key met while
// reading), or the runtime_error's own message. Any other exception escapes and fails the test.
std::string outcomeOf (const std::function<void()>& action)
{
    try
    {
        action();
        return accepted;
    }
    catch (const json::exception&)
    {
        return jsonError;
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Returns a reference, so a row can edit the first layer array in place; operator[] on a non-const
// json inserts keys that are missing rather than throwing.
json& firstArray (json& model) { return model["config"]["layers"][0]; }
} // namespace

TEST (VtrCapture, TinyCapturesOfBothShapesAreRealWaveNets)
{
    // The fixtures of every VTR test: if these did not load, the bundle tests would prove nothing.
    for (const auto shape : { CaptureShape::small, CaptureShape::large })
    {
        // create_dsp builds a playable model from the JSON; a null result or a channel count other
        // than one would mean the fixture is not a loadable WaveNet.
        const auto model = nam::create_dsp (tinyCapture (shape));
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (model->NumInputChannels(), 1);
        EXPECT_EQ (model->NumOutputChannels(), 1);
    }
}

TEST (VtrCapture, EveryCaptureRuleAsOneTable)
{
    // One table row: an edit applied to a fresh fixture, the outcome string it must produce, and
    // the fixture shape, small unless given.
    struct Case
    {
        const char* name;
        std::function<void (json&)> change;
        std::string expected;
        CaptureShape shape = CaptureShape::small;
    };

    // An array of `count` copies of `each`; for example dilations (64, 512) gives 64 entries of
    // 512, whose sum is 32768.
    const auto dilations = [] (int count, int each) { return json (std::vector<int> (static_cast<std::size_t> (count), each)); };

    // The rows pin each limit from both sides: 1,000,000 weights pass and 1,000,001 fail, 64
    // dilations pass and 65 fail, a dilation sum of 32768 passes and 32769 fails, and rates of
    // 8000 and 192000 pass while 7999 and 192001 fail. Some malformed shapes are refused by a
    // rule, others only surface as a JSON library error.
    const std::vector<Case> cases {
        { "small shape", [] (json&) {}, accepted },
        { "large shape 12 then 6", [] (json&) {}, accepted, CaptureShape::large },
        { "large shape reversed 6 then 12",
          [] (json& m) { std::swap (m["config"]["layers"][0]["channels"], m["config"]["layers"][1]["channels"]); },
          notCompatible, CaptureShape::large },
        { "one array of 12 channels", [] (json& m) { m["config"]["layers"].erase (1); }, notCompatible, CaptureShape::large },
        { "three arrays", [] (json& m) { m["config"]["layers"].push_back (m["config"]["layers"][1]); }, notCompatible, CaptureShape::large },
        { "one array of 4 channels", [] (json& m) { firstArray (m)["channels"] = 4; }, notCompatible },

        { "not an object", [] (json& m) { m = json::array(); }, notCompatible },
        { "no weights", [] (json& m) { m.erase ("weights"); }, notCompatible },
        { "weights not an array", [] (json& m) { m["weights"] = 1.0; }, notCompatible },
        { "no weight", [] (json& m) { m["weights"] = json::array(); }, notCompatible },
        { "a million weights", [] (json& m) { m["weights"] = std::vector<float> (1'000'000, 0.5f); }, accepted },
        { "a million and one weights", [] (json& m) { m["weights"] = std::vector<float> (1'000'001, 0.5f); }, notCompatible },
        { "a weight as text", [] (json& m) { m["weights"][3] = "0.5"; }, notCompatible },
        { "a weight as bool", [] (json& m) { m["weights"][3] = true; }, notCompatible },
        { "a weight that is NaN", [] (json& m) { m["weights"][3] = std::nan (""); }, notCompatible },
        { "an integer weight", [] (json& m) { m["weights"][3] = 2; }, accepted },

        { "architecture LSTM", [] (json& m) { m["architecture"] = "LSTM"; }, notCompatible },
        { "no architecture", [] (json& m) { m.erase ("architecture"); }, notCompatible },
        { "architecture not text", [] (json& m) { m["architecture"] = 1; }, jsonError },

        { "no config", [] (json& m) { m.erase ("config"); }, jsonError },
        { "no layers", [] (json& m) { m["config"].erase ("layers"); }, jsonError },
        { "layers empty", [] (json& m) { m["config"]["layers"] = json::array(); }, notCompatible },
        { "five layer arrays", [] (json& m) { m["config"]["layers"] = std::vector<json> (5, firstArray (m)); }, notCompatible },
        { "layer array not an object", [] (json& m) { firstArray (m) = 3; }, jsonError },
        { "no channels", [] (json& m) { firstArray (m).erase ("channels"); }, jsonError },
        { "channels as text", [] (json& m) { firstArray (m)["channels"] = "3"; }, jsonError },
        { "channels 0", [] (json& m) { firstArray (m)["channels"] = 0; }, notCompatible },
        { "channels 33", [] (json& m) { firstArray (m)["channels"] = 33; }, notCompatible },
        { "channels 1e300", [] (json& m) { firstArray (m)["channels"] = 1e300; }, notCompatible },
        { "no dilations", [] (json& m) { firstArray (m).erase ("dilations"); }, jsonError },
        { "dilations empty", [] (json& m) { firstArray (m)["dilations"] = json::array(); }, notCompatible },
        { "65 dilations", [&] (json& m) { firstArray (m)["dilations"] = dilations (65, 1); }, notCompatible },
        { "dilation 0", [] (json& m) { firstArray (m)["dilations"][0] = 0; }, notCompatible },
        { "dilation -1", [] (json& m) { firstArray (m)["dilations"][0] = -1; }, notCompatible },
        { "dilation 8193", [] (json& m) { firstArray (m)["dilations"][0] = 8193; }, notCompatible },
        { "dilation written 2.0", [] (json& m) { firstArray (m)["dilations"][0] = 2.0; }, notCompatible },
        { "64 dilations of 512 (sum 32768)", [&] (json& m) { firstArray (m)["dilations"] = dilations (64, 512); }, accepted },
        { "dilation sum 32769",
          [&] (json& m) {
              // Starts from the accepted maximum, 64 × 512 = 32768; raising one entry to 513 makes
              // the sum exactly 32769 while the count stays 64.
              firstArray (m)["dilations"] = dilations (64, 512);
              firstArray (m)["dilations"][7] = 513;
          },
          notCompatible },

        { "sample rate 8000", [] (json& m) { m["sample_rate"] = 8000; }, accepted },
        { "sample rate 192000", [] (json& m) { m["sample_rate"] = 192000.0; }, accepted },
        { "sample rate 7999", [] (json& m) { m["sample_rate"] = 7999; }, badRate },
        { "sample rate 192001", [] (json& m) { m["sample_rate"] = 192001; }, badRate },
        { "no sample rate", [] (json& m) { m.erase ("sample_rate"); }, badRate },
        { "sample rate infinite", [] (json& m) { m["sample_rate"] = std::numeric_limits<double>::infinity(); }, badRate },
        { "sample rate as text", [] (json& m) { m["sample_rate"] = "48000"; }, jsonError },

        { "condition model null", [] (json& m) { m["config"]["condition_dsp"] = nullptr; }, accepted },
        { "condition model present", [] (json& m) { m["config"]["condition_dsp"] = tinyCapture (CaptureShape::small); }, notCompatible },
        { "slimmable null", [] (json& m) { firstArray (m)["slimmable"] = nullptr; }, accepted },
        { "slimmable present", [] (json& m) { firstArray (m)["slimmable"] = { { "method", "slice_channels_uniform" } }; }, notCompatible },
        { "no version", [] (json& m) { m.erase ("version"); }, jsonError },
    };

    // Every row gets its own fresh fixture, so no edit leaks into the next row; the row name is
    // streamed into a failure to identify it.
    for (const auto& c : cases)
    {
        auto model = tinyCapture (c.shape);
        c.change (model);
        // The sanitised result is discarded here; only whether it returns and what it throws are
        // compared.
        EXPECT_EQ (outcomeOf ([&] { sanitiseCapture (model); }), c.expected) << c.name;
    }
}

TEST (VtrCapture, SanitisedObjectKeepsOnlyPermittedKeysAndTheModelsValues)
{
    // 44100 rather than the fixture's 48000, so the check on sample_rate shows the model's own
    // value is carried over.
    auto model = tinyCapture (CaptureShape::large, 44100.0);
    // Keys outside the whitelist at every depth: in config, in a layer array, inside the kept
    // activation object, and at top level; a null condition_dsp is accepted but still dropped.
    model["config"]["made_by"] = "someone";
    model["config"]["condition_dsp"] = nullptr;
    firstArray (model)["comment"] = { { "nested", true } };
    firstArray (model)["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 0.1 }, { "colour", "red" } };
    model["training"] = { { "epochs", 100 } };

    const auto sanitised = sanitiseCapture (model);

    // Five keys remain: architecture, version, sample_rate, weights and config, so the fixture's
    // metadata and the added training are both dropped.
    EXPECT_EQ (sanitised.size(), 5u);
    EXPECT_EQ (sanitised["architecture"], "WaveNet");
    EXPECT_EQ (sanitised["version"], model["version"]);
    EXPECT_EQ (sanitised["sample_rate"], 44100.0);
    EXPECT_EQ (sanitised["weights"], model["weights"]);

    const auto& config = sanitised["config"];
    EXPECT_FALSE (config.contains ("made_by"));
    EXPECT_FALSE (config.contains ("condition_dsp"));
    // head_scale and head are whitelisted config keys and survive, head even though its value is
    // null.
    EXPECT_EQ (config["head_scale"], 0.02);
    EXPECT_TRUE (config.contains ("head"));
    const auto& array = config["layers"][0];
    EXPECT_FALSE (array.contains ("comment"));
    // Unknown keys are dropped even inside a kept object: the activation loses its colour but
    // keeps type and negative_slope.
    EXPECT_EQ (array["activation"], (json { { "type", "LeakyReLU" }, { "negative_slope", 0.1 } }));
    EXPECT_EQ (array["dilations"], model["config"]["layers"][0]["dilations"]);
    EXPECT_EQ (config["layers"][1], model["config"]["layers"][1]); // nothing to drop there

    // Sanitising is idempotent: the reader sanitises stored models again.
    EXPECT_EQ (sanitiseCapture (sanitised), sanitised);
}

TEST (VtrCapture, WhitelistCopyWalksArraysAndLeavesScalarsAlone)
{
    // Scalars come back unchanged, since they have no keys to filter.
    EXPECT_EQ (copyWhitelistedConfig (json (3.5)), json (3.5));
    EXPECT_EQ (copyWhitelistedConfig (json ("text")), json ("text"));
    // Arrays are walked element by element, nested arrays included; each object inside keeps only
    // whitelisted keys (bias and groups stay, x and y go), and null stays as it is.
    EXPECT_EQ (copyWhitelistedConfig (json::parse (R"([{"bias":true,"x":1},[{"groups":2,"y":0}],null])")),
               json::parse (R"([{"bias":true},[{"groups":2}],null])"));
    // Pins the order of vtrConfigKeys at both ends, so reordering the list fails here.
    EXPECT_EQ (vtrConfigKeys.front(), "layers");
    EXPECT_EQ (vtrConfigKeys.back(), "max_slope");
}

//==============================================================================
namespace
{
using vantor::test::ScratchFolder;

// `levels` opening brackets, a 1, then as many closing brackets; nested (2) is "[[1]]", and nested
// (64) under the weights key makes 65 levels counting the outer object.
std::string nested (int levels)
{
    return std::string (static_cast<std::size_t> (levels), '[') + "1" + std::string (static_cast<std::size_t> (levels), ']');
}

// A SlimmableContainer document with its own version 0.7.0 and rate 48000; each pair becomes one
// submodel of max_value and model, and an empty list gives an empty submodels array.
json container (std::vector<std::pair<json, json>> entries) // (max_value, model)
{
    json submodels = json::array();
    for (auto& [maxValue, model] : entries)
        submodels.push_back ({ { "max_value", maxValue }, { "model", model } });
    return { { "version", "0.7.0" }, { "architecture", "SlimmableContainer" }, { "sample_rate", 48000 },
             { "config", { { "submodels", submodels } } } };
}
} // namespace

TEST (VtrCaptureLoad, FileAndContainerRefusals)
{
    ScratchFolder scratch;
    auto lstm = tinyCapture (CaptureShape::small);
    lstm["architecture"] = "LSTM";
    auto at7999 = tinyCapture (CaptureShape::small, 7999.0);
    auto noRate = tinyCapture (CaptureShape::small);
    noRate.erase ("sample_rate");
    auto tenLevels = tinyCapture (CaptureShape::small);
    // Ten wrappings give ten container levels around the capture, one more than the nine that load
    // in the next test.
    for (int i = 0; i < 10; ++i)
        tenLevels = container ({ { 1.0, tenLevels } });
    // Text of a valid capture; cutting it in half below yields truncated JSON.
    const auto validText = tinyCapture (CaptureShape::small).dump();
    auto shortWeights = tinyCapture (CaptureShape::large);
    // One weight short of what waveNetWeightCount requires: the structure still passes the rules,
    // so the refusal can only come from building the model.
    shortWeights["weights"].erase (0);
    auto quiet = tinyCapture (CaptureShape::small);
    // Levels outside the ranges named in the expected messages; the last one lies on the container
    // rather than on the submodel.
    quiet["metadata"]["loudness"] = -300;
    auto hugeLevel = tinyCapture (CaptureShape::small);
    hugeLevel["metadata"]["input_level_dbu"] = 1e300;
    auto quietContainer = container ({ { 1.0, tinyCapture (CaptureShape::small) } });
    quietContainer["metadata"] = { { "loudness", -300 } };
    auto silent = tinyCapture (CaptureShape::small);
    // All weights zero, so the model loads but every output is zero.
    for (auto& weight : silent["weights"])
        weight = 0.0;
    auto beyondFloat = tinyCapture (CaptureShape::small);
    // 3.5e38 is a finite double but above the largest finite float, about 3.40e38.
    beyondFloat["weights"][0] = 3.5e38;

    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Rows hold raw bytes rather than JSON values, so empty, truncated and over-deep text reach
    // the reader exactly as written; the message tells which stage refused: the file read, the
    // parser, the rules, or building the model.
    const std::vector<Case> cases {
        { "empty file", "", "File is missing, empty or exceeds the 32 MB limit." },
        { "65 levels of nesting", R"({"weights":)" + nested (64) + "}", "This file is not compatible with VTR. Try another NAM file." },
        { "truncated JSON", validText.substr (0, validText.size() / 2), "This NAM file is damaged or is not compatible with VTR." },
        { "layers not an array", R"({"architecture":"WaveNet","weights":[1],"config":{"layers":{"channels":"x"}}})",
          "This file is not compatible with VTR. Try another NAM file." },
        { "layer array without channels", R"({"architecture":"WaveNet","weights":[1],"sample_rate":48000,"config":{"layers":[{"dilations":[1]}]}})",
          "This NAM file is damaged or is not compatible with VTR." },
        { "LSTM capture", lstm.dump(), "This capture is not supported in VTR mode. Use NAM mode for this file." },
        { "no architecture", R"({"weights":[1]})", "This capture is not supported in VTR mode. Use NAM mode for this file." },
        { "7999 Hz", at7999.dump(), "The capture needs a valid sample rate between 8 and 192 kHz." },
        { "no sample rate", noRate.dump(), "The capture needs a valid sample rate between 8 and 192 kHz." },
        { "a weight missing: passes the rules, does not load", shortWeights.dump(),
          "This NAM file is not compatible with VTR. Try another file or use NAM mode." },
        // Levels no capture states, and captures that load but cannot play, are refused as in
        // the NAM engine (the VTR engine plays no level from the metadata, which it drops).
        { "loudness -300", quiet.dump(), "capture.nam: This model states a loudness of -300 dB, where captures state -70 to +30 dB." },
        { "input level 1e300", hugeLevel.dump(), "capture.nam: This model states an input level of +1e+300 dBu, where captures state -60 to +60 dBu." },
        { "a container's loudness -300", quietContainer.dump(), "capture.nam: This model states a loudness of -300 dB, where captures state -70 to +30 dB." },
        { "zero weights: passes the rules, answers nothing", silent.dump(), "This NAM file is not compatible with VTR. Try another file or use NAM mode." },
        { "a weight beyond float: passes the rules, does not load", beyondFloat.dump(),
          "This NAM file is not compatible with VTR. Try another file or use NAM mode." },
        { "ten container levels", tenLevels.dump(), "Unsupported nested capture." },
        { "container without submodels", container ({}).dump(), "Capture has no usable model." },
        { "container without config", R"({"architecture":"SlimmableContainer"})", "This NAM file is damaged or is not compatible with VTR." },
        { "submodel without max_value", R"({"architecture":"SlimmableContainer","config":{"submodels":[{"model":{}}]}})",
          "This NAM file is damaged or is not compatible with VTR." },
    };

    // Every row overwrites the same capture.nam, whose name appears at the start of the level
    // messages.
    for (const auto& c : cases)
    {
        const auto file = scratch.write ("capture.nam", c.bytes);
        EXPECT_EQ (outcomeOf ([&] { loadCaptureForVtr (file); }), c.expected) << c.name;
    }
    // A file that does not exist gets the same message as an empty one.
    EXPECT_EQ (outcomeOf ([&] { loadCaptureForVtr (scratch.file ("absent.nam")); }), "File is missing, empty or exceeds the 32 MB limit.");
}

TEST (VtrCaptureLoad, ContainersYieldTheirSmallestSubmodelWhateverTheOrder)
{
    ScratchFolder scratch;
    // Seeds 1, 2 and 3 give three captures whose weights differ, so comparing the result tells
    // which submodel was picked.
    const auto a = tinyCapture (CaptureShape::small, 48000.0, 1);
    const auto b = tinyCapture (CaptureShape::small, 48000.0, 2);
    const auto c = tinyCapture (CaptureShape::small, 48000.0, 3);

    // The same three submodels in two orders; both must yield b, whose max_value 0.25 is the
    // smallest, as sanitised.
    for (const auto& order : { container ({ { 0.5, a }, { 0.25, b }, { 1.0, c } }), container ({ { 1.0, c }, { 0.5, a }, { 0.25, b } }) })
        EXPECT_EQ (loadCaptureForVtr (scratch.writeJson ("c.nam", order)), sanitiseCapture (b));

    // Equal sizes: the first wins.
    EXPECT_EQ (loadCaptureForVtr (scratch.writeJson ("c.nam", container ({ { 0.5, a }, { 0.5, b } }))), sanitiseCapture (a));

    // A submodel without version or sample rate takes the container's.
    auto bare = tinyCapture (CaptureShape::small, 44100.0);
    // With version and sample_rate removed, both can only come from the container, whose version
    // 0.7.0 differs from the fixture's 0.5.4.
    bare.erase ("version");
    bare.erase ("sample_rate");
    auto outer = container ({ { 1.0, bare } });
    // Replaces the container's 48000, so the rate found on the result cannot be the helper's
    // value.
    outer["sample_rate"] = 44100;
    const auto loaded = loadCaptureForVtr (scratch.writeJson ("c.nam", outer));
    EXPECT_EQ (loaded["version"], "0.7.0");
    EXPECT_EQ (loaded["sample_rate"], 44100);

    // Nine levels of containers around a capture load.
    auto nine = a;
    // Nine levels must load, while the ten of the previous test are refused with "Unsupported
    // nested capture.".
    for (int i = 0; i < 9; ++i)
        nine = container ({ { 1.0, nine } });
    EXPECT_EQ (loadCaptureForVtr (scratch.writeJson ("c.nam", nine)), sanitiseCapture (a));
}

TEST (VtrCaptureLoad, RealTwelveBySixCaptureLoads)
{
    // The folder comes from VANTOR2_REALDATA_DIR; the test is skipped when the file is not there.
    const auto file = juce::File (VANTOR2_REALDATA_DIR).getChildFile ("wavenet-12x6-0.5.4-loudness.nam");
    if (! file.existsAsFile())
        GTEST_SKIP() << "real-data folder absent: " << VANTOR2_REALDATA_DIR;

    const auto capture = loadCaptureForVtr (file);
    // The loaded capture has its metadata dropped, keeps the file's rate and all 6554 weights, and
    // has two layer arrays.
    EXPECT_FALSE (capture.contains ("metadata"));
    EXPECT_EQ (capture["sample_rate"], 48000);
    EXPECT_EQ (capture["weights"].size(), 6554u);
    EXPECT_EQ (capture["config"]["layers"].size(), 2u);
}
