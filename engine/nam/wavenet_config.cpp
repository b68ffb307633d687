/*
 * Turns the JSON "config" object of a WaveNet into a WaveNetConfig. parse_wavenet_config builds
 * and rate-checks the condition model, then hands the rest to parse_wavenet_layout. That function
 * reads each layer array through parse_layer_array, whose helpers cover gating, FiLM and head
 * settings, and then the optional post-stack head. Each integer is range-checked against the
 * engine limits as it is read, and the first fault throws, usually a std::runtime_error that names
 * the layer array. The LayerArrayParams constructor then checks again that the per-layer lists
 * match the dilations, throwing std::invalid_argument.
 */
#include "nam/wavenet_config.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "nam/json_read.h"
#include "nam/limits.h"
#include "nam/get_dsp.h"

namespace nam::wavenet
{
namespace
{
using nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// Used as a lower bound meaning "no minimum", where a later check reports out-of-range values with
// its own message.
constexpr int kAnyInt = std::numeric_limits<int>::min();

// For example, index 2 and ": kernel_sizes must be an array" give "Layer array 2: kernel_sizes
// must be an array".
std::runtime_error array_error (std::size_t index, const std::string& text)
{
    return std::runtime_error ("Layer array " + std::to_string (index) + text);
}

// For example, ("activation", 3, 4) gives ": activation array size (3) must match dilations size
// (4)".
std::string size_mismatch (const char* what, std::size_t size, std::size_t layers)
{
    return std::string (": ") + what + " array size (" + std::to_string (size) + ") must match dilations size ("
           + std::to_string (layers) + ")";
}

// A required integer whose absence the library reports as a null of the wrong type.
int read_present_int (const json& object, const char* key, int min_value, int max_value)
{
    return read_int_value (member_or_null (object, key), key, min_value, max_value);
}

std::vector<int> read_int_array (const json& value, const char* name, int min_value, int max_value)
{
    // For a non-array the library's get throws, so the lines below run only on arrays.
    if (! value.is_array())
        (void) value.get<std::vector<int>>(); // the library's "type must be array" error
    std::vector<int> result;
    result.reserve (value.size());
    for (const auto& entry : value)
        result.push_back (read_int_value (entry, name, min_value, max_value));
    return result;
}

// Two parallel lists with one entry per layer, moved into LayerArrayParams.
struct Gating
{
    std::vector<GatingMode> modes;
    std::vector<ActivationConfig> secondaries;
};

// A NONE layer never reads its secondary activation; this fills its place in the list.
ActivationConfig unread_placeholder() { return activations::make_activation_config (ActivationType::Tanh); }

// "gating_mode" takes precedence; the legacy "gated" switch is read only when it is absent.
Gating parse_gating (const json& a, std::size_t index, std::size_t layers)
{
    const auto sigmoid = activations::make_activation_config (ActivationType::Sigmoid);
    Gating g;

    if (a.contains ("gating_mode"))
    {
        const json& gating = a.at ("gating_mode");
        // has_secondary tells an absent key apart from the null that member_or_null supplies in
        // its place.
        const bool has_secondary = a.contains ("secondary_activation");
        const json& secondary = member_or_null (a, "secondary_activation");

        if (gating.is_array())
        {
            for (const auto& entry : gating)
            {
                // Each entry must be a JSON string; get throws otherwise.
                const GatingMode mode = parse_gating_mode (entry.get<std::string>());
                g.modes.push_back (mode);
                const std::size_t n = g.modes.size();
                if (mode == GatingMode::NONE)
                    g.secondaries.push_back (unread_placeholder());
                else if (! has_secondary)
                    g.secondaries.push_back (sigmoid);
                else if (secondary.is_array())
                {
                    // Layer n reads secondary entry n-1. With modes ["gated", "none", "gated"] and
                    // two secondary entries, the third layer needs entry 2 and throws "must be at
                    // least 3".
                    if (n > secondary.size())
                        throw array_error (index, ": secondary_activation array size must be at least " + std::to_string (n));
                    g.secondaries.push_back (activations::parse_activation_config (secondary[n - 1]));
                }
                else
                    g.secondaries.push_back (activations::parse_activation_config (secondary));
            }
            // Counts are checked only after the loop, so a secondary list that is too short is
            // reported before a wrong mode count.
            if (g.modes.size() != layers)
                throw array_error (index, size_mismatch ("gating_mode", g.modes.size(), layers));
            // A secondary array of the wrong length is refused even when every mode is NONE and
            // none of its entries is read.
            if (has_secondary && secondary.is_array() && secondary.size() != layers)
                throw array_error (index, size_mismatch ("secondary_activation", secondary.size(), layers));
            return g;
        }

        // A single string applies the same mode and secondary activation to every layer.
        const GatingMode mode = parse_gating_mode (gating.get<std::string>());
        ActivationConfig second = mode == GatingMode::NONE ? unread_placeholder()
                                  : has_secondary          ? activations::parse_activation_config (secondary)
                                                           : sigmoid;
        g.modes.assign (layers, mode);
        g.secondaries.assign (layers, second);
        return g;
    }

    // The legacy switch: gated layers always take a sigmoid gate.
    const bool gated = a.contains ("gated") && a.at ("gated").get<bool>();
    g.modes.assign (layers, gated ? GatingMode::GATED : GatingMode::NONE);
    g.secondaries.assign (layers, gated ? sigmoid : unread_placeholder());
    return g;
}

LayerArrayParams parse_layer_array (const json& a, std::size_t index)
{
    const int groups_input = read_int_or (a, "groups_input", 1, 1, limits::kMaxLayerChannels);
    const int groups_input_mixin = read_int_or (a, "groups_input_mixin", 1, 1, limits::kMaxLayerChannels);
    const int channels = read_present_int (a, "channels", 1, limits::kMaxLayerChannels);
    // The bottleneck defaults to the channel count, after the channel count has passed its own
    // range check.
    const int bottleneck = read_int_or (a, "bottleneck", channels, 1, limits::kMaxLayerChannels);

    Layer1x1Params layer1x1;
    // Without "layer1x1" the defaults apply (active, 1 group). When present, it must hold both
    // "active" and "groups".
    if (a.contains ("layer1x1"))
    {
        const json& l = a.at ("layer1x1");
        layer1x1.active = l.at ("active").get<bool>();
        layer1x1.groups = read_int (l, "groups", 1, limits::kMaxLayerChannels);
    }

    const int input_size = read_present_int (a, "input_size", 1, limits::kMaxLayerChannels);
    const int condition_size = read_present_int (a, "condition_size", 1, limits::kMaxLayerChannels);

    int head_size = 0;
    int head_dilation = 1;
    int head_kernel_size = 1;
    bool head_bias = false;
    // A "head" object takes precedence over the legacy "head_size" and "head_bias" pair.
    const json& head = member_or_null (a, "head");
    if (! head.is_null())
    {
        if (! head.is_object())
            throw array_error (index, ": 'head' must be a JSON object");
        head_size = read_int (head, "out_channels", 1, limits::kMaxLayerChannels);
        // The head dilation is optional with a default of 1; "kernel_size" and "bias" are
        // required.
        if (head.contains ("head_dilation"))
            head_dilation = read_int (head, "head_dilation", 1, limits::kMaxDilation);
        // kAnyInt lets 0 or negative values through the read, so the check below can report them
        // with this array's own message.
        head_kernel_size = read_int (head, "kernel_size", kAnyInt, limits::kMaxKernelSize);
        head_bias = head.at ("bias").get<bool>();
        if (head_kernel_size < 1)
            throw array_error (index, ": head.kernel_size must be >= 1");
    }
    else
    {
        if (! a.contains ("head_size"))
            throw array_error (index, ": expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                                      "'head_size' and 'head_bias'");
        head_size = read_int (a, "head_size", 1, limits::kMaxLayerChannels);
        head_bias = a.at ("head_bias").get<bool>();
    }

    const json& dilations_json = member_or_null (a, "dilations");
    // The layer count is the array's length, 0 when dilations are missing or null, and 1 for a
    // scalar. A scalar sizes every other list to one and then fails in read_int_array when the
    // dilations are read.
    const std::size_t layers = dilations_json.is_array() ? dilations_json.size() : dilations_json.is_null() ? 0 : 1;
    if (layers > static_cast<std::size_t> (limits::kMaxLayers))
        throw array_error (index, ": " + std::to_string (layers) + " layers exceed the limit of "
                                      + std::to_string (limits::kMaxLayers));

    std::vector<int> kernel_sizes;
    const bool has_kernel_size = a.contains ("kernel_size");
    const bool has_kernel_sizes = a.contains ("kernel_sizes");
    // Exactly one of the two keys is allowed; both or neither throws.
    if (has_kernel_size && has_kernel_sizes)
        throw array_error (index, ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (has_kernel_size)
        kernel_sizes.assign (layers, read_int (a, "kernel_size", 1, limits::kMaxKernelSize));
    else if (! has_kernel_sizes)
        throw array_error (index, ": either kernel_size (int) or kernel_sizes (array) must be provided");
    else
    {
        // Refused here so the message names the layer array, before read_int_array would raise the
        // library's generic type error.
        if (! a.at ("kernel_sizes").is_array())
            throw array_error (index, ": kernel_sizes must be an array");
        kernel_sizes = read_int_array (a.at ("kernel_sizes"), "kernel_sizes", 1, limits::kMaxKernelSize);
        if (kernel_sizes.size() != layers)
            throw array_error (index, size_mismatch ("kernel_sizes", kernel_sizes.size(), layers));
    }

    std::vector<ActivationConfig> activation_configs;
    const json& activation = member_or_null (a, "activation");
    // An array gives one activation per layer; any other value is parsed once and repeated for
    // every layer.
    if (activation.is_array())
    {
        for (const auto& entry : activation)
            activation_configs.push_back (activations::parse_activation_config (entry));
        if (activation_configs.size() != layers)
            throw array_error (index, size_mismatch ("activation", activation_configs.size(), layers));
    }
    else
        activation_configs.assign (layers, activations::parse_activation_config (activation));

    Gating gating = parse_gating (a, index, layers);

    // Without "head1x1" the block is inactive, with out_channels equal to channels and 1 group.
    // When present, it needs all three keys.
    Head1x1Params head1x1 { false, channels, 1 };
    if (a.contains ("head1x1"))
    {
        const json& h = a.at ("head1x1");
        head1x1.active = h.at ("active").get<bool>();
        head1x1.out_channels = read_int (h, "out_channels", 1, limits::kMaxLayerChannels);
        head1x1.groups = read_int (h, "groups", 1, limits::kMaxLayerChannels);
    }

    const FiLMParams conv_pre_film = parse_film_params (a, "conv_pre_film");
    const FiLMParams conv_post_film = parse_film_params (a, "conv_post_film");
    const FiLMParams input_mixin_pre_film = parse_film_params (a, "input_mixin_pre_film");
    const FiLMParams input_mixin_post_film = parse_film_params (a, "input_mixin_post_film");
    const FiLMParams activation_pre_film = parse_film_params (a, "activation_pre_film");
    const FiLMParams activation_post_film = parse_film_params (a, "activation_post_film");
    const FiLMParams layer1x1_post_film = parse_film_params (a, "layer1x1_post_film");
    const FiLMParams head1x1_post_film = parse_film_params (a, "head1x1_post_film");

    // A post-1x1 FiLM needs the layer 1x1 it follows.
    if (layer1x1_post_film.active && ! layer1x1.active)
        throw array_error (index, ": layer1x1_post_film cannot be active when layer1x1.active is false");

    // The dilations are read last, so faults in every other key of the array are reported before a
    // bad dilation.
    std::vector<int> dilations = read_int_array (dilations_json, "dilations", 1, limits::kMaxDilation);

    return LayerArrayParams (input_size, condition_size, head_size, head_dilation, head_kernel_size, channels, bottleneck,
                             std::move (kernel_sizes), std::move (dilations), std::move (activation_configs),
                             std::move (gating.modes), head_bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                             std::move (gating.secondaries), conv_pre_film, conv_post_film, input_mixin_pre_film,
                             input_mixin_post_film, activation_pre_film, activation_post_film, layer1x1_post_film,
                             head1x1_post_film);
}

// Builds the post-stack head, whose input width is always the last layer array's head size.
HeadConfig parse_head (const json& head, int last_head_size)
{
    const json& in_channels = member_or_null (head, "in_channels");
    if (! in_channels.is_null())
    {
        // The optional "in_channels" accepts any integer, so a mismatch is reported as a mismatch
        // rather than as a range error.
        const int v = read_int_value (in_channels, "in_channels", kAnyInt, std::numeric_limits<int>::max());
        if (v != last_head_size)
            throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (v)
                                      + ") must equal last layer's head_size (" + std::to_string (last_head_size) + ")");
    }

    HeadConfig h;
    h.in_channels = last_head_size;
    h.channels = read_int (head, "channels", 1, limits::kMaxLayerChannels);
    h.out_channels = read_int (head, "out_channels", 1, limits::kMaxModelChannels);
    const json& kernel_sizes = head.at ("kernel_sizes");
    // The length is bounded before any entry is read; a non-array fails in read_int_array with the
    // library's error.
    if (kernel_sizes.is_array() && kernel_sizes.size() > static_cast<std::size_t> (limits::kMaxLayers))
        throw std::runtime_error ("WaveNet config: head.kernel_sizes has more than " + std::to_string (limits::kMaxLayers)
                                  + " entries");
    // Entries below 1 are left for the head itself to refuse, with its own message.
    h.kernel_sizes = read_int_array (kernel_sizes, "kernel_sizes", kAnyInt, limits::kMaxKernelSize);
    h.activation = activations::parse_activation_config (head.at ("activation"));
    // Emptiness is checked only after the entries and the activation have been read, so their
    // faults come first.
    if (h.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
    return h;
}

// Formats with the stream's default notation, so 48000.0 prints as "48000".
std::string describe_rate (double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}
} // namespace

LayerArrayParams::LayerArrayParams (int input_size_, int condition_size_, int head_size_, int head_dilation_,
                                    int head_kernel_size_, int channels_, int bottleneck_, std::vector<int> kernel_sizes_,
                                    std::vector<int> dilations_,
                                    std::vector<activations::ActivationConfig> activation_configs_,
                                    std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                    int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                    std::vector<activations::ActivationConfig> secondary_activation_configs_,
                                    FiLMParams conv_pre_film_, FiLMParams conv_post_film_,
                                    FiLMParams input_mixin_pre_film_, FiLMParams input_mixin_post_film_,
                                    FiLMParams activation_pre_film_, FiLMParams activation_post_film_,
                                    FiLMParams layer1x1_post_film_, FiLMParams head1x1_post_film_)
    : input_size (input_size_),
      condition_size (condition_size_),
      head_size (head_size_),
      head_dilation (head_dilation_),
      head_kernel_size (head_kernel_size_),
      channels (channels_),
      bottleneck (bottleneck_),
      kernel_sizes (std::move (kernel_sizes_)),
      dilations (std::move (dilations_)),
      activation_configs (std::move (activation_configs_)),
      gating_modes (std::move (gating_modes_)),
      head_bias (head_bias_),
      groups_input (groups_input_),
      groups_input_mixin (groups_input_mixin_),
      layer1x1 (layer1x1_),
      head1x1 (head1x1_),
      secondary_activation_configs (std::move (secondary_activation_configs_)),
      conv_pre_film (conv_pre_film_),
      conv_post_film (conv_post_film_),
      input_mixin_pre_film (input_mixin_pre_film_),
      input_mixin_post_film (input_mixin_post_film_),
      activation_pre_film (activation_pre_film_),
      activation_post_film (activation_post_film_),
      layer1x1_post_film (layer1x1_post_film_),
      head1x1_post_film (head1x1_post_film_)
{
    // Rechecked here so that any caller, not just the parser, gets the same invariants.
    if (head_kernel_size <= 0)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    // Together with the size checks below, this also means dilations is non-empty: a layer array
    // has at least one layer.
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");

    // Every per-layer list must have one entry per dilation; the first list that differs is named.
    const auto check = [layers = dilations.size()] (std::size_t size, const char* what) {
        if (size != layers)
            throw std::invalid_argument ("LayerArrayParams: dilations size (" + std::to_string (layers) + ") must match "
                                         + what + " size (" + std::to_string (size) + ")");
    };
    check (kernel_sizes.size(), "kernel_sizes");
    check (activation_configs.size(), "activation_configs");
    check (gating_modes.size(), "gating_modes");
    check (secondary_activation_configs.size(), "secondary_activation_configs");
}

// Names must match exactly and in lower case.
GatingMode parse_gating_mode (const std::string& name)
{
    if (name == "none")
        return GatingMode::NONE;
    if (name == "gated")
        return GatingMode::GATED;
    if (name == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error ("Invalid gating_mode: " + short_text (name));
}

// An absent key or false means inactive. Any other value must be an object, read with defaults of
// active true, shift true and 1 group. For example, {"shift": false} gives an active FiLM that
// scales without shifting.
FiLMParams parse_film_params (const json& layer_array, const std::string& key)
{
    const json& value = member_or_null (layer_array, key.c_str());
    // A key that is present but null falls through to value() below, which throws.
    if (value.is_null() && ! layer_array.contains (key))
        return {};
    if (value.is_boolean() && ! value.get<bool>())
        return {};

    // value() raises the library's error for anything but an object (true, numbers, null...).
    FiLMParams film;
    film.active = value.value ("active", true);
    film.shift = value.value ("shift", true);
    film.groups = read_int_or (value, "groups", 1, 1, limits::kMaxLayerChannels);
    return film;
}

WaveNetConfig parse_wavenet_config (const json& config, double expected_sample_rate)
{
    // The condition model is built, and its rate checked, before the layers are read.
    std::unique_ptr<DSP> condition_dsp;
    const json& condition = member_or_null (config, "condition_dsp");
    if (! condition.is_null())
    {
        // The condition model is fully built before its rate can be read; if the layout fails
        // later, it is discarded.
        condition_dsp = create_dsp (condition);
        const double condition_rate = condition_dsp->GetExpectedSampleRate();
        if (! (condition_rate == expected_sample_rate)) // NaN on either side counts as a mismatch
            throw std::runtime_error ("Condition DSP expected sample rate (" + describe_rate (condition_rate)
                                      + ") doesn't match WaveNet expected sample rate ("
                                      + describe_rate (expected_sample_rate) + "!\n");
    }

    WaveNetConfig result = parse_wavenet_layout (config);
    result.condition_dsp = std::move (condition_dsp);
    return result;
}

WaveNetConfig parse_wavenet_layout (const json& config)
{
    WaveNetConfig result;

    // "layers" is required; at throws when it is absent.
    const json& layers = config.at ("layers");
    const std::size_t count = layers.size(); // 0 for null, 1 for a scalar, which then fails to index
    // The limit applies only to arrays; a scalar has size 1 and fails when parse_layer_array
    // indexes it.
    if (layers.is_array() && count > static_cast<std::size_t> (limits::kMaxLayers))
        throw std::runtime_error ("WaveNet config: " + std::to_string (count) + " layer arrays exceed the limit of "
                                  + std::to_string (limits::kMaxLayers));
    for (std::size_t i = 0; i < count; ++i)
        result.layer_array_params.push_back (parse_layer_array (layers[i], i));

    // The head is present when "head" exists and is not null.
    result.with_head = ! member_or_null (config, "head").is_null();
    result.head_scale = to_float (config.at ("head_scale").get<double>(), "WaveNet config: 'head_scale'");
    result.in_channels = read_int_or (config, "in_channels", 1, 1, limits::kMaxModelChannels);

    // For an empty list this check comes after "head_scale" and "in_channels" are read, so their
    // faults are reported first.
    if (result.layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    // The head is parsed last, because its input width comes from the last layer array.
    if (result.with_head)
        result.head_config = parse_head (config.at ("head"), result.layer_array_params.back().head_size);

    return result;
}

} // namespace nam::wavenet
