#pragma once

#include <memory>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/wavenet_view.h"

namespace nam::wavenet
{
/** Gated activation of a signal of 2 x channels rows: the activation of the top half
    times the gate of the bottom half. */
class GatingActivation
{
public:
    /** Throws std::invalid_argument when channels is not positive. [loader thread] */
    GatingActivation (std::shared_ptr<activations::Activation> input_activation,
                      std::shared_ptr<activations::Activation> gating_activation, int channels);

    /** The constructor's check, building nothing. [any thread] */
    static void Check (int channels);

    /** Sizes the per-block scratch. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size);

    /** output(r, t) = f(input(r, t)) x g(input(channels + r, t)) for the first num_frames
        frames. output may be the top half of input. [audio thread] */
    void Apply (const ConstView& input, View output, int num_frames);

private:
    std::shared_ptr<activations::Activation> input_activation;
    std::shared_ptr<activations::Activation> gating_activation;
    int channels;
    Eigen::MatrixXf activated;
    Eigen::MatrixXf gate;
};

/** Blended activation of a signal of 2 x channels rows: the top half x moves toward its
    activation by the gate alpha of the bottom half, (1 - alpha) x + alpha f(x). */
class BlendingActivation
{
public:
    /** [loader thread] */
    BlendingActivation (std::shared_ptr<activations::Activation> input_activation,
                        std::shared_ptr<activations::Activation> gating_activation, int channels);

    /** Sizes the per-block scratch. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size);

    /** output may be the top half of input. [audio thread] */
    void Apply (const ConstView& input, View output, int num_frames);

private:
    std::shared_ptr<activations::Activation> input_activation;
    std::shared_ptr<activations::Activation> gating_activation;
    int channels;
    Eigen::MatrixXf unactivated;
    Eigen::MatrixXf activated;
    Eigen::MatrixXf gate;
};
} // namespace nam::wavenet
