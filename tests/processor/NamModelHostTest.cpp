/*
 * Tests the path from bytes on disk to a playing model host: a JSON reader that bounds nesting
 * depth and can be cancelled, a file reader that refuses anything but a regular file within the
 * size cap, and a host that loads a document, checks its metadata and output levels, warms the
 * model up and plays it in chunks. A registered "HostProbe" architecture writes every Reset,
 * Prewarm and block size the host gives it into one static log, so tests can check how many calls
 * came and in what order. SetUp registers the architectures and clears that log before each test.
 * Helpers build probe, container, WaveNet and Linear documents, write them to temporary folders
 * and run a host over a signal in chosen chunk sizes. Errors are compared by their exact text, so
 * any change to the loader's wording must be made here too.
 */
#include <gtest/gtest.h>

#include "../engine/test_architecture.h"
#include "ModelFile.h"
#include "WholeFile.h"
#include "NamModelHost.h"
#include "SilencingModels.h"
#include "alloc_counter.h"
#include "nam/dsp.h"
#include "nam/limits.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
// Copies the text's bytes with no terminating zero, which is the form parseJson is given when it
// reads a file.
juce::MemoryBlock blockOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

// Wraps inner in levels pairs of brackets: nested (3, "1") gives "[[[1]]]".
std::string nested (int levels, const std::string& inner)
{
    return std::string ((size_t) levels, '[') + inner + std::string ((size_t) levels, ']');
}

// Returns the message of the runtime_error that readModelFile throws, or an empty string when the
// read succeeds; other exception types are not caught here.
std::string readError (const juce::File& file)
{
    try
    {
        readModelFile (file);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return {};
}

// Holds a fresh temporary path that is turned into a directory; the destructor deletes it and its
// contents even when a fatal assertion leaves the test early.
struct TempFolder
{
    juce::File dir = juce::File::createTempFile ("vantor2-modelfile");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (ParseJson, RefusesValuesEnclosedByMoreThanTheLimit)
{
    // Sixty-four levels are within the default limit, and dumping the result gives back exactly
    // the input text.
    EXPECT_EQ (vantor::parseJson (blockOf (nested (64, "1"))).dump(), nested (64, "1"));
    EXPECT_THROW (
        {
            try
            {
                vantor::parseJson (blockOf (nested (65, "1")));
            }
            catch (const std::runtime_error& e)
            {
                // Too deep a document gets the general incompatibility sentence, not a message
                // about depth.
                EXPECT_STREQ (e.what(), "This file is not compatible with VTR. Try another NAM file.");
                throw;
            }
        },
        std::runtime_error);

    // A million levels stop at the limit instead of building (and later copying) them.
    EXPECT_THROW (vantor::parseJson (blockOf (nested (1'000'000, "")), 1024, "deep"), std::runtime_error);
    // Trailing commas, comments and empty input fail with the library's parse_error rather than
    // runtime_error, so syntax errors stay apart from depth errors.
    EXPECT_THROW (vantor::parseJson (blockOf ("{\"a\": 1,}")), nlohmann::json::parse_error);
    EXPECT_THROW (vantor::parseJson (blockOf ("{} // comment")), nlohmann::json::parse_error);
    EXPECT_THROW (vantor::parseJson (juce::MemoryBlock()), nlohmann::json::parse_error);
}

// The reader builds its documents itself (to check depth and the loader's flag as it goes):
// what it builds must be what the library's own parser builds.
TEST (ParseJson, BuildsWhatTheLibraryBuildsAndStopsWhenCancelled)
{
    // The texts cover a 64-bit unsigned value, escapes, negative zero, duplicate keys at two
    // depths and bare scalars as the whole document.
    for (const std::string text : { R"({"a": [1, -2, 3.5e-3, 18446744073709551615, true, null, "x\u00e9\n"], "b": {"c": {}, "d": []}})",
                                    R"({"k": 1, "k": [2], "z": {"k": 3, "k": 4}})", R"([[], [[{}]], "s", -0.0])", "7", "\"text\"" })
    {
        const auto ours = vantor::parseJson (blockOf (text));
        const auto theirs = nlohmann::json::parse (text);
        EXPECT_EQ (ours, theirs) << text;
        // Comparing the dumps as well catches what == lets through, such as -0.0, which compares
        // equal to 0.0 but dumps differently.
        EXPECT_EQ (ours.dump(), theirs.dump()) << text;
    }

    // A loader asked to stop gives up within about a thousand values, whatever the size.
    std::string weights = "{\"weights\": [0";
    for (int i = 0; i < 5'000; ++i)
        weights += ",0.5";
    weights += "]}";
    std::atomic<bool> stop { true };
    {
        // While the scope lives the reader sees the set flag and throws Cancelled; once it ends,
        // the same text parses in full.
        const nam::CancellationScope scope (stop);
        EXPECT_THROW (vantor::parseJson (blockOf (weights)), nam::Cancelled);
    }
    auto document = vantor::parseJson (blockOf (weights));
    EXPECT_EQ (document.at ("weights").size(), 5'001u);
    // releaseJson leaves the document null.
    vantor::releaseJson (document);
    EXPECT_TRUE (document.is_null());
}

TEST (ReadModelFile, RefusesWhatIsNotABoundedRegularFile)
{
    TempFolder temp;
    const auto missing = temp.dir.getChildFile ("missing.nam");
    const auto empty = temp.dir.getChildFile ("empty.nam");
    empty.create();
    const auto fifo = temp.dir.getChildFile ("fifo.nam");
    // Opening a FIFO for reading would wait for a writer, so the reader has to refuse it before
    // opening it.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = temp.dir.getChildFile ("large.nam");
    {
        juce::FileOutputStream out (large);
        // Writing one byte at offset kMaxModelFileBytes makes the file one byte larger than the
        // cap; the file at cap is written at offset cap minus one and is exactly cap bytes long.
        ASSERT_TRUE (out.setPosition ((juce::int64) nam::limits::kMaxModelFileBytes)); // one byte over the cap
        out.writeByte (' ');
    }
    const auto atCap = temp.dir.getChildFile ("cap.nam");
    {
        juce::FileOutputStream out (atCap);
        ASSERT_TRUE (out.setPosition ((juce::int64) nam::limits::kMaxModelFileBytes - 1));
        out.writeByte (' ');
    }

    const std::string tooBad = "File is missing, empty or exceeds the 32 MB limit.";
    EXPECT_EQ (readError (missing), tooBad);
    EXPECT_EQ (readError (empty), tooBad);
    // A directory is refused with the same sentence as a missing file.
    EXPECT_EQ (readError (temp.dir), tooBad);
    EXPECT_EQ (readError (fifo), tooBad); // returns instead of waiting for a writer
    EXPECT_EQ (readError (large), tooBad);
    // The cap is inclusive: a file of exactly kMaxModelFileBytes is read whole.
    EXPECT_EQ (readModelFile (atCap).getSize(), (size_t) nam::limits::kMaxModelFileBytes);

    juce::MemoryBlock out;
    constexpr auto cap = nam::limits::kMaxModelFileBytes;
    // readWholeFile names the reason; a missing file and a FIFO both count as notAFile, and out
    // stays empty after every refusal.
    EXPECT_EQ (vantor::readWholeFile (fifo, cap, out), vantor::WholeFileRead::notAFile);
    EXPECT_EQ (vantor::readWholeFile (large, cap, out), vantor::WholeFileRead::tooLarge);
    EXPECT_EQ (vantor::readWholeFile (empty, cap, out), vantor::WholeFileRead::empty);
    EXPECT_EQ (vantor::readWholeFile (missing, cap, out), vantor::WholeFileRead::notAFile);
    EXPECT_EQ (out.getSize(), 0u);
}

//==============================================================================
namespace
{
using nlohmann::json;

// "HostProbe": a pass-through model with configurable channels that records how the host
// drives it. Weights: one gain. Config: "channels" (default 1), "throw_int" (Create
// throws an int).
struct ProbeLog
{
    // One (rate, block size) pair for each Reset, in call order.
    std::vector<std::pair<double, int>> resets;
    // Whether the DSP's prewarm-on-reset flag was set at each Reset.
    std::vector<bool> prewarmFlagAtReset;
    std::vector<std::size_t> blocksBeforeReset; // blocks.size() at each reset
    // Counts Prewarm calls; blocksBeforePrewarm keeps the block count at the most recent one.
    int prewarms = 0;
    std::size_t blocksBeforePrewarm = 0;
    std::vector<int> blocks;
    // Makes Process throw, to show the host silencing itself after a failure.
    bool throwInProcess = false;
};

ProbeLog& probeLog()
{
    // A function-local static, so every probe instance and the test body share one log; resetProbe
    // replaces it wholesale.
    static ProbeLog log;
    return log;
}

class ProbeModel : public nam::DSP
{
public:
    ProbeModel (int channels, float gain_, double rate) : nam::DSP (channels, channels, rate), gain (gain_) {}
    void Process (float** in, float** out, int n) override
    {
        if (probeLog().throwInProcess)
            throw std::runtime_error ("probe failure");
        // Recording stops at 4096 entries, the capacity resetProbe reserves, so push_back never
        // reallocates while audio is being processed.
        if ((int) probeLog().blocks.size() < 4096) // a preallocated record: no allocation here
            probeLog().blocks.push_back (n);
        // Only channel 0 is read and written: the output is the input times the gain.
        for (int i = 0; i < n; ++i)
            out[0][i] = gain * in[0][i];
    }
    void Reset (double rate, int block) override
    {
        probeLog().resets.emplace_back (rate, block);
        probeLog().prewarmFlagAtReset.push_back (GetPrewarmOnReset());
        probeLog().blocksBeforeReset.push_back (probeLog().blocks.size());
        // Passes on to the base so the DSP's own reset still runs after the call has been logged.
        nam::DSP::Reset (rate, block);
    }
    void Prewarm() override
    {
        ++probeLog().prewarms;
        // Records the call without running the base Prewarm, so no samples are processed here.
        probeLog().blocksBeforePrewarm = probeLog().blocks.size();
    }
    const float gain;
};

struct ProbeConfig : nam::ModelConfig
{
    int channels = 1;
    bool throwInt = false;
    // The one weight becomes the gain; weights.at (0) throws out_of_range when the weights array
    // is empty.
    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double rate) override
    {
        // Throws a value that is not a std::exception, to reach the host's catch-all message.
        if (throwInt)
            throw 42;
        return std::make_unique<ProbeModel> (channels, weights.at (0), rate);
    }
};

void registerArchitectures()
{
    vantor::test::register_test_architectures();
    // A function-local static registrar, so the probe is registered once however many times SetUp
    // runs.
    static const nam::ConfigParserRegistrar probe ("HostProbe", [] (const json& config, double) -> std::unique_ptr<nam::ModelConfig> {
        auto parsed = std::make_unique<ProbeConfig>();
        parsed->channels = config.value ("channels", 1);
        parsed->throwInt = config.value ("throw_int", false);
        return parsed;
    });
}

void resetProbe()
{
    // Assigning a fresh log clears every field; the reserve has to come after it, because the new
    // vector has no capacity.
    probeLog() = ProbeLog();
    probeLog().blocks.reserve (4096);
}

// Passing std::nullopt leaves out sample_rate, so the host has to assume a rate.
json probeDocument (std::optional<double> rate = 48000.0, json config = json::object(), float gain = 1.0f)
{
    json doc = { { "version", "0.5.4" }, { "architecture", "HostProbe" }, { "config", std::move (config) }, { "weights", { gain } } };
    if (rate)
        doc["sample_rate"] = *rate;
    return doc;
}

json withMetadata (json doc, json metadata)
{
    doc["metadata"] = std::move (metadata);
    return doc;
}

json containerDocument (json submodels, json metadata = nullptr)
{
    // The container's own weights are empty; each submodel document carries its own weights.
    json doc = { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "config", { { "submodels", std::move (submodels) } } }, { "weights", json::array() } };
    if (! metadata.is_null())
        doc["metadata"] = std::move (metadata);
    return doc;
}

// A small WaveNet (one layer array of 2 channels, Tanh, dilations 1 and 2) at 48 kHz.
json smallWaveNet (unsigned seed = 3, double rate = 48000.0)
{
    // Every network built here has the same shape, and only the seed changes the weights, so two
    // seeds give two different networks of equal size.
    json layer = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 2 }, { "head_size", 1 }, { "head_bias", true },
                   { "kernel_size", 2 }, { "dilations", { 1, 2 } }, { "activation", "Tanh" }, { "gated", false } };
    std::mt19937 random (seed);
    std::vector<float> weights (42);
    for (auto& w : weights)
        w = std::normal_distribution<float> (0.0f, 0.5f) (random);
    return { { "version", "0.5.4" },
             { "architecture", "WaveNet" },
             { "sample_rate", rate },
             { "config", { { "layers", { layer } }, { "head", nullptr }, { "head_scale", 0.5 } } },
             { "weights", weights } };
}

void writeText (const juce::File& file, const std::string& text)
{
    // Binary mode writes the text byte for byte.
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out << text;
}

// "stem" is the name the host reports when the metadata gives no usable one.
std::unique_ptr<NamModelHost> create (const json& doc, std::string& error, double host = 48000.0, int block = 512, double slim = 1.0)
{
    return createModelHost (doc, "stem", host, block, slim, error);
}

std::vector<float> runHost (NamModelHost& host, const std::vector<float>& input, const std::function<int (int)>& nextChunk)
{
    std::vector<float> output (input.size());
    for (int done = 0; done < (int) input.size();)
    {
        // nextChunk is told how many samples remain, and its answer is capped at that, so the last
        // chunk never runs past the end.
        const int n = std::min (nextChunk ((int) input.size() - done), (int) input.size() - done);
        host.process (input.data() + done, output.data() + done, n);
        done += n;
    }
    return output;
}

std::vector<float> testSignal (int samples, double rate)
{
    std::vector<float> x ((size_t) samples);
    for (int i = 0; i < samples; ++i)
        x[(size_t) i] = (float) (0.4 * std::sin (2.0 * 3.14159265358979 * 220.0 * i / rate) + 0.2 * std::sin (0.37 * i));
    return x;
}

class NamModelHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerArchitectures();
        resetProbe();
    }
};
} // namespace

TEST_F (NamModelHostTest, BadFilesGiveTheirMessages)
{
    TempFolder temp;
    const auto file = [&temp] (const char* name, const std::string& text)
    {
        const auto f = temp.dir.getChildFile (name);
        writeText (f, text);
        return f;
    };
    const auto fifo = temp.dir.getChildFile ("fifo.nam");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = temp.dir.getChildFile ("large.nam");
    {
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.setPosition ((juce::int64) nam::limits::kMaxModelFileBytes));
        out.writeByte (' ');
    }
    // The nesting that crashed the loader when the engine copied the document.
    auto deep = probeDocument().dump();
    // Replaces the 11 characters "config":{} with an array 100,000 levels deep.
    deep.replace (deep.find ("\"config\":{}"), 11, "\"config\":" + nested (100000, "1"));

    const auto stereo = probeDocument (48000.0, { { "channels", 2 } });
    const auto stereoInside = containerDocument ({ { { "max_value", 0.5 }, { "model", probeDocument() } },
                                                   { { "max_value", 1.0 }, { "model", probeDocument (48000.0, { { "channels", 2 } }) } } });

    const struct
    {
        const char* name;
        juce::File file;
        // Compared as a prefix, so parser messages that carry extra detail after the prefix still
        // match.
        std::string error; // a prefix for the parser's own messages
    } cases[] = {
        { "missing", temp.dir.getChildFile ("missing.nam"), "Cannot open NAM file." },
        { "folder", temp.dir, "Cannot open NAM file." },
        { "fifo", fifo, "Cannot open NAM file." },
        { "not JSON", file ("text.nam", "amp model"), "[json.exception.parse_error.101]" },
        { "empty", file ("empty.nam", ""), "[json.exception.parse_error.101]" },
        { "truncated", file ("cut.nam", probeDocument().dump().substr (0, 40)), "[json.exception.parse_error.101]" },
        { "comment", file ("comment.nam", probeDocument().dump() + " // note"), "[json.exception.parse_error.101]" },
        { "too deep", file ("deep.nam", deep), "NAM file is nested too deeply." },
        { "too large", large, "NAM file is too large." },
        { "stereo", file ("stereo.nam", stereo.dump()), "VANTOR requires a mono-input, mono-output NAM model." },
        { "stereo inside a container", file ("stereo-inside.nam", stereoInside.dump()),
          "ContainerModel: submodel 1 must have one input and one output channel (has 2 and 2)" },
        { "model rate", file ("fast.nam", probeDocument (800000.0).dump()), "Unsupported sample rate in the NAM model." },
        { "slow model rate", file ("slow.nam", probeDocument (7999.0).dump()), "Unsupported sample rate in the NAM model." },
        { "unknown architecture", file ("unknown.nam", json { { "version", "0.5.4" }, { "architecture", "Tube" }, { "config", json::object() }, { "weights", json::array() } }.dump()),
          "No config parser registered for architecture: Tube" },
        { "not a model", file ("array.nam", "[1, 2]"), "[json.exception.type_error.305]" },
        { "foreign exception", file ("int.nam", probeDocument (48000.0, { { "throw_int", true } }).dump()), "Unknown NAM model-loading error." },
    };
    for (const auto& c : cases)
    {
        // Starting from "stale" shows that every failure overwrites the error.
        std::string error = "stale";
        const auto host = loadNamFile (c.file, 48000.0, 512, 1.0, error);
        EXPECT_EQ (host, nullptr) << c.name;
        EXPECT_EQ (error.substr (0, c.error.size()), c.error) << c.name << ": " << error;
    }

    // At the reader's limit the engine's own depth check passes too, so a deep file is
    // always refused with the reader's words, never the engine's.
    for (const auto& [levels, refused] : { std::pair { 1022, false }, std::pair { 1023, true } })
    {
        // At 1022 the document reaches 1024 levels, counting the root object and the innermost
        // empty array; at 1023 it reaches 1025. Only the second is refused as too deep, and the
        // first fails for some other reason.
        auto doc = probeDocument().dump();
        doc.replace (doc.find ("\"config\":{}"), 11, "\"config\":" + nested (levels, "[]"));
        std::string error;
        EXPECT_EQ (loadNamFile (file ("edge.nam", doc), 48000.0, 512, 1.0, error), nullptr);
        EXPECT_EQ (error == "NAM file is nested too deeply.", refused) << levels << ": " << error;
        // Whichever way it fails, the message never uses the engine's wording about JSON nesting.
        EXPECT_EQ (error.find ("JSON nesting"), std::string::npos) << error;
    }

    // Host rates: the bounds are accepted, just outside them refused.
    const auto good = file ("good.nam", probeDocument().dump());
    // Host rates from 8000 to 768000 are accepted inclusively; NaN and infinity fail the same
    // check as rates outside that range.
    for (const auto rate : { 7999.0, 768001.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        std::string error;
        EXPECT_EQ (loadNamFile (good, rate, 512, 1.0, error), nullptr);
        EXPECT_EQ (error, "Unsupported host sample rate for NAM playback.") << rate;
    }
    for (const auto rate : { 8000.0, 768000.0 })
    {
        // A successful load clears the error to empty.
        std::string error = "stale";
        EXPECT_NE (loadNamFile (good, rate, 512, 1.0, error), nullptr) << error;
        EXPECT_EQ (error, "");
    }
}

// Files that played at +270 to +590 dBFS, or went silent without a word: levels the output
// modes turn into gains beyond any capture's, weights with no float, and models whose output
// while loading (to silence, and to a full-scale test signal through another instance made
// ready as the played one is) is not finite, beyond +60 dBFS, or deaf to the input. Each is
// refused with a sentence that says what is wrong in plain words, read from a file (the reader
// that converts weights while parsing) and from a parsed document.
TEST_F (NamModelHostTest, ModelsOfImplausibleLevelsOrOutputsAreRefused)
{
    using vantor::test::farTapWaveNet;
    using vantor::test::lateInfiniteLstm;
    using vantor::test::prewarmedFarTapWaveNet;
    // Builds a Linear document in which receptive_field counts only the taps and the bias is the
    // last weight: linear ({ 0.0 }, 0.5) gives weights [0, 0.5], receptive_field 1 and bias true.
    const auto linear = [] (std::vector<double> taps, std::optional<double> bias = std::nullopt, json metadata = nullptr)
    {
        if (bias)
            taps.push_back (*bias);
        json doc = { { "version", "0.5.4" }, { "architecture", "Linear" }, { "sample_rate", 48000 },
                     { "config", { { "receptive_field", taps.size() - (bias ? 1 : 0) }, { "bias", bias.has_value() } } },
                     { "weights", taps } };
        if (! metadata.is_null())
            doc["metadata"] = std::move (metadata);
        return doc.dump();
    };
    // Applies one change to the default small WaveNet and returns the document's text.
    const auto waveNet = [] (const std::function<void (json&)>& change)
    {
        auto doc = smallWaveNet();
        change (doc);
        return doc.dump();
    };
    const auto activation = [&waveNet] (json value)
    { return waveNet ([value] (json& doc) { doc["config"]["layers"][0]["activation"] = value; }); };
    json submodels = json::array();
    // A container submodel with loudness out of range, showing that submodels' metadata is checked
    // as well.
    submodels.push_back ({ { "max_value", 1.0 }, { "model", json::parse (linear ({ 0.5 }, std::nullopt, { { "loudness", -300 } })) } });

    const std::string notAnswering = "This model makes no sound: its output does not follow its input.";
    const std::string breaksDown = "This model breaks down when played: its output goes out of range.";
    const struct
    {
        const char* name;
        std::string text;
        // An empty error means the model must load and the error must end up empty.
        std::string error; // "" when the model loads
    } rows[] = {
        { "levels at the ends of their ranges", linear ({ 0.5 }, std::nullopt, { { "loudness", -70 }, { "input_level_dbu", 60 }, { "output_level_dbu", -60 } }), "" },
        { "loudness -300: 282 dB of gain in Normalized", linear ({ 0.5 }, std::nullopt, { { "loudness", -300 } }),
          "This model states a loudness of -300 dB, where captures state -70 to +30 dB." },
        { "loudness -1e300: no float", linear ({ 0.5 }, std::nullopt, { { "loudness", -1e300 } }),
          "This model states a loudness of -1e+300 dB, where captures state -70 to +30 dB." },
        { "input level 1e300: no float", linear ({ 0.5 }, std::nullopt, { { "input_level_dbu", 1e300 } }),
          "This model states an input level of +1e+300 dBu, where captures state -60 to +60 dBu." },
        { "output level 300: 288 dB of gain in Calibrated", linear ({ 0.5 }, std::nullopt, { { "output_level_dbu", 300 } }),
          "This model states an output level of +300 dBu, where captures state -60 to +60 dBu." },
        { "a container's submodel of loudness -300", containerDocument (submodels).dump(), "This model states a loudness of -300 dB, where captures state -70 to +30 dB." },
        { "a tap of 999: loud, within the limit", linear ({ 999.0 }), "" },
        { "a tap of 1e30: +580 dBFS", linear ({ 1e30 }), "This model plays far too loud: its output goes beyond +60 dBFS." },
        { "a tap of 1000.5", linear ({ 1000.5 }), "This model plays far too loud: its output goes beyond +60 dBFS." },
        { "a tap and a bias of 3e38: beyond +60 dBFS in silence", linear ({ 3e38 }, 3e38), "This model makes a loud noise on its own: with no input its output goes beyond +60 dBFS." },
        { "a tap of 3.5e38: finite as a double, no float", linear ({ 3.5e38 }), "This model holds a number too large to play (3.5e+38)." },
        { "the second of two taps 3.5e38", linear ({ 0.5, -3.5e38 }), "This model holds a number too large to play (-3.5e+38)." },
        // Heard from the state the played instance starts in, after the prewarm: a recurrent
        // state or a far tap the prewarm fills turns infinite in the test signal, not later.
        { "an LSTM that turns infinite 1,800 samples into playing", lateInfiniteLstm (26000).dump(),
          "This model plays far too loud: its output goes beyond +60 dBFS." },
        { "an LSTM that turns infinite 0.25 s into playing, beyond the test signal", lateInfiniteLstm (36000).dump(), "" },
        { "a far tap the prewarm fills, beyond float for a loud input", prewarmedFarTapWaveNet (8192).dump(), breaksDown },
        { "the same, beyond float in silence", prewarmedFarTapWaveNet (8192, 1e10).dump(),
          "This model breaks down even in silence: its output goes out of range." },
        { "a far tap on the input, beyond the test signal", farTapWaveNet (8192).dump(), "" },
        { "a tap of 2e-5: quiet, but it answers", linear ({ 2e-5 }), "" },
        { "a tap of 5e-6: within -100 dB of silence", linear ({ 5e-6 }), notAnswering },
        { "a zero tap", linear ({ 0.0, 0.0, 0.0 }), notAnswering },
        { "a zero tap and a bias the DC blocker removes", linear ({ 0.0 }, 0.5), notAnswering },
        { "a WaveNet of zero weights", waveNet ([] (json& doc) { doc["weights"] = std::vector<double> (42, 0.0); }), notAnswering },
        { "head scale 1e39", waveNet ([] (json& doc) { doc["config"]["head_scale"] = 1e39; }),
          "This model holds a number too large to play (1e+39)." },
        { "a LeakyReLU slope of 1e39", activation ({ { "type", "LeakyReLU" }, { "negative_slope", 1e39 } }),
          "This model holds a number too large to play (1e+39)." },
        { "PReLU slopes of -1e39", activation ({ { "type", "PReLU" }, { "negative_slopes", { 0.1, -1e39 } } }),
          "This model holds a number too large to play (-1e+39)." },
        { "a LeakyHardtanh bound of 1e39", activation ({ { "type", "LeakyHardtanh" }, { "max_val", 1e39 } }),
          "This model holds a number too large to play (1e+39)." },
    };

    TempFolder temp;
    const auto file = temp.dir.getChildFile ("crafted.nam");
    for (const auto& row : rows)
    {
        // Labels any failure in this pass with the row's name.
        SCOPED_TRACE (row.name);
        writeText (file, row.text);
        std::string error = "stale";
        // The file path converts weights while it parses, so each row is loaded both from the file
        // and from a document parsed here, and both must give the same verdict and the same
        // message.
        const auto host = loadNamFile (file, 48000.0, 128, 1.0, error);
        EXPECT_EQ (host == nullptr, ! row.error.empty());
        EXPECT_EQ (error, row.error);

        const auto document = json::parse (row.text);
        error = "stale";
        EXPECT_EQ (create (document, error, 48000.0, 128) == nullptr, ! row.error.empty());
        EXPECT_EQ (error, row.error);
    }
}

TEST_F (NamModelHostTest, WarmsUpOnceAndNeverLetsTheAudioThreadPrewarm)
{
    std::string error;
    auto host = create (probeDocument(), error, 48000.0, 32);
    ASSERT_NE (host, nullptr) << error;

    // maxBlockSize 32 becomes 64 host samples; the model takes 64 + 64 at equal rates. A first
    // instance, made ready as the played one is (sized, prewarmed, one silent block), hears the
    // 4096 samples of the test signal in 32 blocks and goes; the instance that plays is sized,
    // prewarmed and given one silent block.
    const auto& log = probeLog();
    // The first instance takes two Resets before any block; the played one takes its two after the
    // first instance's 33 blocks, which are one silent block plus 4096 / 128 = 32 blocks of test
    // signal.
    ASSERT_EQ (log.resets.size(), 4u);
    for (const auto& reset : log.resets)
        EXPECT_EQ (reset, std::make_pair (48000.0, 128));
    // Prewarm-on-reset is off at every Reset, so prewarming happens only through the two explicit
    // Prewarm calls counted next.
    EXPECT_EQ (log.prewarmFlagAtReset, std::vector<bool> (4, false));
    EXPECT_EQ (log.blocksBeforeReset, (std::vector<std::size_t> { 0, 0, 33, 33 }));
    EXPECT_EQ (log.prewarms, 2);
    // The latest Prewarm came after those 33 blocks, so the played instance is prewarmed before
    // its silent block, the 34th.
    EXPECT_EQ (log.blocksBeforePrewarm, 33u);
    std::vector<int> loading (34, 128); // the probe's silent block and the test signal, then the warm-up block
    EXPECT_EQ (log.blocks, loading);
    // The host reports no slimming for a plain model, and no latency when the model and host rates
    // match.
    EXPECT_FALSE (host->isSlimmable());
    EXPECT_EQ (host->getLatencySamples(), 0);

    std::vector<float> x (200, 0.5f);
    host->process (x.data(), x.data(), 200); // in place
    // The 200 samples are cut into 64-sample chunks: 64 × 3 + 8 = 200.
    loading.insert (loading.end(), { 64, 64, 64, 8 });
    EXPECT_EQ (log.blocks, loading);
    // With a gain of 1, processing in place leaves the buffer unchanged.
    EXPECT_EQ (x, std::vector<float> (200, 0.5f));

    // 4096 is clamped to 1024: a 4096-sample call runs in four chunks.
    resetProbe();
    auto large = create (probeDocument(), error, 48000.0, 4096);
    ASSERT_NE (large, nullptr);
    std::vector<float> y (4096, 0.25f);
    large->process (y.data(), y.data(), 4096);
    // Each model block is the chunk plus 64, so 1024 + 64 = 1088. The first instance takes a
    // silent 1088 and then the 4096-sample signal as 1088 × 3 + 832. The played instance takes its
    // silent 1088, and the call itself runs as four chunks of 1024.
    EXPECT_EQ (probeLog().blocks, std::vector<int> ({ 1088, 1088, 1088, 1088, 832, 1088, 1024, 1024, 1024, 1024 }));
}

TEST_F (NamModelHostTest, ContainerPlaysAndDescribesTheSubmodelForTheSize)
{
    // Each submodel's input_level_dbu is ten times its gain, so the reported metadata shows which
    // submodel was chosen.
    const auto sub = [] (double bound, float gain, double loudness) {
        return json { { "max_value", bound }, { "model", withMetadata (probeDocument (48000.0, json::object(), gain), { { "loudness", loudness }, { "input_level_dbu", 10.0 * gain } }) } };
    };
    const auto doc = containerDocument ({ sub (0.25, 1.0f, -11.0), sub (0.5, 2.0f, -12.0), sub (1.0, 3.0f, -13.0) }, { { "output_level_dbu", 4.0 } });

    const struct
    {
        double slim;
        float gain;
    } cases[] = { { 0.1, 1.0f }, { 0.3, 2.0f }, { 0.5, 3.0f }, { 1.0, 3.0f }, { -0.5, 1.0f }, { 2.0, 3.0f }, { std::nan (""), 3.0f } };
    for (const auto& c : cases)
    {
        std::string error;
        auto host = create (doc, error, 48000.0, 512, c.slim);
        ASSERT_NE (host, nullptr) << error;
        EXPECT_TRUE (host->isSlimmable());
        float x = 1.0f;
        host->process (&x, &x, 1);
        EXPECT_EQ (x, c.gain) << "slim " << c.slim;
        const auto& info = host->getInfo();
        EXPECT_EQ (info.architecture, "SlimmableContainer");
        // Loudness and input level come from the chosen submodel's metadata: gain 2 goes with
        // loudness -12.
        EXPECT_EQ (info.loudness, -10.0 - c.gain) << "slim " << c.slim;
        EXPECT_EQ (info.input_level_dbu, 10.0 * c.gain) << "slim " << c.slim;
        EXPECT_EQ (info.output_level_dbu, 4.0); // the container's own metadata
    }

    // Inside a container chosen by the size, a nested container plays at full size.
    const auto inner = containerDocument ({ sub (0.5, 5.0f, -15.0), sub (1.0, 6.0f, -16.0) });
    const auto outer = containerDocument ({ { { "max_value", 0.5 }, { "model", inner } }, sub (1.0, 3.0f, -13.0) });
    std::string error;
    // Slim 0.2 picks the inner container, which then plays its last submodel (gain 6). It would
    // give gain 5 if 0.2 were applied to it again.
    auto host = create (outer, error, 48000.0, 512, 0.2);
    ASSERT_NE (host, nullptr) << error;
    float x = 1.0f;
    host->process (&x, &x, 1);
    EXPECT_EQ (x, 6.0f);
    EXPECT_EQ (host->getInfo().loudness, -16.0);
}

TEST_F (NamModelHostTest, ContainerOfWaveNetsPlaysAtTheirRate)
{
    // The container names no rate: it plays at its submodels' 44.1 kHz, not an assumed
    // 48 kHz that would put every note about 9 % sharp.
    const auto doc = containerDocument ({ { { "max_value", 0.5 }, { "model", smallWaveNet (1, 44100.0) } },
                                          { { "max_value", 1.0 }, { "model", smallWaveNet (2, 44100.0) } } });
    std::string error;
    // Slim 0.3 picks the seed-1 network, and its output must match that network loaded alone, bit
    // for bit.
    auto host = create (doc, error, 44100.0, 256, 0.3);
    ASSERT_NE (host, nullptr) << error;
    EXPECT_EQ (host->getInfo().sample_rate, 44100.0);
    EXPECT_FALSE (host->getInfo().sample_rate_assumed);
    EXPECT_EQ (host->getLatencySamples(), 0);

    auto alone = create (smallWaveNet (1, 44100.0), error, 44100.0, 256, 1.0);
    ASSERT_NE (alone, nullptr) << error;
    const auto x = testSignal (5000, 44100.0);
    const auto chunks = [] (int) { return 256; };
    EXPECT_EQ (runHost (*host, x, chunks), runHost (*alone, x, chunks));
}

TEST_F (NamModelHostTest, DescribesTheModel)
{
    std::string error;
    // A name that is not a string falls back to "stem", and a missing sample rate is reported as
    // 48000 and marked assumed.
    auto unnamed = create (withMetadata (probeDocument (std::nullopt), { { "name", 7 }, { "loudness", -20.5 } }), error, 44100.0);
    ASSERT_NE (unnamed, nullptr) << error;
    EXPECT_EQ (unnamed->getInfo().name, "stem");
    EXPECT_EQ (unnamed->getInfo().architecture, "HostProbe");
    EXPECT_EQ (unnamed->getInfo().sample_rate, 48000.0);
    EXPECT_TRUE (unnamed->getInfo().sample_rate_assumed);
    EXPECT_EQ (unnamed->getInfo().loudness, -20.5);
    EXPECT_FALSE (unnamed->getInfo().input_level_dbu.has_value());
    EXPECT_EQ (unnamed->getLatencySamples(), 19); // an assumed 48 kHz still gets the island

    auto named = create (withMetadata (probeDocument (44100.0), { { "name", "Plexi" } }), error, 44100.0);
    ASSERT_NE (named, nullptr) << error;
    EXPECT_EQ (named->getInfo().name, "Plexi");
    EXPECT_FALSE (named->getInfo().sample_rate_assumed);
    EXPECT_EQ (named->getLatencySamples(), 0);

    // A model rate of 48000.3 counts as equal to a 48000 host rate and adds no latency.
    auto nearly = create (probeDocument (48000.3), error, 48000.0);
    ASSERT_NE (nearly, nullptr) << error;
    EXPECT_EQ (nearly->getLatencySamples(), 0);
    // The latency reported depends on the host rate: 19 samples for a 48 kHz model at 44.1 kHz, 41
    // at 96 kHz.
    EXPECT_EQ (create (probeDocument (48000.0), error, 96000.0)->getLatencySamples(), 41);
}

TEST_F (NamModelHostTest, FailureSilencesForGoodButNullInputDoesNot)
{
    std::string error;
    auto host = create (probeDocument (48000.0, json::object(), 2.0f), error, 48000.0);
    ASSERT_NE (host, nullptr) << error;

    std::vector<float> out (100, 9.0f), in (100, 0.5f);
    // Null input writes zeros but does not count as a failure: the next call plays 2 × 0.5 = 1.
    host->process (nullptr, out.data(), 100);
    EXPECT_EQ (out, std::vector<float> (100, 0.0f));
    host->process (in.data(), out.data(), 100);
    EXPECT_EQ (out, std::vector<float> (100, 1.0f));

    probeLog().throwInProcess = true;
    // Once Process has thrown, the host writes zeros and keeps doing so after the probe stops
    // throwing: the 9.0 fill is overwritten with silence.
    host->process (in.data(), out.data(), 100);
    EXPECT_EQ (out, std::vector<float> (100, 0.0f));
    probeLog().throwInProcess = false;
    std::fill (out.begin(), out.end(), 9.0f);
    host->process (in.data(), out.data(), 100);
    EXPECT_EQ (out, std::vector<float> (100, 0.0f));

    // A null output or a zero count returns without touching anything; passing the test means it
    // did not crash.
    host->process (in.data(), nullptr, 100); // nothing to write to: nothing happens
    host->process (in.data(), out.data(), 0);
}

TEST_F (NamModelHostTest, WaveNetOutputDoesNotDependOnHostBlocks)
{
    TempFolder temp;
    const auto path = temp.dir.getChildFile ("small.nam");
    writeText (path, smallWaveNet().dump());

    // The model is at 48 kHz and the host at 44.1 kHz, so this runs the path with 19 samples of
    // latency.
    const auto x = testSignal (30000, 44100.0);
    std::string error;
    auto reference = loadNamFile (path, 44100.0, 512, 1.0, error);
    ASSERT_NE (reference, nullptr) << error;
    EXPECT_EQ (reference->getLatencySamples(), 19);
    const auto expected = runHost (*reference, x, [] (int) { return 512; });

    std::mt19937 random (9);
    // Chunks of 1, 37, 511, 4096 and random sizes up to 4096 must each stay within 1e-5 of the
    // output from 512-sample chunks.
    const std::vector<std::pair<const char*, std::function<int (int)>>> patterns = {
        { "1", [] (int) { return 1; } },
        { "37", [] (int) { return 37; } },
        { "511", [] (int) { return 511; } },
        { "4096", [] (int) { return 4096; } },
        { "random", [&random] (int) { return std::uniform_int_distribution<int> (1, 4096) (random); } },
    };
    for (const auto& [name, pattern] : patterns)
    {
        auto host = loadNamFile (path, 44100.0, 512, 1.0, error);
        ASSERT_NE (host, nullptr) << error;
        const auto y = runHost (*host, x, pattern);
        float worst = 0.0f;
        for (size_t i = 0; i < y.size(); ++i)
            worst = std::max (worst, std::abs (y[i] - expected[i]));
        EXPECT_LE (worst, 1e-5f) << name;
    }
    float peak = 0.0f;
    for (auto v : expected)
        peak = std::max (peak, std::abs (v));
    // A peak above 0.01 shows the reference is not silent, so the comparisons above are not
    // trivially met.
    EXPECT_GT (peak, 0.01f);
}

TEST_F (NamModelHostTest, ProcessAllocatesNothing)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::string error;
        auto host = create (smallWaveNet(), error, rate, 1024);
        ASSERT_NE (host, nullptr) << error;
        std::vector<float> buffer (4096, 0.1f);
        // Counts allocations while it is alive. The calls include a single sample, 4096 samples
        // (more than the maximum block) and 700, at rates both equal to and different from the
        // model's.
        vantor::test::AllocationCounter counter;
        for (int n : { 1, 37, 1024, 4096, 700 })
            host->process (buffer.data(), buffer.data(), n);
        EXPECT_EQ (counter.count(), 0u) << rate;
    }
}

TEST_F (NamModelHostTest, RealCapturesLoadAtBothHostRates)
{
    const juce::File folder (VANTOR2_REALDATA_DIR);
    // Skips when the directory of real capture files is absent.
    if (! folder.isDirectory())
        GTEST_SKIP() << "real captures not found at " << VANTOR2_REALDATA_DIR;

    const struct
    {
        const char* file;
        bool assumed;
        std::optional<double> loudness;
    } captures[] = { { "wavenet-16x8-0.5.0.nam", true, std::nullopt }, { "wavenet-12x6-0.5.4-loudness.nam", false, -28.286048889160156 } };
    for (const auto& c : captures)
    {
        for (const auto rate : { 44100.0, 48000.0 })
        {
            std::string error;
            auto host = loadNamFile (folder.getChildFile (c.file), rate, 512, 1.0, error);
            ASSERT_NE (host, nullptr) << c.file << ": " << error;
            const auto& info = host->getInfo();
            EXPECT_EQ (info.architecture, "WaveNet");
            EXPECT_EQ (info.sample_rate, 48000.0);
            EXPECT_EQ (info.sample_rate_assumed, c.assumed);
            if (c.loudness)
            {
                EXPECT_NEAR (*info.loudness, *c.loudness, 1e-6);
            }
            // Latency is 0 at the model's own 48 kHz and 19 at 44.1 kHz, for real captures as for
            // the small test network.
            EXPECT_EQ (host->getLatencySamples(), rate == 48000.0 ? 0 : 19);

            auto y = testSignal (8192, rate);
            host->process (y.data(), y.data(), (int) y.size());
            float peak = 0.0f;
            for (auto v : y)
            {
                // ASSERT ends the test at the first sample that is not finite.
                ASSERT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::abs (v));
            }
            EXPECT_GT (peak, 0.01f) << c.file;
        }
    }
}
