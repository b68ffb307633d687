#pragma once

#include <memory>

#include "nam/activations.h"

namespace nam::wavenet
{
/** Tanh over a whole run with vector instructions: an odd polynomial below |v| = 0.625
    and (1 - e) / (1 + e) with e = exp(-2|v|) above, within 3 units in the last place of tanhf
    everywhere; NaN and infinities pass as tanhf passes them. */
class VectorisedTanh : public activations::Activation
{
public:
    void Apply (float* data, long count) const override;
};

/** 1 / (exp(-v) + 1) with vector instructions; within 4 units in the last place of the
    scalar form (the largest differences on outputs below 1e-7). */
class VectorisedSigmoid : public activations::Activation
{
public:
    void Apply (float* data, long count) const override;
};

/** v / (exp(-v) + 1) with vector instructions; within 5 units in the last place of the
    scalar form. */
class VectorisedSiLU : public activations::Activation
{
public:
    void Apply (float* data, long count) const override;
};

/** The activation a WaveNet layer or head runs: the vectorised form for Tanh, Sigmoid
    and SiLU, which cost most of a layer's time when computed value by value, otherwise
    the engine's own (get_activation). Null when get_activation yields none.
    [loader thread] */
std::shared_ptr<activations::Activation> make_activation (const activations::ActivationConfig& config);
} // namespace nam::wavenet
