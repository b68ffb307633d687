#include "nam/wavenet_a2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/frame_ring.h"
#include "nam/json_read.h"
#include "nam/kernel_set.h"
#include "nam/kernel_vectors.h"
#include "nam/limits.h"
#include "nam/wavenet_config.h"

namespace nam::wavenet::a2_fast
{
namespace
{
using nlohmann::json;

constexpr int kLayerCount = 23;
constexpr std::array<int, kLayerCount> kKernelSizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
constexpr std::array<int, kLayerCount> kDilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
constexpr int kHeadTaps = 16;
constexpr int kPrewarmSamples = 6347; // the spans of all layers (6331) plus the head's 16 taps
constexpr float kSlope = 0.01f;
constexpr float kSlopeTolerance = 1e-7f;

// A block beyond the size the model was reset for makes Process grow its buffers (the one
// place it allocates); beyond this size it grows only this far and runs the block in
// pieces, so a wild block size cannot make the audio thread allocate hundreds of MiB.
constexpr int kMaxGrowFrames = 1 << 14;

//==============================================================================
// Shape test

bool matches_table (const json& value, const std::array<int, kLayerCount>& table)
{
    if (! value.is_array() || value.size() != table.size())
        return false;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (! value[i].is_number_integer() || value[i].get<std::int64_t>() != table[i])
            return false;
    return true;
}

// object.value (key, default_value) as an int, as nlohmann converts it (a float truncated),
// except that a float beyond int's range, whose conversion is undefined, gives a value no
// shape test accepts. Other types behave as value() does (a string raises its type error).
int int_value (const json& object, const char* key, int default_value)
{
    const json& found = member_or_null (object, key);
    if (found.is_number_float())
    {
        const double truncated = std::trunc (found.get<double>());
        if (! (truncated >= std::numeric_limits<int>::min() && truncated <= std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::min();
    }
    return object.value (key, default_value);
}

bool is_a2_activation (const json& entry)
{
    if (! entry.is_object() || entry.value ("type", std::string()) != "LeakyReLU")
        return false;
    // Read as double: a slope beyond float's range has no float to compare.
    const double slope = entry.value ("negative_slope", 0.0);
    return fits_float (slope) && std::abs (static_cast<float> (slope) - kSlope) <= kSlopeTolerance;
}

bool film_inactive (const json& value)
{
    if (value.is_null() || (value.is_boolean() && ! value.get<bool>()))
        return true;
    return value.is_object() && ! value.value ("active", false);
}

const char* const kFilmKeys[] = { "conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                  "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                  "layer1x1_post_film",    "head1x1_post_film" };

// The tests on the document itself, in the order the fast path defines them; the channel
// count on success, 0 otherwise.
int shape_channels_of (const json& config)
{
    const json& layers = member_or_null (config, "layers");
    if (! layers.is_array() || layers.size() != 1)
        return 0;
    if (! member_or_null (config, "head").is_null() || ! member_or_null (config, "condition_dsp").is_null())
        return 0;
    if (! member_or_null (config, "head_scale").is_number())
        return 0;
    if (int_value (config, "in_channels", 1) != 1)
        return 0;

    const json& l = layers[0];
    if (int_value (l, "input_size", 0) != 1 || int_value (l, "condition_size", 0) != 1)
        return 0;
    const int channels = int_value (l, "channels", 0);
    if (channels != int_value (l, "bottleneck", 0) || (channels != 3 && channels != 8))
        return 0;
    if (! matches_table (member_or_null (l, "kernel_sizes"), kKernelSizes)
        || ! matches_table (member_or_null (l, "dilations"), kDilations))
        return 0;

    const json& activation = member_or_null (l, "activation");
    if (! activation.is_array() || activation.size() != kLayerCount)
        return 0;
    for (const auto& entry : activation)
        if (! is_a2_activation (entry))
            return 0;

    const json& gating = member_or_null (l, "gating_mode");
    if (! gating.is_null())
    {
        if (! gating.is_array() || gating.size() != kLayerCount)
            return 0;
        for (const auto& entry : gating)
            if (! entry.is_string() || entry.get<std::string>() != "none")
                return 0;
    }
    const json& gated = member_or_null (l, "gated");
    if (gated.is_boolean() && gated.get<bool>())
        return 0;

    const json& secondary = member_or_null (l, "secondary_activation");
    if (! secondary.is_null())
    {
        if (! secondary.is_array() || secondary.size() != kLayerCount)
            return 0;
        for (const auto& entry : secondary)
            if (! entry.is_null())
                return 0;
    }

    const json& head1x1 = member_or_null (l, "head1x1");
    if (head1x1.is_object() && head1x1.value ("active", false))
        return 0;
    const json& layer1x1 = member_or_null (l, "layer1x1");
    if (! layer1x1.is_object() || ! layer1x1.value ("active", false) || int_value (layer1x1, "groups", 1) != 1)
        return 0;

    const json& head = member_or_null (l, "head");
    if (! head.is_object() || int_value (head, "out_channels", 0) != 1 || int_value (head, "kernel_size", 0) != kHeadTaps
        || int_value (head, "head_dilation", 1) != 1 || ! head.value ("bias", false))
        return 0;

    for (const char* key : kFilmKeys)
        if (! film_inactive (member_or_null (l, key)))
            return 0;

    if (int_value (l, "groups_input", 1) != 1 || int_value (l, "groups_input_mixin", 1) != 1)
        return 0;
    if (! member_or_null (l, "slimmable").is_null())
        return 0;
    return channels;
}

bool is_a2_leaky_relu (const activations::ActivationConfig& a)
{
    return a.type == activations::ActivationType::LeakyReLU && a.negative_slope.has_value()
           && std::abs (*a.negative_slope - kSlope) <= kSlopeTolerance;
}

bool describes (const WaveNetConfig& parsed, int channels)
{
    if (parsed.in_channels != 1 || parsed.with_head || parsed.condition_dsp != nullptr
        || parsed.layer_array_params.size() != 1)
        return false;

    const LayerArrayParams& p = parsed.layer_array_params.front();
    const bool plain_shape = p.input_size == 1 && p.condition_size == 1 && p.head_size == 1 && p.head_dilation == 1
                             && p.head_kernel_size == kHeadTaps && p.head_bias && p.channels == channels
                             && p.bottleneck == channels && p.groups_input == 1 && p.groups_input_mixin == 1
                             && p.layer1x1.active && p.layer1x1.groups == 1 && ! p.head1x1.active;
    if (! plain_shape)
        return false;
    for (const FiLMParams* film : { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                                    &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                                    &p.head1x1_post_film })
        if (film->active)
            return false;
    for (int i = 0; i < kLayerCount; ++i)
    {
        const auto layer = static_cast<std::size_t> (i);
        if (p.kernel_sizes[layer] != kKernelSizes[layer] || p.dilations[layer] != kDilations[layer]
            || p.gating_modes[layer] != GatingMode::NONE || ! is_a2_leaky_relu (p.activation_configs[layer]))
            return false;
    }
    return true;
}

// What the general parser makes of the same document. The fast path must never take a
// document the general WaveNet reads differently or refuses: a FiLM given as {} is active
// there (its "active" defaults to true), and keys the general parser requires ("groups" of
// "layer1x1", the members of any "head1x1" object, a boolean "gated") or refuses ("kernel_size"
// beside "kernel_sizes", a null FiLM or "gating_mode") would otherwise load here and fail or
// mean something else there.
bool general_reading_is_a2 (const json& config, int channels)
{
    try
    {
        return describes (parse_wavenet_config (config, -1.0), channels);
    }
    catch (const std::exception&)
    {
        return false; // the general path reports its own error for this document
    }
}

//==============================================================================
// Model

template <int C>
struct A2FastLayer
{
    int kernel_size = 0;
    int dilation = 0;
    int span = 0;
    std::vector<float> conv;             // K x C x C: tap k, input i, output o at (k x C + i) x C + o
    std::array<float, C> bias {};        // of the dilated convolution
    std::array<float, C> mixin {};       // model input to each channel
    std::array<float, C * C> layer1x1 {}; // input i, output o at i x C + o
    std::array<float, C> bias1x1 {};
    FrameRing ring;                           // this layer's input
    std::array<float, C> steady {};
};

class WeightStream
{
public:
    explicit WeightStream (const std::vector<float>& weights_) : weights (weights_) {}

    float Next()
    {
        if (position >= weights.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return weights[position++];
    }

    void CheckFinished() const
    {
        if (position < weights.size())
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string ((weights.size() - position) * sizeof (float))
                                      + " trailing bytes");
    }

private:
    const std::vector<float>& weights;
    std::size_t position = 0;
};

/** The A2 network of C channels: mono in, mono out. Built with its weights on the loader
    thread; Reset (or SetMaxBufferSize) and Prewarm there too; Process on the audio thread,
    never at the same time. */
template <int C>
class A2FastModel final : public DSP
{
public:
    /** Copies the weights in the general WaveNet's order; throws std::runtime_error
        "A2FastModel: weight stream exhausted" or "... has N trailing bytes" when the
        vector does not hold exactly the network's weights. [loader thread] */
    A2FastModel (const std::vector<float>& weights, double expected_sample_rate)
        : DSP (1, 1, expected_sample_rate),
          kernel_set (nam::kernels::chosen())
    {
        for (int l = 0; l < kLayerCount; ++l)
        {
            auto& layer = layers[static_cast<std::size_t> (l)];
            layer.kernel_size = kKernelSizes[static_cast<std::size_t> (l)];
            layer.dilation = kDilations[static_cast<std::size_t> (l)];
            layer.span = (layer.kernel_size - 1) * layer.dilation;
            layer.conv.assign (static_cast<std::size_t> (layer.kernel_size * C * C), 0.0f);
            // The dilated convolution, the 1x1 and the mix-in, as the general model counts them.
            work_per_sample += (layer.kernel_size + 1) * C * C + 2 * C + limits::kWorkPerLayer;
        }
        work_per_sample += kHeadTaps * C + limits::kWorkPerLayer;
        LoadWeights (weights);
    }

    /** The first call runs the silence and keeps every history's last frame; later calls
        put those frames back without running audio. [loader thread] */
    void Prewarm() override
    {
        if (! has_steady_state)
        {
            DSP::Prewarm();
            for (auto& layer : layers)
                layer.ring.Snapshot (layer.steady.data());
            head_ring.Snapshot (head_steady.data());
            has_steady_state = true;
            return;
        }
        // After the silence every signal inside is constant, so filling each history with
        // its last frame leaves the state the silence would leave, without running it.
        for (auto& layer : layers)
            layer.ring.Fill (layer.steady.data());
        head_ring.Fill (head_steady.data());
    }

    /** input[0] and output[0] hold num_frames samples (they may be the same array). A block
        longer than the size last set grows the buffers first, which allocates and clears
        the history (beyond kMaxGrowFrames it runs in pieces); within it nothing allocates.
        [audio thread] */
    void Process (float** input, float** output, int num_frames) override
    {
        if (num_frames <= 0)
            return;
        const int wanted = std::min (num_frames, kMaxGrowFrames);
        if (wanted > max_buffer_size)
            SetMaxBufferSize (wanted);
        for (int done = 0; done < num_frames; done += max_buffer_size)
            ProcessBlock (input[0] + done, output[0] + done, std::min (max_buffer_size, num_frames - done));
    }

    int PrewarmSampleCount() const override { return kPrewarmSamples; }

    /** Copies every history. [audio thread] */
    bool CopyStateFrom (const DSP& other) override
    {
        const auto* from = dynamic_cast<const A2FastModel*> (&other);
        if (from == nullptr || from->max_buffer_size != max_buffer_size)
            return false;
        for (std::size_t l = 0; l < layers.size(); ++l)
            if (! layers[l].ring.CopyFrom (from->layers[l].ring))
                return false;
        return head_ring.CopyFrom (from->head_ring);
    }

    /** Sizes every buffer and ring for blocks of up to n frames and clears the history.
        Throws std::runtime_error for a negative size or one beyond the engine's memory
        limit, changing nothing. [loader thread] */
    void SetMaxBufferSize (int n) override
    {
        if (n < 0)
            throw std::runtime_error ("A2FastModel: max buffer size (" + std::to_string (n) + ") must not be negative");
        const std::int64_t frames = padded_frames (n);
        std::int64_t floats = (2 * C + 2) * frames + FrameRing::FloatsFor (C, kHeadTaps - 1, n, kHeadTaps - 1);
        for (const auto& layer : layers)
            floats += FrameRing::FloatsFor (C, layer.span, n, 0);
        if (n > limits::kMaxReceptiveField || floats > limits::kMaxModelFloats)
            throw std::runtime_error ("A2FastModel: max buffer size (" + std::to_string (n) + ") is beyond the engine's memory limit");

        DSP::SetMaxBufferSize (n);
        block_stride = static_cast<int> (frames);
        // Every ring and work row in one block: a layout pass measures it, a second places it.
        memory.Measure();
        LayOut (memory, n, false);
        memory.Allocate();
        LayOut (memory, n, true);
    }

    // The kernels reach in here.
    std::array<A2FastLayer<C>, kLayerCount> layers;
    std::array<float, C> rechannel {};
    std::array<float, kHeadTaps * C> head_weights {}; // tap k, channel c at k x C + c
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    FrameRing head_ring;
    std::array<float, C> head_steady {};
    float* residual = nullptr;         // C rows of block_stride frames
    float* head_accumulator = nullptr; // C rows of block_stride frames
    float* input_copy = nullptr;
    float* head_output = nullptr;
    int block_stride = 0;

private:
    void LoadWeights (const std::vector<float>& weights);
    void ProcessBlock (const float* input, float* output, int n);

    /** Takes every ring and work row from `block`; places them when `place`, otherwise
        only counts them. */
    void LayOut (FloatBlock& block, int n, bool place)
    {
        const auto take = [&] (float*& piece, std::int64_t count) {
            float* taken = block.Take (count);
            if (place)
                piece = taken;
        };
        const auto take_ring = [&] (FrameRing& ring, int lookback, int run_extra) {
            float* taken = block.Take (FrameRing::FloatsFor (C, lookback, n, run_extra));
            if (place)
                ring.Place (taken, C, lookback, n, run_extra);
        };
        const std::int64_t rows = block_stride;
        take (residual, C * rows);
        take (head_accumulator, C * rows);
        take (input_copy, rows);
        take (head_output, rows);
        for (auto& layer : layers)
            take_ring (layer.ring, layer.span, 0);
        // The head reads its 16 taps as one run per frame tile, 15 frames longer.
        take_ring (head_ring, kHeadTaps - 1, kHeadTaps - 1);
    }

    FloatBlock memory;
    bool has_steady_state = false;
    const nam::kernels::KernelSet kernel_set;
};

template <int C>
void A2FastModel<C>::LoadWeights (const std::vector<float>& weights)
{
    WeightStream stream (weights);
    for (auto& r : rechannel)
        r = stream.Next();
    for (auto& layer : layers)
    {
        const int k_count = layer.kernel_size;
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < k_count; ++k)
                    layer.conv[static_cast<std::size_t> ((k * C + i) * C + o)] = stream.Next();
        for (auto& b : layer.bias)
            b = stream.Next();
        for (auto& m : layer.mixin)
            m = stream.Next();
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                layer.layer1x1[static_cast<std::size_t> (i * C + o)] = stream.Next();
        for (auto& b : layer.bias1x1)
            b = stream.Next();
    }
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < kHeadTaps; ++k)
            head_weights[static_cast<std::size_t> (k * C + c)] = stream.Next();
    head_bias = stream.Next();
    head_scale = stream.Next();
    stream.CheckFinished();
}

//==============================================================================
// Kernels

#if NAM_VECTOR_TYPES
    #define NAM_KERNEL_SOURCE "nam/wavenet_a2_kernel.inl"
    #include "nam/kernel_builds.inl"
#else
// The same templates on single lanes, for compilers without vector types.
namespace plain_build
{
struct Build
{
    using Widest = float;
};
template <typename V>
constexpr int lanes_of = 1;
inline void load (float& v, const float* p) { v = *p; }
inline void store (float* p, float v) { *p = v; }
inline void splat (float& v, float x) { v = x; }
inline void leaky_relu_lanes (float& v, float slope) { v = v > 0.0f ? v : v * slope; }
    #include "nam/wavenet_a2_kernel.inl"
} // namespace plain_build
#endif

template <int C>
void A2FastModel<C>::ProcessBlock (const float* input, float* output, int n)
{
    std::copy_n (input, n, input_copy);
    std::fill (input_copy + n, input_copy + padded_frames (n), 0.0f);
#if NAM_VECTOR_TYPES
    in_build (kernel_set, [this, n] (auto build) { run_a2_block (build, *this, n); });
#else
    run_a2_block (plain_build::Build {}, *this, n);
#endif
    std::copy_n (head_output, n, output);
}
} // namespace

//==============================================================================
int document_a2_channels (const json& config) { return shape_channels_of (config); }

bool parsed_as_a2 (const WaveNetConfig& parsed, int channels) { return channels != 0 && describes (parsed, channels); }

bool matches_a2_shape (const json& config, int* channels)
{
    const int found = shape_channels_of (config);
    if (found == 0 || ! general_reading_is_a2 (config, found))
        return false;
    if (channels != nullptr)
        *channels = found;
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config (const json& config)
{
    int channels = 0;
    if (! matches_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig> (channels);
}

std::unique_ptr<DSP> A2FastConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    if (channels == 3)
        return std::make_unique<A2FastModel<3>> (weights, expected_sample_rate);
    if (channels == 8)
        return std::make_unique<A2FastModel<8>> (weights, expected_sample_rate);
    throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
}

} // namespace nam::wavenet::a2_fast
