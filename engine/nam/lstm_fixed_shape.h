#pragma once

// The LSTM's fixed-shape path: the same layers and head as the general ones with every size
// known at compile time, for the shapes of common mono captures, with the wide builds' step
// (lstm_kernel.inl) where the processor runs one.

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "nam/lstm.h"

namespace nam::lstm
{
class LSTM::FixedShape
{
public:
    virtual ~FixedShape() = default;
    /** One sample through the layers and the head. [audio thread] */
    virtual float Step (float input) = 0;
    virtual void Process (const float* input, float* output, int num_frames) = 0;
    /** False when other is another shape. [audio thread] */
    virtual bool CopyStateFrom (const FixedShape& other) = 0;
};

/** The fixed shape for a mono model of `num_layers` layers of `hidden_size` with these
    states and weights, in the kernel build chosen now; null for a shape without one.
    [loader thread] */
std::unique_ptr<LSTM::FixedShape> make_fixed_shape (int num_layers, int hidden_size, const std::vector<LSTMCell>& cells,
                                                    const Eigen::MatrixXf& head_weight, const Eigen::VectorXf& head_bias);
} // namespace nam::lstm
