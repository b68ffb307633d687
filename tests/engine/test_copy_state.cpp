// CopyStateFrom: a model that takes over another's state continues exactly as that model
// does, for every architecture, with nothing allocated.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "nam/lstm.h"
#include "nam/slimmable.h"
#include "test_wavenet_util.h"

namespace
{
using nlohmann::json;

// VANTOR2_FIXTURES_DIR is a compile-time macro naming the fixture directory.
json fixture (const std::string& relative) { return vantor::test::wavenet::read_json_file (std::string (VANTOR2_FIXTURES_DIR) + "/" + relative); }

// spread is the standard deviation of a zero-mean normal distribution. A fixed seed makes every
// document built with the same arguments carry identical weights, so twins match.
std::vector<float> random_values (std::size_t count, unsigned seed, float spread)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> value (0.0f, spread);
    std::vector<float> values (count);
    for (auto& v : values)
        v = value (random);
    return values;
}

json lstm_document (int layers, int hidden)
{
    // The weight count is taken from the LSTM class itself, so the list always has the length it
    // checks.
    const auto count = nam::lstm::LSTM::RequiredWeightCount (layers, 1, hidden, 1);
    return { { "version", "0.5.4" },
             { "architecture", "LSTM" },
             { "sample_rate", 48000 },
             { "config", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } } },
             { "weights", random_values (static_cast<std::size_t> (count), 3, 0.3f) } };
}

json linear_document (const std::string& implementation, int taps)
{
    return { { "version", "0.5.4" },
             { "architecture", "Linear" },
             { "config", { { "receptive_field", taps }, { "bias", true }, { "implementation", implementation } } },
             { "weights", random_values (static_cast<std::size_t> (taps + 1), 4, 0.05f) } };
}

// The A2 layout of three channels, which the engine runs on its fixed-shape path.
json a2_document()
{
    json activations = json::array();
    // One activation for each of the 23 kernel sizes, dilations and gating modes below.
    for (int i = 0; i < 23; ++i)
        activations.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    const json layer = { { "input_size", 1 },
                         { "condition_size", 1 },
                         { "channels", 3 },
                         { "bottleneck", 3 },
                         { "kernel_sizes", { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 } },
                         { "dilations", { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 } },
                         { "activation", activations },
                         { "gating_mode", std::vector<std::string> (23, "none") },
                         { "layer1x1", { { "active", true }, { "groups", 1 } } },
                         { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    return { { "version", "0.5.4" },
             { "architecture", "WaveNet" },
             { "config", { { "layers", json::array ({ layer }) }, { "head", nullptr }, { "head_scale", 0.5 } } },
             { "weights", random_values (1871, 5, 0.15f) } };
}

// The legacy two-array fixture with its first array size-selectable (4 or 8 channels).
json slimmable_document()
{
    auto doc = fixture ("wavenet/two_arrays_legacy.nam");
    auto& first = doc["config"]["layers"][0];
    const int channels = first["channels"];
    // Allows half and full channel counts of the first array. A Case with size 0.0 asks for the
    // smallest.
    first["slimmable"] = { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", { channels / 2, channels } } } } };
    return doc;
}

json container_document()
{
    // Two submodels selected by max_value 0.5 and 1.0. The container itself has no weights of its
    // own.
    return { { "version", "0.5.4" },
             { "architecture", "SlimmableContainer" },
             { "config",
               { { "submodels",
                   { { { "max_value", 0.5 }, { "model", fixture ("lstm/one_layer.nam") } },
                     { { "max_value", 1.0 }, { "model", fixture ("wavenet/two_arrays_legacy.nam") } } } } } },
             { "weights", json::array() } };
}

json sequential_document()
{
    return { { "version", "0.5.4" },
             { "architecture", "Sequential" },
             { "config", { { "models", { fixture ("convnet/plain.nam"), lstm_document (1, 16) } } } },
             { "weights", json::array() } };
}

struct Case
{
    const char* name;
    json document;
    // Only read by make, and only for models that cast to SlimmableModel.
    double size = 1.0; // for size-selectable models
};

// Builds fresh documents on every call, so each test gets its own copies.
std::vector<Case> cases()
{
    return {
        { "wavenet two arrays", fixture ("wavenet/two_arrays_legacy.nam") },
        { "wavenet condition model and head", fixture ("wavenet/condition_head.nam") },
        { "wavenet depthwise", fixture ("wavenet/depthwise.nam") },
        { "wavenet film", fixture ("wavenet/film.nam") },
        { "wavenet gated and blended", fixture ("wavenet/gated_blended.nam") },
        { "a2 fixed shape", a2_document() },
        { "convnet batchnorm", fixture ("convnet/batchnorm.nam") },
        { "convnet groups, three inputs", fixture ("convnet/groups_no_batchnorm.nam") },
        { "lstm two layers, two inputs (general)", fixture ("lstm/two_layers.nam") },
        { "lstm 1 x 16 (fixed shape)", lstm_document (1, 16) },
        { "lstm 2 x 8 (fixed shape)", lstm_document (2, 8) },
        { "linear direct", linear_document ("direct", 48) },
        { "linear partitioned", linear_document ("partitioned_fft", 3000) },
        { "sequential", sequential_document() },
        { "container", container_document() },
        { "slimmable wavenet, half size", slimmable_document(), 0.0 },
    };
}

std::unique_ptr<nam::DSP> make (const Case& c, int max_block)
{
    auto model = nam::create_dsp (c.document, false);
    // A size of 1.0 leaves the model as loaded; only values below it call SetSlimmableSize.
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get()); slimmable != nullptr && c.size < 1.0)
        slimmable->SetSlimmableSize (c.size);
    // The maximum block is part of the state's shape; CopyStateFrom refuses models reset for a
    // different one.
    model->Reset (48000.0, max_block);
    return model;
}

// Runs `frames` samples of a signal from `seed` (another one per input channel) through the
// model in blocks of 1 to 64 frames; returns the outputs one channel after the other.
std::vector<float> run (nam::DSP& model, int frames, unsigned seed)
{
    const auto length = static_cast<std::size_t> (frames);
    std::vector<std::vector<float>> inputs, outputs;
    for (int c = 0; c < model.NumInputChannels(); ++c)
        inputs.push_back (random_values (length, seed + 100 * static_cast<unsigned> (c), 0.3f));
    for (int c = 0; c < model.NumOutputChannels(); ++c)
        outputs.emplace_back (length);

    std::vector<float*> in (inputs.size()), out (outputs.size());
    // Block sizes come from seed + 1, so two runs with the same seed also use identical block
    // patterns.
    std::mt19937 sizes (seed + 1);
    for (int done = 0; done < frames;)
    {
        // 1 to 64 frames, never above the 64 that make passes to Reset in these tests.
        const int n = std::min (frames - done, 1 + static_cast<int> (sizes() % 64));
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = inputs[c].data() + done;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = outputs[c].data() + done;
        model.Process (in.data(), out.data(), n);
        done += n;
    }

    // Channels are concatenated one after another, so one vector comparison covers all outputs.
    std::vector<float> all;
    for (const auto& channel : outputs)
        all.insert (all.end(), channel.begin(), channel.end());
    return all;
}
} // namespace

TEST (CopyState, TakerContinuesExactlyAsTheSource)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        // The source and its twin hear one signal, the taker and a stranger another; after the
        // copy the taker must follow the twin to the bit, where the stranger does not.
        auto source = make (c, 64), twin = make (c, 64), taker = make (c, 64), stranger = make (c, 64);
        run (*source, 5000, 11);
        run (*twin, 5000, 11);
        run (*taker, 5000, 12);
        run (*stranger, 5000, 12);
        // The twin never takes part in a copy, so its continuation is the behaviour expected from
        // the source.
        const auto reference = run (*twin, 3000, 13);
        // If the stranger matched too, a failed copy could pass unnoticed.
        ASSERT_NE (run (*stranger, 3000, 13), reference);

        bool copied = false;
        {
            // The counter covers only the copy, not the runs around it.
            vantor::test::AllocationCounter counter;
            copied = taker->CopyStateFrom (*source);
            EXPECT_EQ (counter.count(), 0u);
        }
        ASSERT_TRUE (copied);
        const auto after = run (*taker, 3000, 13);
        // Exact equality: the taker must match the twin bit for bit, not just within a tolerance.
        ASSERT_EQ (after, reference);
        // The source itself is unchanged by being copied.
        EXPECT_EQ (run (*source, 3000, 13), reference);
    }
}

TEST (CopyState, RefusesAnotherKindOrShape)
{
    const Case wavenet { "wavenet", fixture ("wavenet/two_arrays_legacy.nam") };
    const Case other_wavenet { "film", fixture ("wavenet/film.nam") };
    const Case lstm { "lstm", lstm_document (1, 16) };
    const Case other_lstm { "lstm 24", lstm_document (1, 24) };
    const Case half { "half size", slimmable_document(), 0.0 };
    const Case full { "full size", slimmable_document(), 1.0 };

    EXPECT_FALSE (make (wavenet, 64)->CopyStateFrom (*make (lstm, 64)));
    EXPECT_FALSE (make (wavenet, 64)->CopyStateFrom (*make (other_wavenet, 64)));
    // Same document, but reset for blocks of 128 instead of 64, is refused.
    EXPECT_FALSE (make (wavenet, 64)->CopyStateFrom (*make (wavenet, 128))); // sized for another block
    EXPECT_FALSE (make (lstm, 64)->CopyStateFrom (*make (other_lstm, 64)));
    // Half and full sizes of one slimmable document have different state shapes and are refused.
    EXPECT_FALSE (make (half, 64)->CopyStateFrom (*make (full, 64)));
}
