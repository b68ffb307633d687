/*
 * Implements the two activations that combine halves of a 2 x channels input into channels rows.
 * One activation runs over the top half and another over the bottom half; the gating form
 * multiplies the results, and the blending form mixes the raw and activated top half by the gate.
 * Each class copies both halves into its own scratch, which SetMaxBufferSize must size before
 * Apply. num_frames may not exceed that size. Because the copies are made before output is
 * written, output may be the top half of input.
 */
#include "nam/wavenet_gating.h"

#include <stdexcept>
#include <utility>

namespace nam::wavenet
{
// Both halves are copied into contiguous scratch so that each activation runs once over
// the whole block instead of once per frame. ApplyMatrix keeps the row of every value,
// so a per-channel activation (PReLU) sees the same channel it would see frame by frame.

GatingActivation::GatingActivation (std::shared_ptr<activations::Activation> input_activation_,
                                    std::shared_ptr<activations::Activation> gating_activation_, int channels_)
    : input_activation (std::move (input_activation_)),
      gating_activation (std::move (gating_activation_)),
      channels (channels_)
{
    // Zero or negative channels are rejected before any scratch is sized.
    Check (channels);
}

void GatingActivation::Check (int channels)
{
    if (channels <= 0)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
}

void GatingActivation::SetMaxBufferSize (int max_buffer_size)
{
    activated.setZero (channels, max_buffer_size);
    gate.setZero (channels, max_buffer_size);
}

void GatingActivation::Apply (const ConstView& input, View output, int num_frames)
{
    auto a = activated.leftCols (num_frames);
    auto g = gate.leftCols (num_frames);
    a = input.topRows (channels).leftCols (num_frames);
    g = input.bottomRows (channels).leftCols (num_frames);
    input_activation->ApplyMatrix (a);
    gating_activation->ApplyMatrix (g);
    // This is an element-wise product. If f were tanh and g a sigmoid, inputs 0.5 and 0 would give
    // about 0.46 x 0.5 = 0.23.
    output.leftCols (num_frames).array() = a.array() * g.array();
}

BlendingActivation::BlendingActivation (std::shared_ptr<activations::Activation> input_activation_,
                                        std::shared_ptr<activations::Activation> gating_activation_, int channels_)
    : input_activation (std::move (input_activation_)),
      gating_activation (std::move (gating_activation_)),
      channels (channels_)
{
}

void BlendingActivation::SetMaxBufferSize (int max_buffer_size)
{
    unactivated.setZero (channels, max_buffer_size);
    activated.setZero (channels, max_buffer_size);
    gate.setZero (channels, max_buffer_size);
}

void BlendingActivation::Apply (const ConstView& input, View output, int num_frames)
{
    auto x = unactivated.leftCols (num_frames);
    auto a = activated.leftCols (num_frames);
    auto alpha = gate.leftCols (num_frames);
    x = input.topRows (channels).leftCols (num_frames);
    // x keeps the top half before activation because the blend needs both x and f(x); only a is
    // activated in place.
    a = x;
    alpha = input.bottomRows (channels).leftCols (num_frames);
    input_activation->ApplyMatrix (a);
    gating_activation->ApplyMatrix (alpha);
    // alpha 0 passes x unchanged and alpha 1 gives f(x). With alpha 0.25, x = 2 and f(x) = 1, the
    // result is 0.75 x 2 + 0.25 x 1 = 1.75.
    output.leftCols (num_frames).array() = (1.0f - alpha.array()) * x.array() + alpha.array() * a.array();
}
} // namespace nam::wavenet
