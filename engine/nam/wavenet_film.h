#pragma once

#include <vector>

#include <Eigen/Dense>

#include "nam/conv1x1.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_view.h"

namespace nam::wavenet
{
/** Feature-wise modulation of a signal of `dim` rows by the condition: a 1x1 convolution
    of the condition gives a scale per row and frame (and a shift, when enabled). */
class FiLM
{
public:
    /** Throws when the condition or the modulated rows do not divide by the groups.
        [loader thread] */
    FiLM (int condition_size, int dim, const FiLMParams& params);

    /** The constructor's checks, building nothing. [any thread] */
    static void Check (int condition_size, int dim, const FiLMParams& params);

    /** Takes the 1x1 convolution's weights, then its bias. [loader thread] */
    void SetWeights (std::vector<float>::iterator& weights);

    /** [loader thread] */
    void SetMaxBufferSize (int max_buffer_size);

    /** output = scale * x (+ shift) for the first num_frames columns. x has `dim` rows,
        condition the condition rows; num_frames is at most the max buffer size.
        [audio thread] */
    void Process (const ConstView& x, const ConstView& condition, int num_frames);

    /** The same, written back into x. [audio thread] */
    void ProcessInPlace (View x, const ConstView& condition, int num_frames);

    const Eigen::MatrixXf& GetOutput() const { return output; }

private:
    Conv1x1 conv;
    Eigen::MatrixXf output;
    int dim;
    bool shift;
};
} // namespace nam::wavenet
