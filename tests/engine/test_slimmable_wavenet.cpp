// The slimmable WaveNet: the choice of channels per size and the boundaries, constructor
// refusals, staging and installation, the refusals of what cannot be sliced, and that a
// slim model is exactly the WaveNet of the sliced parameters and weights. The sliced
// weights are worked out here independently: every weight is a function of its block and
// its (output, input, tap) position, so the smaller network's weights come from the same
// function over the smaller shapes, never from the slicing code.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_model.h"
#include "test_wavenet_util.h"

namespace
{
using nlohmann::json;
using namespace vantor::test::wavenet;
using nam::slimmable_wavenet::SlimmableWavenet;
using nam::wavenet::GatingMode;
using nam::wavenet::LayerArrayParams;

struct ArrayShape
{
    int input_size = 1;
    int channels = 4;
    int bottleneck = 4;
    int head_size = 1;
    bool head_bias = true;
    bool layer1x1 = true;
    int head1x1_out = 0; // 0: no head 1x1
    std::vector<std::string> gating { "none", "none" };
    json films = json::object();
    json slimmable = nullptr;
};

json array_json (const ArrayShape& a)
{
    std::vector<int> dilations;
    for (std::size_t i = 0; i < a.gating.size(); ++i)
        dilations.push_back (1 << i);
    json j = { { "input_size", a.input_size },
               { "condition_size", 1 },
               { "channels", a.channels },
               { "bottleneck", a.bottleneck },
               { "head", { { "out_channels", a.head_size }, { "kernel_size", 1 }, { "bias", a.head_bias } } },
               { "kernel_size", 2 },
               { "dilations", dilations },
               { "activation", "Tanh" },
               { "gating_mode", a.gating },
               { "layer1x1", { { "active", a.layer1x1 }, { "groups", 1 } } } };
    if (a.head1x1_out > 0)
        j["head1x1"] = { { "active", true }, { "out_channels", a.head1x1_out }, { "groups", 1 } };
    for (const auto& [key, value] : a.films.items())
        j[key] = value;
    if (! a.slimmable.is_null())
        j["slimmable"] = a.slimmable;
    return j;
}

json config_of (const std::vector<ArrayShape>& arrays, const json& condition = nullptr)
{
    json layers = json::array();
    for (const auto& a : arrays)
        layers.push_back (array_json (a));
    json config = { { "layers", layers }, { "head_scale", 1.0 } };
    if (! condition.is_null())
        config["condition_dsp"] = condition;
    return config;
}

json slimmable_list (std::vector<int> allowed)
{
    return { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", allowed } } } };
}

std::vector<LayerArrayParams> params_of (const json& config)
{
    return nam::wavenet::parse_wavenet_config (config, -1.0).layer_array_params;
}

// Every weight of a network, block by block in the order the WaveNet reads them, each a
// function of its block's name and its position, so two networks of different widths
// share the values of the positions they share.
float weight_at (const std::string& block, int o, int i, int k)
{
    std::uint64_t h = std::hash<std::string> {}(block);
    for (int v : { o, i, k })
        h = (h ^ static_cast<std::uint64_t> (v + 1)) * 0x100000001b3ull;
    return static_cast<float> (static_cast<double> (h % 2001) / 1000.0 - 1.0) * 0.35f;
}

// A grouped block stores, per output, only the inputs of its group.
void add_block (std::vector<float>& w, const std::string& name, int outputs, int inputs, int taps, bool bias, int groups = 1)
{
    for (int o = 0; o < outputs; ++o)
        for (int i = 0; i < inputs / groups; ++i)
            for (int k = 0; k < taps; ++k)
                w.push_back (weight_at (name, o, i, k));
    if (bias)
        for (int o = 0; o < outputs; ++o)
            w.push_back (weight_at (name + "/bias", o, 0, 0));
}

std::vector<float> weights_of (const std::vector<LayerArrayParams>& arrays)
{
    std::vector<float> w;
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        const auto& p = arrays[a];
        const std::string array = "array" + std::to_string (a);
        const int s = p.condition_size;
        add_block (w, array + "/rechannel", p.channels, p.input_size, 1, false);
        for (std::size_t l = 0; l < p.dilations.size(); ++l)
        {
            const std::string layer = array + "/layer" + std::to_string (l);
            const int g = p.gating_modes[l] == GatingMode::NONE ? p.bottleneck : 2 * p.bottleneck;
            add_block (w, layer + "/conv", g, p.channels, p.kernel_sizes[l], true, p.groups_input);
            add_block (w, layer + "/mixin", g, s, 1, false, p.groups_input_mixin);
            if (p.layer1x1.active)
                add_block (w, layer + "/layer1x1", p.channels, p.bottleneck, 1, true, p.layer1x1.groups);
            if (p.head1x1.active)
                add_block (w, layer + "/head1x1", p.head1x1.out_channels, p.bottleneck, 1, true, p.head1x1.groups);
            const std::pair<const nam::wavenet::FiLMParams*, int> films[] = {
                { &p.conv_pre_film, p.channels },        { &p.conv_post_film, g },
                { &p.input_mixin_pre_film, s },          { &p.input_mixin_post_film, g },
                { &p.activation_pre_film, g },           { &p.activation_post_film, p.bottleneck },
                { &p.layer1x1_post_film, p.channels },   { &p.head1x1_post_film, p.head1x1.out_channels },
            };
            for (std::size_t f = 0; f < std::size (films); ++f)
                if (films[f].first->active)
                    add_block (w, layer + "/film" + std::to_string (f), (films[f].first->shift ? 2 : 1) * films[f].second, s,
                               1, true, films[f].first->groups);
        }
        const int head_inputs = p.head1x1.active ? p.head1x1.out_channels : p.bottleneck;
        add_block (w, array + "/head", p.head_size, head_inputs, p.head_kernel_size, p.head_bias);
    }
    w.push_back (0.8f); // the output scale
    return w;
}

json document (const json& config, const std::vector<float>& weights)
{
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights } };
}

std::unique_ptr<nam::DSP> build (const json& config)
{
    return nam::create_dsp (document (config, weights_of (params_of (config))), false);
}

SlimmableWavenet& slimmable (nam::DSP& model)
{
    auto* s = dynamic_cast<SlimmableWavenet*> (&model);
    if (s == nullptr)
        throw std::runtime_error ("not a slimmable WaveNet");
    return *s;
}

std::vector<int> chosen_channels (SlimmableWavenet& model)
{
    const auto staged = model.GetStagedModel();
    return staged != nullptr ? staged->channels : model.GetActiveChannels();
}

std::string message_of (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// Two arrays: 16 channels with 4, 8, 16 allowed; then 4 channels with 2, 4 allowed.
std::vector<ArrayShape> two_array_lists()
{
    ArrayShape first;
    first.channels = first.bottleneck = 16;
    first.head_size = 4;
    first.slimmable = slimmable_list ({ 4, 8, 16 });
    ArrayShape second;
    second.input_size = 16;
    second.channels = second.bottleneck = 4;
    second.slimmable = slimmable_list ({ 2, 4 });
    return { first, second };
}

//==============================================================================
TEST (SlimmableWavenet, SizeChoosesChannelsPerArrayAndBoundariesFollow)
{
    auto model = build (config_of (two_array_lists()));
    auto& s = slimmable (*model);
    const std::vector<double> expected_bounds { 1.0 / 3.0, 0.5, 2.0 / 3.0 };
    EXPECT_EQ (s.GetSizeBoundaries(), expected_bounds);

    const struct
    {
        double size;
        std::vector<int> channels;
    } cases[] = {
        { 0.0, { 4, 2 } },  { 0.3, { 4, 2 } },  { 1.0 / 3.0, { 8, 2 } }, { 0.5, { 8, 4 } },
        { 0.6, { 8, 4 } },  { 2.0 / 3.0, { 16, 4 } }, { 1.0, { 16, 4 } }, { 7.0, { 16, 4 } },
        { -1.0, { 4, 2 } }, { std::numeric_limits<double>::quiet_NaN(), { 16, 4 } },
    };
    for (const auto& c : cases)
    {
        s.SetSlimmableSize (c.size);
        EXPECT_EQ (chosen_channels (s), c.channels) << "size " << c.size;
    }

    // Without "kwargs" every count from 1 to the array's channels is allowed.
    ArrayShape wide;
    wide.channels = wide.bottleneck = 16;
    wide.slimmable = { { "method", "slice_channels_uniform" } };
    auto every = build (config_of ({ wide }));
    for (const auto& [size, channels] : { std::pair { 0.0, 1 }, std::pair { 0.5, 9 }, std::pair { 1.0, 16 } })
    {
        slimmable (*every).SetSlimmableSize (size);
        EXPECT_EQ (chosen_channels (slimmable (*every)), std::vector<int> { channels }) << "size " << size;
    }
    EXPECT_EQ (slimmable (*every).GetSizeBoundaries().size(), 15u);
}

TEST (SlimmableWavenet, ConstructionRefusesBadListsAndAPostStackHead)
{
    const auto with_lists = [] (json first, json second) {
        auto arrays = two_array_lists();
        arrays[0].slimmable = std::move (first);
        arrays[1].slimmable = std::move (second);
        return config_of (arrays);
    };
    json head = with_lists (slimmable_list ({ 4, 8, 16 }), nullptr);
    head["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };

    const struct
    {
        const char* name;
        json config;
        std::string message;
    } cases[] = {
        { "repeated entry", with_lists (slimmable_list ({ 4, 4, 16 }), nullptr), "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "descending entry", with_lists (slimmable_list ({ 8, 4, 16 }), nullptr), "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "last below channels", with_lists (slimmable_list ({ 4, 8 }), nullptr),
          "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array" },
        { "every list empty", with_lists (slimmable_list ({}), slimmable_list ({})),
          "SlimmableWavenet: at least one layer array must have allowed_channels" },
        { "post-stack head", head, "SlimmableWavenet: post-stack head is not supported" },
        { "other method beside", with_lists (slimmable_list ({ 4, 8, 16 }), { { "method", "prune" } }),
          "SlimmableWavenet: unsupported slimmable method 'prune'" },
        { "empty method beside", with_lists (slimmable_list ({ 4, 8, 16 }), json::object()),
          "SlimmableWavenet: unsupported slimmable method ''" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (message_of ([&] { build (c.config); }), c.message) << c.name;

    EXPECT_THROW (build (with_lists (slimmable_list ({ 4, 8, 16 }), { { "method", "slice_channels_uniform" },
                                                                      { "kwargs", { { "allowed_channels", { "two", 4 } } } } })),
                  json::type_error);

    const auto params = params_of (config_of (two_array_lists()));
    EXPECT_EQ (message_of ([&] {
                   SlimmableWavenet (params, { { 4, 8, 16 } }, 1, 1.0f, false, nullptr, weights_of (params), -1.0);
               }),
               "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
}

TEST (SlimmableWavenet, StagesOnceInstallsOnProcessAndClearsForTheActiveSize)
{
    auto model = build (config_of (two_array_lists()));
    auto& s = slimmable (*model);
    EXPECT_EQ (s.GetActiveChannels(), (std::vector<int> { 16, 4 }));

    s.SetSlimmableSize (1.0);
    EXPECT_EQ (s.GetStagedModel(), nullptr);

    model->Reset (48000.0, 64);
    s.SetSlimmableSize (0.0);
    const auto staged = s.GetStagedModel();
    ASSERT_NE (staged, nullptr);
    EXPECT_EQ (staged->model->GetMaxBufferSize(), 64); // ready before Process sees it
    s.SetSlimmableSize (0.1);
    EXPECT_EQ (s.GetStagedModel(), staged); // the same size is not built again

    s.SetSlimmableSize (1.0);
    EXPECT_EQ (s.GetStagedModel(), nullptr);

    s.SetSlimmableSize (0.0);
    run_fixed_blocks (*model, mono (test_signal (64)), 64);
    EXPECT_EQ (s.GetActiveChannels(), (std::vector<int> { 4, 2 }));
    EXPECT_EQ (s.GetStagedModel(), nullptr);

    // With nothing waiting, Process is the inner WaveNet's and allocates nothing.
    const Signal input = mono (test_signal (64));
    Signal output = mono (std::vector<float> (64));
    float* in = const_cast<float*> (input[0].data());
    float* out = output[0].data();
    vantor::test::AllocationCounter counter;
    model->Process (&in, &out, 64);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (SlimmableWavenet, AudioThreadInstallsAModelStagedWhileItRuns)
{
    auto model = build (config_of (two_array_lists()));
    auto& s = slimmable (*model);
    model->Reset (48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<bool> all_finite { true };
    std::thread audio ([&] {
        const Signal input = mono (test_signal (64));
        Signal output = mono (std::vector<float> (64));
        float* in = const_cast<float*> (input[0].data());
        float* out = output[0].data();
        while (! stop.load())
        {
            model->Process (&in, &out, 64);
            for (float v : output[0])
                if (! std::isfinite (v))
                    all_finite = false;
        }
    });

    for (const auto& [size, channels] : { std::pair { 0.0, std::vector<int> { 4, 2 } }, std::pair { 0.5, std::vector<int> { 8, 4 } },
                                          std::pair { 1.0 / 3.0, std::vector<int> { 8, 2 } } })
    {
        s.SetSlimmableSize (size);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (s.GetActiveChannels() != channels && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ (s.GetActiveChannels(), channels) << "size " << size;
    }
    stop = true;
    audio.join();
    EXPECT_EQ (s.GetActiveChannels(), (std::vector<int> { 8, 2 }));
    EXPECT_TRUE (all_finite.load());
}

TEST (SlimmableWavenet, WhatCannotBeSlicedLoadsAtFullSizeAndRefusesOnlyWhenSlimmed)
{
    const struct
    {
        const char* name;
        std::function<void (json& config, json& array)> change;
        std::string message;
    } cases[] = {
        { "grouped convolution", [] (json&, json& a) { a["groups_input"] = 2; }, "SlimmableWavenet: groups_input > 1 not supported" },
        { "grouped mixin", [] (json& c, json& a) { c["in_channels"] = 2; a["input_size"] = 2; a["condition_size"] = 2; a["groups_input_mixin"] = 2; },
          "SlimmableWavenet: groups_input_mixin > 1 not supported" },
        { "head kernel size 2", [] (json&, json& a) { a["head"]["kernel_size"] = 2; },
          "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)" },
        { "grouped layer 1x1", [] (json&, json& a) { a["layer1x1"]["groups"] = 2; }, "SlimmableWavenet: layer1x1 groups > 1 not supported" },
        { "grouped head 1x1", [] (json&, json& a) { a["head1x1"] = { { "active", true }, { "out_channels", 4 }, { "groups", 2 } }; },
          "SlimmableWavenet: head1x1 groups > 1 not supported" },
        { "grouped FiLM", [] (json& c, json& a) { c["in_channels"] = 2; a["input_size"] = 2; a["condition_size"] = 2;
                                                  a["activation_post_film"] = { { "shift", false }, { "groups", 2 } }; },
          "SlimmableWavenet: FiLM groups > 1 not supported" },
    };
    for (const auto& c : cases)
    {
        ArrayShape shape;
        shape.slimmable = slimmable_list ({ 2, 4 });
        json config = config_of ({ shape });
        c.change (config, config["layers"][0]);
        auto model = build (config);
        model->Reset (48000.0, 32);
        auto& s = slimmable (*model);
        EXPECT_EQ (message_of ([&] { s.SetSlimmableSize (0.0); }), c.message) << c.name;
        EXPECT_EQ (s.GetStagedModel(), nullptr) << c.name;
        const Signal input (static_cast<std::size_t> (model->NumInputChannels()), test_signal (32));
        const auto output = run_fixed_blocks (*model, input, 32);
        EXPECT_GT (peak (output), 0.0f) << c.name; // the full-size model still plays
    }
}

TEST (SlimmableWavenet, BottleneckScalesWithTheLayer1x1AndNeverReachesZero)
{
    ArrayShape shape;
    shape.channels = 16;
    shape.bottleneck = 8;
    const auto params = params_of (config_of ({ shape }));
    for (const auto& [channels, bottleneck] : { std::pair { 4, 2 }, std::pair { 1, 1 }, std::pair { 16, 8 } })
    {
        const auto sliced = nam::slimmable_wavenet::slice_layer_array_params (params, { channels });
        EXPECT_EQ (sliced[0].channels, channels);
        EXPECT_EQ (sliced[0].bottleneck, bottleneck) << channels << " channels";
    }
    shape.layer1x1 = false;
    shape.bottleneck = 16;
    EXPECT_EQ (nam::slimmable_wavenet::slice_layer_array_params (params_of (config_of ({ shape })), { 4 })[0].bottleneck, 4);
}

//==============================================================================
struct SliceCase
{
    const char* name;
    std::vector<ArrayShape> full;
    double size;
    std::vector<int> channels;
    std::vector<ArrayShape> sliced; // the same network written directly at the smaller size
    json condition = nullptr;      // a condition model's document
};

std::vector<SliceCase> slice_cases()
{
    std::vector<SliceCase> cases;

    {
        ArrayShape a0;
        a0.channels = a0.bottleneck = 8;
        a0.head_size = 4;
        a0.head_bias = false;
        a0.slimmable = slimmable_list ({ 4, 8 });
        ArrayShape a1;
        a1.input_size = 8;
        a1.channels = a1.bottleneck = 4;
        a1.slimmable = slimmable_list ({ 2, 4 });
        ArrayShape s0 = a0, s1 = a1;
        s0.channels = s0.bottleneck = 4;
        s0.head_size = 2;
        s0.slimmable = nullptr;
        s1.input_size = 4;
        s1.channels = s1.bottleneck = 2;
        s1.slimmable = nullptr;
        cases.push_back ({ "plain layers, two arrays", { a0, a1 }, 0.0, { 4, 2 }, { s0, s1 } });
    }
    {
        ArrayShape a;
        a.channels = 6;
        a.bottleneck = 4;
        a.head1x1_out = 3;
        a.gating = { "gated", "blended", "none" };
        a.films = { { "conv_pre_film", { { "shift", true } } },          { "conv_post_film", { { "shift", false } } },
                    { "input_mixin_pre_film", json::object() },          { "input_mixin_post_film", { { "shift", false } } },
                    { "activation_pre_film", json::object() },           { "activation_post_film", { { "shift", true } } },
                    { "layer1x1_post_film", json::object() },            { "head1x1_post_film", { { "shift", false } } } };
        a.slimmable = { { "method", "slice_channels_uniform" } };
        ArrayShape s = a;
        s.channels = 4;
        s.bottleneck = 2; // 4 x 4 / 6
        s.slimmable = nullptr;
        cases.push_back ({ "gated, blended, every FiLM, head 1x1", { a }, 0.5, { 4 }, { s } });
    }
    {
        ArrayShape a;
        a.layer1x1 = false;
        a.gating = { "gated", "none" };
        a.films = { { "activation_post_film", json::object() } };
        a.slimmable = slimmable_list ({ 2, 4 });
        ArrayShape s = a;
        s.channels = s.bottleneck = 2;
        s.slimmable = nullptr;
        cases.push_back ({ "no layer 1x1", { a }, 0.2, { 2 }, { s } });
    }
    {
        // Every size builds its own condition model from the document.
        ArrayShape condition;
        condition.channels = condition.bottleneck = 2;
        condition.gating = { "none" };
        const json condition_config = config_of ({ condition });
        ArrayShape a;
        a.films = { { "conv_post_film", json::object() } };
        a.slimmable = slimmable_list ({ 3, 4 });
        ArrayShape s = a;
        s.channels = s.bottleneck = 3;
        s.slimmable = nullptr;
        cases.push_back ({ "condition model", { a }, 0.0, { 3 }, { s },
                           document (condition_config, weights_of (params_of (condition_config))) });
    }
    return cases;
}

TEST (SlimmableWavenet, SlimModelIsTheWaveNetOfTheSlicedParametersAndWeights)
{
    for (const auto& c : slice_cases())
    {
        SCOPED_TRACE (c.name);
        const json full_config = config_of (c.full, c.condition);
        const auto full_params = params_of (full_config);
        const auto full_weights = weights_of (full_params);
        const auto sliced_params = params_of (config_of (c.sliced, c.condition));
        const auto sliced_weights = weights_of (sliced_params);

        EXPECT_EQ (nam::slimmable_wavenet::slice_weights (full_params, full_weights, c.channels), sliced_weights);
        const auto params = nam::slimmable_wavenet::slice_layer_array_params (full_params, c.channels);
        ASSERT_EQ (params.size(), sliced_params.size());
        for (std::size_t i = 0; i < params.size(); ++i)
        {
            EXPECT_EQ (params[i].input_size, sliced_params[i].input_size);
            EXPECT_EQ (params[i].channels, sliced_params[i].channels);
            EXPECT_EQ (params[i].bottleneck, sliced_params[i].bottleneck);
            EXPECT_EQ (params[i].head_size, sliced_params[i].head_size);
        }

        // The host's sequence: reset, choose the size, reset, prewarm, one block installs.
        auto model = nam::create_dsp (document (full_config, full_weights), false);
        model->Reset (48000.0, 64);
        slimmable (*model).SetSlimmableSize (c.size);
        model->Reset (48000.0, 64);
        model->Prewarm();

        nam::wavenet::WaveNet direct (1, sliced_params, 1.0f, false, std::nullopt, sliced_weights,
                                      c.condition.is_null() ? nullptr : nam::create_dsp (c.condition, false), -1.0);
        direct.SetPrewarmOnReset (false);
        direct.Reset (48000.0, 64);
        direct.Prewarm();

        const Signal input = mono (test_signal (1000, 3));
        const auto slim = run_random_blocks (*model, input, 64, 5);
        EXPECT_EQ (slimmable (*model).GetActiveChannels(), c.channels);
        const auto expected = run_random_blocks (direct, input, 64, 6);
        ASSERT_GT (peak (expected), 1e-3f);
        EXPECT_LE (max_difference (slim, expected), 1e-6f * std::max (1.0f, peak (expected)));
    }
}
} // namespace
