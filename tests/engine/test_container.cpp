/*
 * Tests the container that holds several submodels and runs only the one whose size bound lies
 * above the requested size. Some tests build it directly from CountingModel instances to watch
 * resets and prewarms. Others load JSON documents through create_dsp, using the TestGain
 * architecture registered in SetUp, to check validation messages and how the sample rate is
 * settled. The last test nests a container as the condition model of a small WaveNet and compares
 * its output with the single submodel it should be running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/container.h"
#include "nam/get_dsp.h"
#include "test_architecture.h"

namespace
{
using nlohmann::json;
using nam::container::ContainerModel;
using nam::container::Submodel;

// A gain model that counts what the container asks of it.
class CountingModel : public nam::DSP
{
public:
    // The default rate of -1.0 leaves the submodel without a rate of its own, which is what an
    // unknown rate reports in the rate tests below.
    CountingModel (float gain_, int prewarm_, double rate = -1.0, int channels = 1)
        : nam::DSP (channels, channels, rate), gain (gain_), prewarm (prewarm_)
    {
    }

    // Only channel 0 is processed, so this model is only used as a mono submodel.
    void Process (float** in, float** out, int n) override
    {
        for (int i = 0; i < n; ++i)
            out[0][i] = gain * in[0][i];
    }
    int PrewarmSampleCount() const override { return prewarm; }
    // Records the arguments, then forwards to the base Reset so the base class's own reset
    // bookkeeping still happens.
    void Reset (double rate, int block) override
    {
        ++resets;
        last_reset_rate = rate;
        last_reset_block = block;
        nam::DSP::Reset (rate, block);
    }
    // Only counts the call and runs nothing, so a test can tell which submodel the container
    // prewarmed.
    void Prewarm() override { ++prewarms; }

    const float gain;
    const int prewarm;
    int resets = 0;
    int prewarms = 0;
    double last_reset_rate = 0.0;
    int last_reset_block = 0;
};

struct Built
{
    std::unique_ptr<ContainerModel> container;
    // Non-owning pointers into the submodels now owned by the container; they stay valid only
    // while container lives.
    std::vector<CountingModel*> models;
};

// Submodel i has gain i + 1 and prewarm count 10 (i + 1).
Built make_container (const std::vector<double>& bounds, double rate = 48000.0)
{
    Built built;
    std::vector<Submodel> submodels;
    for (std::size_t i = 0; i < bounds.size(); ++i)
    {
        auto model = std::make_unique<CountingModel> (float (i + 1), int (10 * (i + 1)));
        built.models.push_back (model.get());
        submodels.push_back ({ bounds[i], std::move (model) });
    }
    built.container = std::make_unique<ContainerModel> (std::move (submodels), rate);
    return built;
}

// Runs a single mono frame. The gains used are small integers, so the tests can compare the result
// exactly with EXPECT_EQ.
float process_one (nam::DSP& model, float x)
{
    float y = 0.0f;
    float* in = &x;
    float* out = &y;
    model.Process (&in, &out, 1);
    return y;
}

// channels is always written into the config, but sample_rate only when given, so leaving it out
// produces a submodel with an unknown rate.
json gain_document (float gain, std::optional<double> rate = std::nullopt, int channels = 1)
{
    auto doc = vantor::test::test_gain_document (gain);
    doc["config"]["channels"] = channels;
    if (rate)
        doc["sample_rate"] = *rate;
    return doc;
}

json container_document (json submodels, std::optional<double> rate = std::nullopt)
{
    json doc = { { "version", "0.5.4" },
                 { "architecture", "SlimmableContainer" },
                 { "config", { { "submodels", std::move (submodels) } } },
                 { "weights", json::array() } };
    if (rate)
        doc["sample_rate"] = *rate;
    return doc;
}

// Returns "(no error)" when loading succeeds, so a document that should be refused shows up as a
// readable mismatch in EXPECT_EQ.
std::string error_of (const json& doc)
{
    try
    {
        nam::create_dsp (doc);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

class ContainerTest : public ::testing::Test
{
protected:
    // register_test_architectures registers only once per program (through a static), so calling
    // it before every test is harmless.
    void SetUp() override { vantor::test::register_test_architectures(); }
};
} // namespace

TEST_F (ContainerTest, SizeSelectsTheFirstSubmodelWhoseBoundIsAbove)
{
    auto built = make_container ({ 0.5, 1.0 });
    auto& container = *built.container;
    EXPECT_EQ (container.GetSizeBoundaries(), std::vector<double> ({ 0.5 }));
    EXPECT_EQ (container.GetActiveIndex(), 1u); // starts at full size

    // With bounds {0.5, 1.0}, a size below 0.5 picks submodel 0 (gain 1). A size of exactly 0.5 or
    // more, and also NaN, picks submodel 1 (gain 2). Because the prewarm count is 10 times the
    // gain, the second expectation checks the same choice.
    container.Reset (48000.0, 64);
    const struct
    {
        double size;
        float gain;
    } cases[] = { { 0.3, 1.0f }, { 0.5, 2.0f }, { 0.9, 2.0f }, { 0.0, 1.0f }, { 1.0, 2.0f }, { 7.0, 2.0f }, { -1.0, 1.0f },
                  { std::numeric_limits<double>::quiet_NaN(), 2.0f } };
    for (const auto& c : cases)
    {
        container.SetSlimmableSize (c.size);
        EXPECT_EQ (process_one (container, 1.0f), c.gain) << "size " << c.size;
        EXPECT_EQ (container.PrewarmSampleCount(), int (10 * c.gain)) << "size " << c.size;
    }

    // The last bound is not reported as a boundary, so a single submodel gives an empty list and
    // every size selects index 0.
    auto single = make_container ({ 1.0 });
    EXPECT_TRUE (single.container->GetSizeBoundaries().empty());
    for (double size : { 0.0, 0.99, 5.0 })
    {
        single.container->SetSlimmableSize (size);
        EXPECT_EQ (single.container->GetActiveIndex(), 0u);
    }
}

TEST_F (ContainerTest, OnlyASwitchResetsAndOnlyTheNewSubmodelOnce)
{
    auto built = make_container ({ 0.25, 0.5, 1.0 });
    auto& container = *built.container;
    auto& small = *built.models[0];
    auto& middle = *built.models[1];
    auto& full = *built.models[2];

    // The container never prewarms on its own: with its submodels' flags cleared, no
    // Reset or switch below prewarms anything.
    container.SetPrewarmOnReset (false);
    for (auto* model : built.models)
        EXPECT_FALSE (model->GetPrewarmOnReset());

    // Before any Reset a switch uses the container's expected rate.
    container.SetSlimmableSize (0.3);
    // Size 0.3 falls under the 0.5 bound, so the middle submodel becomes active and is reset once,
    // at the container's construction rate.
    EXPECT_EQ (middle.resets, 1);
    EXPECT_EQ (middle.last_reset_rate, 48000.0);

    // A container Reset reaches only the active submodel; the other two keep their counts at zero.
    container.Reset (44100.0, 256);
    EXPECT_EQ (middle.resets, 2);
    EXPECT_EQ (full.resets, 0);
    EXPECT_EQ (small.resets, 0);
    EXPECT_EQ (container.GetExternalSampleRate(), 44100.0);
    EXPECT_EQ (container.GetMaxBufferSize(), 256);

    // The active index does not change here, so no reset happens.
    container.SetSlimmableSize (0.4); // same submodel
    EXPECT_EQ (middle.resets, 2);

    container.SetSlimmableSize (0.1);
    // A switch resets the new submodel with the rate and block size from the container's last
    // Reset.
    EXPECT_EQ (small.resets, 1);
    EXPECT_EQ (small.last_reset_rate, 44100.0);
    EXPECT_EQ (small.last_reset_block, 256);
    EXPECT_EQ (middle.resets, 2);

    EXPECT_EQ (small.prewarms + middle.prewarms + full.prewarms, 0);
    // Prewarm goes only to the submodel that is active at that moment.
    container.Prewarm();
    EXPECT_EQ (small.prewarms, 1);
    EXPECT_EQ (middle.prewarms + full.prewarms, 0);
}

TEST_F (ContainerTest, RefusesBadDocuments)
{
    const auto gain = [] (double rate) { return gain_document (1.0f, rate); };
    const struct
    {
        const char* name;
        json doc;
        std::string error;
    } cases[] = {
        { "no submodels", { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "config", json::object() }, { "weights", json::array() } },
          "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "empty", container_document (json::array()), "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "object", container_document (json::object()), "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "equal bounds",
          container_document ({ { { "max_value", 0.4 }, { "model", gain_document (1.0f) } }, { { "max_value", 0.4 }, { "model", gain_document (1.0f) } } }),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "last below 1",
          container_document ({ { { "max_value", 0.3 }, { "model", gain_document (1.0f) } }, { { "max_value", 0.9 }, { "model", gain_document (1.0f) } } }),
          "ContainerModel: last submodel max_value must be >= 1.0" },
        { "rate against the document",
          container_document ({ { { "max_value", 1.0 }, { "model", gain (44100.0) } } }, 48000.0),
          "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        // Without a rate of its own the container still refuses submodels of two rates.
        { "rates among submodels",
          container_document ({ { { "max_value", 0.5 }, { "model", gain_document (1.0f) } },
                                { { "max_value", 0.7 }, { "model", gain (48000.0) } },
                                { { "max_value", 1.0 }, { "model", gain (44100.0) } } }),
          "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "stereo submodel",
          container_document ({ { { "max_value", 0.5 }, { "model", gain_document (1.0f) } }, { { "max_value", 1.0 }, { "model", gain_document (1.0f, {}, 2) } } }),
          "ContainerModel: submodel 1 must have one input and one output channel (has 2 and 2)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (error_of (c.doc), c.error) << c.name;

    // Malformed entries are not turned into messages. A missing max_value or model surfaces as
    // nlohmann's out_of_range, and a boolean bound or a bare number as an entry surfaces as
    // type_error.
    EXPECT_THROW (nam::create_dsp (container_document ({ { { "model", gain_document (1.0f) } } })), json::out_of_range);
    EXPECT_THROW (nam::create_dsp (container_document ({ { { "max_value", 1.0 } } })), json::out_of_range);
    EXPECT_THROW (nam::create_dsp (container_document ({ { { "max_value", true }, { "model", gain_document (1.0f) } } })), json::type_error);
    EXPECT_THROW (nam::create_dsp (container_document ({ 1.0 })), json::type_error);
}

TEST_F (ContainerTest, SettlesItsRateFromTheSubmodels)
{
    // Only the second submodel names a rate, and the container adopts that 44100.
    const auto doc = container_document ({ { { "max_value", 0.5 }, { "model", gain_document (1.0f) } },
                                           { { "max_value", 1.0 }, { "model", gain_document (2.0f, 44100.0) } } });
    EXPECT_EQ (nam::create_dsp (doc)->GetExpectedSampleRate(), 44100.0);

    // A rate on the container itself is kept when its submodel names none.
    const auto known = container_document ({ { { "max_value", 1.0 }, { "model", gain_document (2.0f) } } }, 48000.0);
    EXPECT_EQ (nam::create_dsp (known)->GetExpectedSampleRate(), 48000.0);

    const auto unknown = container_document ({ { { "max_value", 1.0 }, { "model", gain_document (2.0f) } } });
    // With no rate anywhere, the container reports -1.0.
    EXPECT_EQ (nam::create_dsp (unknown)->GetExpectedSampleRate(), -1.0);

    // Nested containers: the inner one's settled rate counts for the outer one.
    const auto nested = container_document ({ { { "max_value", 1.0 }, { "model", doc } } });
    auto model = nam::create_dsp (nested);
    EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
    EXPECT_NE (dynamic_cast<nam::SlimmableModel*> (model.get()), nullptr);
}

namespace
{
// A one-layer WaveNet at 48 kHz whose weights follow a fixed sine pattern, so that two loads give
// bit-identical output; the condition argument is placed unchanged under condition_dsp.
json small_wavenet (json condition)
{
    json layer = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 2 }, { "head_size", 1 }, { "head_bias", true },
                   { "kernel_size", 2 }, { "dilations", { 1, 2 } }, { "activation", "Tanh" }, { "gated", false } };
    std::vector<float> weights (42);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.3f * std::sin (1.7f * float (i) + 0.4f);
    return { { "version", "0.5.4" },
             { "architecture", "WaveNet" },
             { "sample_rate", 48000.0 },
             { "config", { { "layers", { layer } }, { "head", nullptr }, { "head_scale", 0.5 }, { "condition_dsp", std::move (condition) } } },
             { "weights", weights } };
}

std::vector<float> run (nam::DSP& model, int frames)
{
    // The block size equals the frame count, so the whole input goes through in one Process call.
    model.Reset (48000.0, frames);
    std::vector<float> x (static_cast<std::size_t> (frames)), y (static_cast<std::size_t> (frames));
    for (int i = 0; i < frames; ++i)
        x[std::size_t (i)] = 0.5f * std::sin (0.05f * float (i));
    float* in = x.data();
    float* out = y.data();
    model.Process (&in, &out, frames);
    return y;
}
} // namespace

TEST_F (ContainerTest, ServesAsTheConditionModelOfAWaveNet)
{
    // The container names no rate; its submodels' 48 kHz must match the WaveNet's.
    const auto container = container_document ({ { { "max_value", 0.5 }, { "model", gain_document (0.5f, 48000.0) } },
                                                 { { "max_value", 1.0 }, { "model", gain_document (2.0f, 48000.0) } } });
    // A new container starts at full size, so it runs the gain-2 submodel and must match a WaveNet
    // that uses a plain gain of 2 exactly.
    auto with_container = nam::create_dsp (small_wavenet (container));
    auto with_gain = nam::create_dsp (small_wavenet (gain_document (2.0f, 48000.0)));
    const auto a = run (*with_container, 256);
    const auto b = run (*with_gain, 256);
    EXPECT_EQ (a, b);
    // Makes sure the output is not silent, so the equality above compares real signal.
    EXPECT_GT (std::abs (a[100]), 1e-4f);

    const auto other_rate = container_document ({ { { "max_value", 1.0 }, { "model", gain_document (2.0f, 44100.0) } } });
    // The 44100 submodel conflicts with the WaveNet's 48000, and loading throws.
    EXPECT_THROW (nam::create_dsp (small_wavenet (other_rate)), std::runtime_error);
}
