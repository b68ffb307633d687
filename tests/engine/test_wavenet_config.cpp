// Reading WaveNet configurations: defaults, legacy keys, and every refusal with its text.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/wavenet_chooser.h"
#include "nam/wavenet_config.h"

namespace
{
using nlohmann::json;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;

// The smallest document the reader accepts. It has one layer array with two channels, the legacy
// head_size and head_bias, one kernel_size shared by both dilations, and a string activation. Each
// test edits a copy of it.
json base_config()
{
    return json::parse (R"({
        "layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "head_size": 1, "head_bias": true,
                    "kernel_size": 2, "dilations": [1, 2], "activation": "Tanh"}],
        "head_scale": 0.5})");
}

// The base configuration with a merge patch applied to its layer array and another to
// the whole (a null in a merge patch removes the key).
json patched (const char* layer_patch, const char* top_patch = "{}")
{
    // A merge patch replaces arrays whole, so a top patch of {"layers": []} removes every layer
    // array rather than editing one.
    json config = base_config();
    config["layers"][0].merge_patch (json::parse (layer_patch));
    config.merge_patch (json::parse (top_patch));
    return config;
}

// Reads at 48000 Hz, the rate that the condition-model test compares against.
nam::wavenet::WaveNetConfig parse (const json& config) { return nam::wavenet::parse_wavenet_config (config, 48000.0); }

// Goes through create_wavenet_config, so refusals from the chooser and from the parser are both
// seen. Returns "(accepted)" when nothing throws.
std::string parse_error (const json& config)
{
    try
    {
        (void) nam::wavenet::create_wavenet_config (config, 48000.0);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(accepted)";
}

struct RefusalCase
{
    const char* name;
    // Merge patch applied to the first layer array.
    const char* layer_patch;
    // Merge patch applied to the whole document.
    const char* top_patch;
    const char* message; // a part of what() that must appear
};

TEST (WaveNetConfig, Refusals)
{
    // Rows ending in library texts such as "key '...' not found" or "type must be ..." fail in
    // JSON lookups, not in the reader's own checks. "FiLM true" fails because value() is called on
    // a boolean, whereas false is accepted as inactive. "no layers in the array" passes the size
    // checks because kernel_size 2 expands to zero entries, then fails in LayerArrayParams.
    const RefusalCase cases[] = {
        { "no layer arrays", "{}", R"({"layers": []})", "WaveNet config requires at least one layer array" },
        { "layers absent", "{}", R"({"layers": null})", "key 'layers' not found" },
        { "head_scale absent", "{}", R"({"head_scale": null})", "key 'head_scale' not found" },
        { "head_scale a string", "{}", R"({"head_scale": "1"})", "type must be number, but is string" },
        { "channels absent", R"({"channels": null})", "{}", "type must be number, but is null" },
        { "head_bias not boolean", R"({"head_bias": 1})", "{}", "type must be boolean, but is number" },
        { "head not an object", R"({"head": 5})", "{}", "Layer array 0: 'head' must be a JSON object" },
        { "head without bias", R"({"head": {"out_channels": 1, "kernel_size": 1}})", "{}", "key 'bias' not found" },
        { "head kernel 0", R"({"head": {"out_channels": 1, "kernel_size": 0, "bias": true}})", "{}",
          "Layer array 0: head.kernel_size must be >= 1" },
        { "no head at all", R"({"head_size": null})", "{}",
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'" },
        { "both kernel keys", R"({"kernel_sizes": [2, 2]})", "{}",
          "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "no kernel key", R"({"kernel_size": null})", "{}",
          "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "kernel_sizes not array", R"({"kernel_size": null, "kernel_sizes": 2})", "{}", "Layer array 0: kernel_sizes must be an array" },
        { "kernel_sizes short", R"({"kernel_size": null, "kernel_sizes": [2]})", "{}",
          "Layer array 0: kernel_sizes array size (1) must match dilations size (2)" },
        { "activations short", R"({"activation": ["Tanh"]})", "{}",
          "Layer array 0: activation array size (1) must match dilations size (2)" },
        { "activation absent", R"({"activation": null})", "{}", "Invalid activation config: expected string or object" },
        { "no layers in the array", R"({"dilations": []})", "{}", "LayerArrayParams: kernel_sizes must not be empty" },
        { "dilations absent", R"({"dilations": null})", "{}", "type must be array, but is null" },
        { "gating mode case", R"({"gating_mode": "Gated"})", "{}", "Invalid gating_mode: Gated" },
        { "gating modes short", R"({"gating_mode": ["none"]})", "{}",
          "Layer array 0: gating_mode array size (1) must match dilations size (2)" },
        { "secondaries too few", R"({"gating_mode": ["none", "gated"], "secondary_activation": ["ReLU"]})", "{}",
          "Layer array 0: secondary_activation array size must be at least 2" },
        { "secondaries too many", R"({"gating_mode": ["none", "gated"], "secondary_activation": ["ReLU", "Tanh", "Tanh"]})",
          "{}", "Layer array 0: secondary_activation array size (3) must match dilations size (2)" },
        { "FiLM true", R"({"conv_pre_film": true})", "{}", "cannot use value() with boolean" },
        { "FiLM after a missing 1x1", R"({"layer1x1": {"active": false, "groups": 1}, "layer1x1_post_film": {}})", "{}",
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "layer1x1 without groups", R"({"layer1x1": {"active": true}})", "{}", "key 'groups' not found" },
        { "head1x1 without out_channels", R"({"head1x1": {"active": true, "groups": 1}})", "{}", "key 'out_channels' not found" },
        { "post head in_channels", "{}", R"({"head": {"in_channels": 2, "channels": 2, "out_channels": 1, "kernel_sizes": [1], "activation": "Tanh"}})",
          "WaveNet config: head.in_channels (2) must equal last layer's head_size (1)" },
        { "post head no kernels", "{}", R"({"head": {"channels": 2, "out_channels": 1, "kernel_sizes": [], "activation": "Tanh"}})",
          "WaveNet config: head.kernel_sizes must be non-empty" },
        { "post head no activation", "{}", R"({"head": {"channels": 2, "out_channels": 1, "kernel_sizes": [1]}})",
          "key 'activation' not found" },
        { "unknown slimming", R"({"slimmable": {"method": "prune"}})", "{}", "SlimmableWavenet: unsupported slimmable method 'prune'" },
        // Sizes from a file are bounded before anything is allocated.
        { "channels beyond the cap", R"({"channels": 100000})", "{}", "Model config: 'channels' out of range [1, 1024]" },
        { "negative dilation", R"({"dilations": [1, -2]})", "{}", "Model config: 'dilations' out of range" },
        { "zero kernel", R"({"kernel_size": 0})", "{}", "Model config: 'kernel_size' out of range" },
        { "zero groups", R"({"groups_input": 0})", "{}", "Model config: 'groups_input' out of range" },
        { "input channels beyond the cap", "{}", R"({"in_channels": 65})", "Model config: 'in_channels' out of range [1, 64]" },
    };
    // Only a substring must match. On failure the full message is printed by parsing again.
    for (const auto& c : cases)
        EXPECT_NE (parse_error (patched (c.layer_patch, c.top_patch)).find (c.message), std::string::npos)
            << c.name << ": " << parse_error (patched (c.layer_patch, c.top_patch));
}

TEST (WaveNetConfig, NullLayerArraysAreNone)
{
    auto config = base_config();
    // Assigning nullptr keeps the key with a null value, unlike the "layers absent" row, whose
    // merge patch deletes the key. Here null is read as an empty list.
    config["layers"] = nullptr;
    EXPECT_EQ (parse_error (config), "WaveNet config requires at least one layer array");
}

TEST (WaveNetConfig, DefaultsAndLegacyKeys)
{
    // A single kernel_size of 3 is copied to each of the three dilations.
    const auto parsed = parse (patched (R"({"dilations": [1, 2, 4], "kernel_size": 3})"));
    EXPECT_EQ (parsed.in_channels, 1);
    EXPECT_FALSE (parsed.with_head);
    EXPECT_FALSE (parsed.head_config.has_value());
    EXPECT_EQ (parsed.condition_dsp, nullptr);
    EXPECT_FLOAT_EQ (parsed.head_scale, 0.5f);

    const auto& a = parsed.layer_array_params.at (0);
    EXPECT_EQ (a.kernel_sizes, (std::vector<int> { 3, 3, 3 }));
    // Absent keys take these defaults. bottleneck and head1x1.out_channels follow channels (2),
    // layer1x1 is active with one group, and head1x1 is inactive. The groups, head kernel and head
    // dilation are all 1, every layer is ungated, and FiLM is off.
    EXPECT_EQ (a.bottleneck, 2);
    EXPECT_TRUE (a.layer1x1.active);
    EXPECT_EQ (a.layer1x1.groups, 1);
    EXPECT_FALSE (a.head1x1.active);
    EXPECT_EQ (a.head1x1.out_channels, 2);
    EXPECT_EQ (a.groups_input, 1);
    EXPECT_EQ (a.groups_input_mixin, 1);
    EXPECT_EQ (a.head_kernel_size, 1);
    EXPECT_EQ (a.head_dilation, 1);
    EXPECT_TRUE (a.head_bias);
    EXPECT_EQ (a.gating_modes, (std::vector<GatingMode> (3, GatingMode::NONE)));
    EXPECT_FALSE (a.conv_pre_film.active);

    // A boolean reads as an integer; "head": null falls back to the legacy keys.
    const auto legacy = parse (patched (R"({"channels": true, "head": null, "activation": ["ReLU", "Tanh"]})"));
    // channels true reads as 1, and the two-entry activation array gives each layer its own type.
    EXPECT_EQ (legacy.layer_array_params.at (0).channels, 1);
    EXPECT_EQ (legacy.layer_array_params.at (0).head_size, 1);
    EXPECT_EQ (legacy.layer_array_params.at (0).activation_configs.at (0).type, ActivationType::ReLU);
}

TEST (WaveNetConfig, HeadObjectOfAnArray)
{
    // The head object takes precedence over the legacy head_size of 1 from the base document, and
    // head_dilation is read from inside it.
    const auto a = parse (patched (R"({"head": {"out_channels": 3, "kernel_size": 4, "bias": false, "head_dilation": 2}})"))
                       .layer_array_params.at (0);
    EXPECT_EQ (a.head_size, 3);
    EXPECT_EQ (a.head_kernel_size, 4);
    EXPECT_EQ (a.head_dilation, 2);
    EXPECT_FALSE (a.head_bias);
}

TEST (WaveNetConfig, GatingAndSecondaryActivations)
{
    struct Case
    {
        const char* patch;
        std::vector<GatingMode> modes;
        std::vector<ActivationType> secondaries;
    };
    const auto N = GatingMode::NONE;
    const auto G = GatingMode::GATED;
    const auto B = GatingMode::BLENDED;
    // These rows show the defaults. A gated or blended layer without secondary_activation gets
    // Sigmoid. A plain layer gets Tanh, even replacing a value written for it. A single string
    // applies to every layer.
    const Case cases[] = {
        // The legacy switch always gates with a sigmoid, whatever else is written.
        { R"({"gated": true, "secondary_activation": "Tanh"})", { G, G }, { ActivationType::Sigmoid, ActivationType::Sigmoid } },
        { R"({"gated": false})", { N, N }, { ActivationType::Tanh, ActivationType::Tanh } },
        { R"({"gating_mode": "gated", "secondary_activation": "Tanh"})", { G, G }, { ActivationType::Tanh, ActivationType::Tanh } },
        { R"({"gating_mode": "blended"})", { B, B }, { ActivationType::Sigmoid, ActivationType::Sigmoid } },
        // Layer 0 is plain: its entry is a placeholder nobody reads.
        { R"({"gating_mode": ["none", "gated"], "secondary_activation": ["ReLU", "Tanh"]})", { N, G },
          { ActivationType::Tanh, ActivationType::Tanh } },
        { R"({"gating_mode": ["blended", "gated"], "secondary_activation": "ReLU"})", { B, G },
          { ActivationType::ReLU, ActivationType::ReLU } },
        { R"({"gating_mode": ["gated", "none"]})", { G, N }, { ActivationType::Sigmoid, ActivationType::Tanh } },
    };
    for (const auto& c : cases)
    {
        const auto a = parse (patched (c.patch)).layer_array_params.at (0);
        EXPECT_EQ (a.gating_modes, c.modes) << c.patch;
        // Sizes are asserted first so that the indexing below stays inside both vectors.
        ASSERT_EQ (a.secondary_activation_configs.size(), c.secondaries.size()) << c.patch;
        for (std::size_t i = 0; i < c.secondaries.size(); ++i)
            EXPECT_EQ (a.secondary_activation_configs[i].type, c.secondaries[i]) << c.patch << " layer " << i;
    }
}

TEST (WaveNetConfig, FiLMParams)
{
    struct Case
    {
        const char* value;
        bool active, shift;
        int groups;
    };
    // A bare {} is active with shift on and one group. {"active": false} turns it off but still
    // reads shift as true.
    const Case cases[] = {
        { "false", false, false, 1 },
        { "{}", true, true, 1 },
        { R"({"shift": false, "groups": 2})", true, false, 2 },
        { R"({"active": false})", false, true, 1 },
    };
    for (const auto& c : cases)
    {
        // parse_film_params looks up the named key inside the object it is given.
        const auto film = nam::wavenet::parse_film_params (json { { "conv_pre_film", json::parse (c.value) } }, "conv_pre_film");
        EXPECT_EQ (film.active, c.active) << c.value;
        EXPECT_EQ (film.shift, c.shift) << c.value;
        EXPECT_EQ (film.groups, c.groups) << c.value;
    }
    // An absent key gives an inactive FiLM.
    const auto absent = nam::wavenet::parse_film_params (json::object(), "conv_pre_film");
    EXPECT_FALSE (absent.active);
}

TEST (WaveNetConfig, PostStackHead)
{
    // The merge patch drops null members, so the null row reads the same as the row without
    // in_channels, and all three must resolve in_channels to 1.
    for (const char* in_channels : { R"("in_channels": 1,)", R"("in_channels": null,)", "" })
    {
        const auto text = std::string (R"({"head": {)") + in_channels
                          + R"("channels": 3, "out_channels": 2, "kernel_sizes": [2, 1], "activation": "ReLU"}})";
        const auto parsed = parse (patched ("{}", text.c_str()));
        ASSERT_TRUE (parsed.with_head) << text;
        ASSERT_TRUE (parsed.head_config.has_value());
        EXPECT_EQ (parsed.head_config->in_channels, 1); // the last array's head size
        EXPECT_EQ (parsed.head_config->channels, 3);
        EXPECT_EQ (parsed.head_config->out_channels, 2);
        EXPECT_EQ (parsed.head_config->kernel_sizes, (std::vector<int> { 2, 1 }));
        EXPECT_EQ (parsed.head_config->activation.type, ActivationType::ReLU);
    }
}

TEST (WaveNetConfig, SlimmableSearch)
{
    // Only a non-empty method string marks a layer array as slimmable; an empty method, an empty
    // object and true do not.
    EXPECT_FALSE (nam::wavenet::has_slimmable_layers (patched (R"({"slimmable": {"method": ""}})")));
    EXPECT_FALSE (nam::wavenet::has_slimmable_layers (patched (R"({"slimmable": {}})")));
    EXPECT_FALSE (nam::wavenet::has_slimmable_layers (patched (R"({"slimmable": true})")));
    EXPECT_TRUE (nam::wavenet::has_slimmable_layers (patched (R"({"slimmable": {"method": "slice_channels_uniform"}})")));
    // An empty method is read as a plain WaveNet.
    EXPECT_EQ (parse (patched (R"({"slimmable": {"method": ""}})")).layer_array_params.size(), 1u);
}

TEST (WaveNetConfig, ConditionModelRateMustMatch)
{
    auto config = base_config();
    // A complete nested document declared at 44100 Hz, while the outer document is read at 48000
    // Hz, so the rates disagree.
    config["condition_dsp"] = { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 44100 },
                                { "config", base_config() }, { "weights", std::vector<float> (42, 0.1f) } };
    try
    {
        (void) parse (config);
        FAIL() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        // The text must match character for character.
        EXPECT_STREQ (e.what(), "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n");
    }
}

TEST (WaveNetConfig, LayerArrayParamsChecks)
{
    using nam::wavenet::LayerArrayParams;
    const auto tanh = nam::activations::make_activation_config (ActivationType::Tanh);
    // Builds LayerArrayParams directly with dilations fixed at {1, 2}. Only the head kernel size,
    // the kernel list and the activation count vary, so each call below breaks one rule.
    const auto make = [&] (int head_kernel, std::vector<int> kernels, std::size_t activations) {
        return LayerArrayParams (1, 1, 1, 1, head_kernel, 2, 2, std::move (kernels), { 1, 2 }, std::vector (activations, tanh),
                                 { GatingMode::NONE, GatingMode::NONE }, true, 1, 1, {}, {}, { tanh, tanh }, {}, {}, {}, {}, {},
                                 {}, {}, {});
    };
    EXPECT_NO_THROW (make (1, { 2, 2 }, 2));
    // Catches only std::invalid_argument, so any other exception type escapes and fails the test.
    const auto message = [&] (int head_kernel, std::vector<int> kernels, std::size_t activations) -> std::string {
        try
        {
            make (head_kernel, std::move (kernels), activations);
        }
        catch (const std::invalid_argument& e)
        {
            return e.what();
        }
        return "(accepted)";
    };
    EXPECT_EQ (message (0, { 2, 2 }, 2), "LayerArrayParams: head_kernel_size must be >= 1");
    EXPECT_EQ (message (1, {}, 2), "LayerArrayParams: kernel_sizes must not be empty");
    // One kernel size for two dilations.
    EXPECT_EQ (message (1, { 2 }, 2), "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    // Three activations for two dilations.
    EXPECT_EQ (message (1, { 2, 2 }, 3), "LayerArrayParams: dilations size (2) must match activation_configs size (3)");
}
} // namespace
