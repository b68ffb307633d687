#include <gtest/gtest.h>

#include "FileLimits.h"
#include "ModelFile.h"
#include "WholeFile.h"
#include "nam/limits.h"
#include "nam/get_dsp.h"

#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
juce::MemoryBlock blockOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

// What a call threw: its type and message, or nothing.
template <typename Call>
std::string thrownBy (Call call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return std::string (typeid (e).name()) + ": " + e.what();
    }
    return {};
}

nlohmann::json withoutWeights (nlohmann::json document)
{
    if (document.is_object())
        document.erase ("weights");
    return document;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

// The parser must give what parsing into a document gives: the same failure, or the same
// document apart from "weights", and the weights the engine would read from it, to the bit.
void expectSameAsDocument (const std::string& text, int maxDepth = vantor::limits::namMaxJsonDepth)
{
    SCOPED_TRACE (text.substr (0, 200));
    nlohmann::json document;
    nam::ParsedModel parsed;
    const auto documentError = thrownBy ([&] { document = vantor::parseJson (blockOf (text), maxDepth, "deep"); });
    const auto parsedError = thrownBy ([&] { parsed = vantor::parseNamJson (blockOf (text), maxDepth, "deep"); });
    ASSERT_EQ (parsedError, documentError);
    if (! documentError.empty())
        return;

    EXPECT_EQ (parsed.document.is_object() ? withoutWeights (parsed.document) : parsed.document, withoutWeights (document));
    std::vector<float> weights;
    const auto weightsError = thrownBy ([&] { weights = nam::read_weights (document); });
    if (parsed.weights.has_value())
    {
        EXPECT_FALSE (parsed.document.contains ("weights"));
        EXPECT_EQ (weightsError, "");
        EXPECT_TRUE (sameBits (*parsed.weights, weights));
    }
    else
    {
        EXPECT_EQ (thrownBy ([&] { nam::read_weights (parsed.document); }), weightsError);
    }
}
} // namespace

TEST (ParseNamJson, GivesTheDocumentAndTheWeightsTheEngineWouldRead)
{
    const std::string cases[] = {
        // Numbers of every kind: integers (-0 is an integer, so +0.0f), unsigned beyond
        // int64, doubles that round, underflow to 0 or a subnormal, beyond float (an
        // infinity), beyond double.
        R"({"version": "0.5.4", "weights": [0, -0, -0.0, 1, -7, 18446744073709551615, 9223372036854775808, 0.1, 1e-46, 1.4e-45, 3.4028235e38, 3.5e38, -1e39, 1e400, 2.5E-3, 0.30000000000000004]})",
        R"({"weights": []})",
        R"({"a": {"weights": [1, 2]}, "weights": [3], "config": {"weights": [4]}, "b": [1, [2, {"weights": 5}]]})",
        // Not an array of numbers: the document keeps it, reading it fails as before.
        R"({"weights": [1, 2.5, null, 3]})",
        R"({"weights": [1, "2"]})",
        R"({"weights": [true]})",
        R"({"weights": [1, [2]]})",
        R"({"weights": [1, {"w": 2}]})",
        R"({"weights": "none"})",
        R"({"weights": {"0": 1}})",
        R"({"weights": 1.5})",
        R"({"weights": null})",
        R"({"config": {}})",
        // Duplicate keys: the last one counts.
        R"({"weights": [1, 2], "weights": [3]})",
        R"({"weights": [1, 2], "weights": "x"})",
        R"({"weights": "x", "weights": [4, 5]})",
        R"({"weights": [1, null], "weights": [6]})",
        R"({"weights": [7], "weights": [8, null]})",
        // Not an object at the root.
        R"([{"weights": [1]}])",
        R"([1, 2])",
        R"("weights")",
        R"(12)",
        // Plain arrays in every spacing, strings holding brackets and quotes, keys of the
        // same name further down, escaped keys, long and extreme numbers.
        "{\"weights\"\t:\r\n[ 1 ,\n\t-2.5e-3\r, 0E+2 ] , \"a\" : \"x]}\\\"{[\", \"b\": {\"weights\": [9]}}",
        R"({"a": [{"weights": "x"}], "weights" : [ ], "b": "weights"})",
        R"({"weig\u0068ts": [1, 2]})",
        R"({"weights": [1, 2], "weig\u0068ts": [3]})",
        R"({"weights": [3.14159265358979323846264338327950288419716939937510582097494459230781640628620899862803482534211706798214808651328230664709384460955058223172535940812848111745028410270193852110555964462294895493038196, 123456789012345678901234567890, -123456789012345678901234567890, 4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e-320, -0.0]})",
        R"({"weights": [1, 1e-400, -1e-400, 1e400]})",
        "\xEF\xBB\xBF{\"weights\": [1]}",
        // Malformed: the library's messages at the same places.
        R"({"weights": [1, 2], "a": })",
        R"({"weights": [1, 2]} {"b": 1})",
        R"({"weights": [1, 2], "a": "\x"})",
        R"({"weights": [1 2]})",
        R"({"weights": [-]})",
        R"({"weights": [1e]})",
        R"({"weights": [1, ]})",
        R"({"weights": [1, 2)",
        R"({"weights": [1, 2,]})",
        R"({"weights": [01]})",
        R"({"weights": [1.]})",
        R"({"weights": [+1]})",
        R"({"weights": [1] // comment
})",
        R"({"weights": [1]} x)",
        R"({"weights" [1]})",
        "",
        "   ",
    };
    for (const auto& text : cases)
        expectSameAsDocument (text);

    // The depth limit at every depth around a weights array and a config.
    const std::string deep = R"({"config": {"a": [[{"b": 1}]]}, "weights": [1, [[2]], 3], "c": {}})";
    for (int maxDepth = 0; maxDepth <= 6; ++maxDepth)
        expectSameAsDocument (deep, maxDepth);
    for (int maxDepth = 0; maxDepth <= 3; ++maxDepth)
        expectSameAsDocument (R"({"weights": [1, 2], "d": [[]]})", maxDepth);
}

TEST (ParseNamJson, RealCapturesGiveTheSameWeightsAndModel)
{
    std::vector<juce::File> files;
    for (const auto& dir : { juce::File (VANTOR2_REALDATA_DIR), juce::File (VANTOR2_FIXTURES_DIR) })
        if (dir.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*.nam"))
                files.push_back (entry.getFile());
    ASSERT_FALSE (files.empty()) << "no .nam files in the fixtures";

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFullPathName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_EQ (vantor::readWholeFile (file, nam::limits::kMaxModelFileBytes, bytes), vantor::WholeFileRead::ok);
        const auto text = bytes.toString().toStdString();
        expectSameAsDocument (text);

        // Built from either, a model gives the same output to the bit.
        const auto document = vantor::parseJson (bytes, vantor::limits::namMaxJsonDepth, "deep");
        const auto parsed = vantor::parseNamJson (bytes, vantor::limits::namMaxJsonDepth, "deep");
        nam::ModelData fromDocument, fromParsed;
        std::unique_ptr<nam::DSP> a, b;
        const auto errorA = thrownBy ([&] { a = nam::create_dsp (document, fromDocument, false); });
        const auto errorB = thrownBy ([&] { b = nam::create_dsp (parsed, fromParsed, false); });
        ASSERT_EQ (errorB, errorA);
        if (a == nullptr)
            continue;
        EXPECT_TRUE (sameBits (fromParsed.weights, fromDocument.weights));
        if (a->NumInputChannels() != 1 || a->NumOutputChannels() != 1)
            continue;
        constexpr int frames = 256;
        std::vector<float> in (frames), outA (frames), outB (frames);
        for (int i = 0; i < frames; ++i)
            in[(size_t) i] = 0.3f * std::sin (0.05f * (float) i);
        for (auto* model : { a.get(), b.get() })
        {
            model->Reset (48000.0, frames);
            float* inputs[] = { in.data() };
            float* outputs[] = { model == a.get() ? outA.data() : outB.data() };
            model->Process (inputs, outputs, frames);
        }
        EXPECT_TRUE (sameBits (outA, outB));
    }
}
