/*
 * Estimates a WaveNet's weight count, memory, arithmetic per frame and prewarm length from its
 * configuration alone, before anything is built. The constructor walks each layer array and then
 * the optional head, and the private Add helpers add each convolution and active FiLM the
 * configuration describes to the public counters. CheckFloats compares one total against
 * limits::kMaxModelFloats. A caller checks a block size by adding fixed_floats to floats_per_frame
 * times that size.
 */
#include "nam/wavenet_footprint.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "nam/dsp.h"
#include "nam/limits.h"

namespace nam::wavenet
{
namespace
{
std::string number (std::int64_t value) { return std::to_string (value); }
} // namespace

Footprint::Footprint (const std::vector<LayerArrayParams>& arrays, const std::optional<HeadConfig>& head, int in_channels,
                      int condition_outputs)
{
    for (const auto& p : arrays)
        AddLayerArray (p);
    if (head.has_value())
        AddHead (*head);
    // Two rows per input channel and two per condition output are counted as per-frame buffers.
    floats_per_frame += 2 * std::int64_t { in_channels } + 2 * std::int64_t { condition_outputs };
}

void Footprint::CheckFloats (std::int64_t floats)
{
    if (floats > limits::kMaxModelFloats)
        throw std::runtime_error ("WaveNet: model needs " + number (floats) + " floats, more than the limit of "
                                  + number (limits::kMaxModelFloats));
}

void Footprint::AddConv1x1 (std::int64_t in, std::int64_t out, bool bias, std::int64_t groups)
{
    groups = std::max<std::int64_t> (groups, 1); // the layer itself refuses fewer
    // Depthwise means one input row per group with as many outputs; in = out = groups = 16 counts
    // 16 multiply-adds rather than 256.
    const bool depthwise = in == groups && in == out;
    weights += in * out / groups + (bias ? out : 0);
    // A grouped convolution that is not depthwise still counts a full in x out matrix here, while
    // weights counts only in x out / groups.
    fixed_floats += (depthwise ? in : in * out) + (bias ? out : 0);
    floats_per_frame += out;
    multiply_adds += depthwise ? in : in * out;
}

void Footprint::AddConv1D (std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t dilation, bool bias,
                           std::int64_t groups)
{
    groups = std::max<std::int64_t> (groups, 1);
    const bool depthwise = in == groups && in == out;
    weights += in * out * kernel / groups + (bias ? out : 0);
    fixed_floats += (depthwise ? in : in * out) * kernel + (bias ? out : 0);
    fixed_floats += in * 2 * (kernel - 1) * dilation; // the ring's look-back, both copies
    floats_per_frame += in + out;                     // the ring's block and the output
    multiply_adds += (depthwise ? in : in * out) * kernel;
    // Each dilated convolution lengthens the prewarm by its receptive field minus one; kernel 3
    // with dilation 8 adds 16 frames.
    prewarm_span += (kernel - 1) * dilation;
}

void Footprint::AddFiLM (std::int64_t condition, std::int64_t dim, const FiLMParams& film)
{
    if (! film.active)
        return;
    // A FiLM's condition convolution always has a bias and doubles its rows when shift is on. Its
    // own output of dim rows is then counted per frame.
    AddConv1x1 (condition, film.shift ? 2 * dim : dim, true, film.groups);
    floats_per_frame += dim;
}

void Footprint::AddLayerArray (const LayerArrayParams& p)
{
    const std::int64_t c = p.channels;
    const std::int64_t b = p.bottleneck;
    const std::int64_t s = p.condition_size;
    AddConv1x1 (p.input_size, c, false, 1);
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
    {
        // A gated layer's convolution and mixin produce twice the bottleneck; a bottleneck of 16
        // gives 32 rows.
        const bool gated = p.gating_modes[i] != GatingMode::NONE;
        const std::int64_t g = gated ? 2 * b : b;
        AddConv1D (c, g, p.kernel_sizes[i], p.dilations[i], true, p.groups_input);
        AddConv1x1 (s, g, false, p.groups_input_mixin);
        if (p.layer1x1.active)
            AddConv1x1 (b, c, true, p.layer1x1.groups);
        if (p.head1x1.active)
            AddConv1x1 (b, p.head1x1.out_channels, true, p.head1x1.groups);
        // Eight FiLM points are counted per layer, each at the row count it modulates. Inactive
        // ones add nothing.
        AddFiLM (s, c, p.conv_pre_film);
        AddFiLM (s, g, p.conv_post_film);
        AddFiLM (s, s, p.input_mixin_pre_film);
        AddFiLM (s, g, p.input_mixin_post_film);
        AddFiLM (s, g, p.activation_pre_film);
        AddFiLM (s, b, p.activation_post_film);
        AddFiLM (s, c, p.layer1x1_post_film);
        AddFiLM (s, p.head1x1.out_channels, p.head1x1_post_film);
        floats_per_frame += c + (gated ? 3 * b : 0); // the layer's output, the gate's scratch
        multiply_adds += limits::kWorkPerLayer;
    }
    // The array's head convolution reads the head1x1 outputs when that stage is active; otherwise
    // it reads the bottleneck rows.
    const std::int64_t h = p.head1x1.active ? p.head1x1.out_channels : b;
    floats_per_frame += h; // the head accumulator
    AddConv1D (h, p.head_size, p.head_kernel_size, p.head_dilation, p.head_bias, 1);
    multiply_adds += limits::kWorkPerLayer;
}

void Footprint::AddHead (const HeadConfig& head)
{
    floats_per_frame += head.in_channels; // the scaled head input
    // Stage inputs and outputs follow the head's own rule: in_channels in, channels between
    // stages, out_channels out. A kernel of 0 or less counts as 1, so (kernel - 1) never subtracts
    // from the look-back or prewarm.
    for (std::size_t j = 0; j < head.kernel_sizes.size(); ++j)
    {
        const std::int64_t in = j == 0 ? head.in_channels : head.channels;
        const std::int64_t out = j + 1 == head.kernel_sizes.size() ? head.out_channels : head.channels;
        AddConv1D (in, out, std::max (head.kernel_sizes[j], 1), 1, true, 1);
        multiply_adds += limits::kWorkPerLayer;
    }
}
} // namespace nam::wavenet
