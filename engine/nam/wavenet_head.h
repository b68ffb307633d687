#pragma once

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/wavenet_config.h"

namespace nam::wavenet
{
/** The post-stack head: stages of an activation followed by a convolution, from the last
    array's head output to the model's output channels.

    Built, given weights and sized on the loader thread; Process on the audio thread. */
class Head
{
public:
    /** Throws std::runtime_error for no kernel sizes, a kernel size below 1 or an
        activation that cannot be made. [loader thread] */
    explicit Head (const HeadConfig& config);

    /** The constructor's checks, in its order, building nothing: throws what the
        constructor throws for this configuration. [loader thread] */
    static void Check (const HeadConfig& config);

    /** Each convolution in order, weights then bias. [loader thread] */
    void SetWeights (std::vector<float>::iterator& weights);

    /** [loader thread] */
    void SetMaxBufferSize (int max_buffer_size);

    /** Runs the stages on `input` (`in_channels` rows), which the first activation
        overwrites. num_frames is at most the max buffer size. [audio thread] */
    void Process (Eigen::MatrixXf& input, int num_frames);

    /** The last convolution's output, `out_channels` rows (the first num_frames columns). */
    const Eigen::MatrixXf& GetOutput() const { return convs.back().GetOutput(); }

    int GetInChannels() const { return in_channels; }
    int GetOutChannels() const { return out_channels; }

    /** Every convolution, for the prewarm snapshot. */
    void CollectConvolutions (std::vector<Conv1D*>& out);

    /** Takes over the histories of a head of the same shape (false when the shapes
        differ). Allocates nothing. [audio thread] */
    bool CopyStateFrom (const Head& other);

private:
    std::vector<Conv1D> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations;
    int in_channels;
    int out_channels;
};
} // namespace nam::wavenet
