/*
 * Builds and runs one WaveNet layer: a dilated convolution plus a 1x1 mixin of the condition, an
 * activation that is plain, gated or blended, optional FiLM modulation at eight points, an
 * optional layer 1x1 that forms the residual output and an optional head 1x1 that forms the head
 * contribution. Check validates every shape before anything past the convolution and mixin is
 * built. SetWeights reads weights in a fixed order, SetMaxBufferSize sizes the buffers, and then
 * Process runs blocks. Process takes a fused path when nothing modulates the signal before
 * activation; otherwise it runs each step separately, and GetHeadContribution reads that block's
 * result.
 */
#include "nam/wavenet_layer.h"

#include <array>
#include <stdexcept>
#include <string>

#include "nam/wavenet_activations.h"

namespace nam::wavenet
{
namespace
{
// Gated and blended layers produce two bottleneck-wide halves, the signal and its gate: a
// bottleneck of 8 gives 16 rows when gated and 8 with NONE.
int gated_rows (GatingMode mode, int bottleneck) { return mode == GatingMode::NONE ? bottleneck : 2 * bottleneck; }

// A null activation marks an unsupported configuration, so Check and the constructor fail with the
// same error.
std::shared_ptr<activations::Activation> checked_activation (const activations::ActivationConfig& config)
{
    auto activation = make_activation (config);
    if (activation == nullptr)
        throw std::invalid_argument ("Layer: unsupported activation");
    return activation;
}

// Pairs a FiLM's parameters with the width of the signal it modulates, so Check and the
// constructor size each FiLM alike; it holds a reference, so it must not outlive the LayerParams.
struct FiLMPosition
{
    const FiLMParams& params;
    int rows; // of the signal it modulates
};

// In the order of Layer::Films.
std::array<FiLMPosition, 8> film_positions (const LayerParams& p)
{
    // Position i here is the FiLM built into *Films()[i], so reordering either list mismatches
    // widths. FiLMs after the convolution, after the mixin and before activation see the gated
    // width; the FiLM after activation sees the bottleneck.
    const int g = gated_rows (p.gating_mode, p.bottleneck);
    return { { { p.conv_pre_film, p.channels },
               { p.conv_post_film, g },
               { p.input_mixin_pre_film, p.condition_size },
               { p.input_mixin_post_film, g },
               { p.activation_pre_film, g },
               { p.activation_post_film, p.bottleneck },
               { p.layer1x1_post_film, p.channels },
               { p.head1x1_post_film, p.head1x1.out_channels } } };
}
} // namespace

// Takes entry i of the array's per-layer vectors, so i must be below their sizes, and copies the
// settings shared by every layer whole.
LayerParams LayerParams::FromArray (const LayerArrayParams& a, std::size_t i)
{
    LayerParams p;
    p.condition_size = a.condition_size;
    p.channels = a.channels;
    p.bottleneck = a.bottleneck;
    p.kernel_size = a.kernel_sizes[i];
    p.dilation = a.dilations[i];
    p.activation_config = a.activation_configs[i];
    p.gating_mode = a.gating_modes[i];
    p.groups_input = a.groups_input;
    p.groups_input_mixin = a.groups_input_mixin;
    p.layer1x1 = a.layer1x1;
    p.head1x1 = a.head1x1;
    p.secondary_activation_config = a.secondary_activation_configs[i];
    p.conv_pre_film = a.conv_pre_film;
    p.conv_post_film = a.conv_post_film;
    p.input_mixin_pre_film = a.input_mixin_pre_film;
    p.input_mixin_post_film = a.input_mixin_post_film;
    p.activation_pre_film = a.activation_pre_film;
    p.activation_post_film = a.activation_post_film;
    p.layer1x1_post_film = a.layer1x1_post_film;
    p.head1x1_post_film = a.head1x1_post_film;
    return p;
}

// Checks run in a fixed order and the first failure throws, so the error a bad configuration gets
// depends on that order.
void Layer::Check (const LayerParams& p)
{
    const int g = gated_rows (p.gating_mode, p.bottleneck);
    Conv1D::CheckSize (p.channels, g, p.kernel_size, p.dilation, p.groups_input);
    Conv1x1::CheckSize (p.condition_size, g, p.groups_input_mixin);
    checked_activation (p.activation_config);

    if (p.layer1x1.active)
        Conv1x1::CheckSize (p.bottleneck, p.channels, p.layer1x1.groups);
    else
    {
        // Without the 1x1 the activated signal never reaches the residual stream, whose
        // width the head accumulator and the next layer still expect.
        if (p.bottleneck != p.channels)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (p.bottleneck)
                                         + ") must equal channels (" + std::to_string (p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1.active)
        Conv1x1::CheckSize (p.bottleneck, p.head1x1.out_channels, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");

    // The secondary activation is only checked, and only built, when a gate or blend uses it.
    if (p.gating_mode != GatingMode::NONE)
        checked_activation (p.secondary_activation_config);
    if (p.gating_mode == GatingMode::GATED)
        GatingActivation::Check (p.bottleneck);

    for (const auto& film : film_positions (p))
        if (film.params.active)
            FiLM::Check (p.condition_size, film.rows, film.params);
}

Layer::Layer (const LayerParams& p)
    : conv (p.channels, gated_rows (p.gating_mode, p.bottleneck), p.kernel_size, true, p.dilation, p.groups_input),
      input_mixin (p.condition_size, gated_rows (p.gating_mode, p.bottleneck), false, p.groups_input_mixin),
      gating_mode (p.gating_mode),
      bottleneck (p.bottleneck)
{
    // The convolution and the mixin have checked their shapes, which Check checks first,
    // as they were built; the rest is checked before anything more is built.
    Check (p);
    // Check has passed by now, so this cannot throw.
    activation = checked_activation (p.activation_config);

    if (p.layer1x1.active)
        layer1x1 = std::make_unique<Conv1x1> (p.bottleneck, p.channels, true, p.layer1x1.groups);
    if (p.head1x1.active)
        head1x1 = std::make_unique<Conv1x1> (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);

    if (gating_mode == GatingMode::GATED)
        gating_activation = std::make_unique<GatingActivation> (activation, checked_activation (p.secondary_activation_config),
                                                                p.bottleneck);
    else if (gating_mode == GatingMode::BLENDED)
        blending_activation = std::make_unique<BlendingActivation> (activation,
                                                                    checked_activation (p.secondary_activation_config),
                                                                    p.bottleneck);

    // Only active positions get a FiLM; the rest stay null, which ApplyFiLM and SetWeights skip.
    const auto positions = film_positions (p);
    const auto films = Films();
    for (std::size_t i = 0; i < films.size(); ++i)
        if (positions[i].params.active)
            *films[i] = std::make_unique<FiLM> (p.condition_size, positions[i].rows, positions[i].params);

    // Fusion needs every FiLM that acts before activation to be absent; the post-activation FiLMs
    // are still applied by FinishLayer after the fused product.
    fuse_convolution = ! conv_pre_film && ! conv_post_film && ! input_mixin_pre_film && ! input_mixin_post_film
                       && ! activation_pre_film && conv.CanFuse() && ! input_mixin.IsDepthwise();
    // Only ungated layers fuse the activation; if fused_activation_for gives none, Activate
    // applies the activation separately.
    if (fuse_convolution && gating_mode == GatingMode::NONE)
        fused_activation = kernels::fused_activation_for (p.activation_config, fused_slope);
}

std::array<std::unique_ptr<FiLM>*, 8> Layer::Films()
{
    return { &conv_pre_film,         &conv_post_film,       &input_mixin_pre_film, &input_mixin_post_film,
             &activation_pre_film, &activation_post_film, &layer1x1_post_film,   &head1x1_post_film };
}

// The reads follow the weight layout: conv, mixin, layer 1x1, head 1x1, then FiLMs in Films order.
// Moving any call shifts every later weight, and the shared iterator advances past each part's
// weights.
void Layer::SetWeights (std::vector<float>::iterator& weights)
{
    conv.SetWeights (weights);
    input_mixin.SetWeights (weights);
    if (layer1x1)
        layer1x1->SetWeights (weights);
    if (head1x1)
        head1x1->SetWeights (weights);
    for (auto* film : Films())
        if (*film)
            (*film)->SetWeights (weights);
}

void Layer::SetMaxBufferSize (int n, Eigen::MatrixXf* shared, Eigen::MatrixXf* shared_conv, float* history)
{
    // The fused convolution reads the mixin's weights directly, and a 1x1 that writes the
    // residual sum itself never fills its own output: those outputs get no frames, which
    // keeps a load from touching memory that no block would use.
    conv.SetMaxBufferSize (n, shared_conv, history);
    input_mixin.SetMaxBufferSize (fuse_convolution ? 0 : n);
    if (layer1x1)
        layer1x1->SetMaxBufferSize (WritesResidualDirectly() ? 0 : n);
    if (head1x1)
        head1x1->SetMaxBufferSize (n);
    for (auto* film : Films())
        if (*film)
            (*film)->SetMaxBufferSize (n);
    if (gating_activation)
        gating_activation->SetMaxBufferSize (n);
    if (blending_activation)
        blending_activation->SetMaxBufferSize (n);

    // With a shared matrix the layer's own output is emptied; otherwise it is sized to the
    // convolution's input channels by n frames and zeroed.
    shared_output = shared;
    if (shared_output != nullptr)
        layer_output.resize (0, 0);
    else
        layer_output.setZero (conv.GetInChannels(), n);
}

void Layer::ApplyFiLM (const std::unique_ptr<FiLM>& film, View signal, const ConstView& condition, int num_frames)
{
    if (film)
        film->ProcessInPlace (signal, condition, num_frames);
}

void Layer::Process (const ConstView& x, const ConstView& condition, int n)
{
    // In the fused path one product sums the taps, bias and mixin, and applies the activation too
    // when fused_activation is not none.
    if (fuse_convolution)
    {
        const kernels::ProductTerm mixin = input_mixin.Term (condition);
        conv.ProcessFused (x, n, &mixin, fused_activation, fused_slope);
        Activate (conv.GetOutput(), n, fused_activation != kernels::FusedActivation::none);
        FinishLayer (x, condition, n);
        return;
    }

    if (conv_pre_film)
    {
        conv_pre_film->Process (x, condition, n);
        conv.Process (conv_pre_film->GetOutput(), n);
    }
    else
        conv.Process (x, n);
    // The convolution's output is rewritten on every block, so it doubles as the
    // pre-activation: the mixin is added to it and the activation runs in place.
    Eigen::MatrixXf& z = conv.GetOutput();
    ApplyFiLM (conv_post_film, z, condition, n);

    if (input_mixin_pre_film)
    {
        input_mixin_pre_film->Process (condition, condition, n);
        input_mixin.Process (input_mixin_pre_film->GetOutput(), n);
    }
    else
        input_mixin.Process (condition, n);
    ApplyFiLM (input_mixin_post_film, input_mixin.GetOutput(), condition, n);

    // The mixin is added only after both post-FiLMs, so each modulates its own term alone.
    add_into (z, input_mixin.GetOutput(), n);
    ApplyFiLM (activation_pre_film, z, condition, n);

    Activate (z, n, false);
    FinishLayer (x, condition, n);
}

void Layer::Activate (Eigen::MatrixXf& z, int n, bool activation_fused)
{
    // Gated and blended layers write their result over the top half; the bottom half
    // (the gate's input) is not read again.
    switch (gating_mode)
    {
        case GatingMode::NONE:
            // The fused product has already applied the activation, so applying it again would
            // activate twice.
            if (! activation_fused)
                activation->ApplyBlock (z.leftCols (n));
            break;
        case GatingMode::GATED:
            gating_activation->Apply (z, z.topRows (bottleneck), n);
            break;
        case GatingMode::BLENDED:
            blending_activation->Apply (z, z.topRows (bottleneck), n);
            break;
    }
}

void Layer::FinishLayer (const ConstView& x, const ConstView& condition, int n)
{
    auto activated = conv.GetOutput().topRows (bottleneck);
    ApplyFiLM (activation_post_film, activated, condition, n);

    // The 1x1 writes x plus its product straight into Output(); the head 1x1 still reads the
    // activated rows, which ProcessOnto does not overwrite.
    if (WritesResidualDirectly())
    {
        // The residual sum is the 1x1's own last step; its output is never needed alone.
        layer1x1->ProcessOnto (activated, x, Output(), n);
        if (head1x1)
        {
            head1x1->Process (activated, n);
            ApplyFiLM (head1x1_post_film, head1x1->GetOutput(), condition, n);
        }
        return;
    }

    if (layer1x1)
    {
        layer1x1->Process (activated, n);
        ApplyFiLM (layer1x1_post_film, layer1x1->GetOutput(), condition, n);
    }
    if (head1x1)
    {
        head1x1->Process (activated, n);
        ApplyFiLM (head1x1_post_film, head1x1->GetOutput(), condition, n);
    }

    // Output is x plus the 1x1, or x alone when there is no 1x1, which Check allows only when the
    // bottleneck equals the channels.
    if (layer1x1)
        assign_sum (Output(), x, layer1x1->GetOutput(), n);
    else
        assign (Output(), x, n);
}

// The direct write is allowed only when no FiLM sits between the 1x1 and the sum and the 1x1 is
// not depthwise; SetMaxBufferSize gives the 1x1's own output no frames under the same test.
bool Layer::WritesResidualDirectly() const
{
    return layer1x1 && ! layer1x1_post_film && ! layer1x1->IsDepthwise();
}

// It reads buffers that the next Process overwrites, so it is only valid for the block just
// processed.
ConstView Layer::GetHeadContribution() const
{
    if (head1x1)
        return head1x1->GetOutput();
    return conv.GetOutput().topRows (bottleneck);
}
} // namespace nam::wavenet
