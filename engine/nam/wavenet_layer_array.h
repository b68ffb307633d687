#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "nam/conv1d.h"
#include "nam/conv1x1.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_layer.h"
#include "nam/wavenet_view.h"

namespace nam::wavenet
{
/** A stack of layers over one residual stream: a 1x1 rechannel of the input, the layers,
    a head accumulator that sums every layer's head contribution (starting from the
    previous array's head output, when there is one), and a head convolution.

    Built, given weights and sized on the loader thread; Process on the audio thread. */
class LayerArray
{
public:
    /** Builds the rechannel, the head convolution and the layers, in that order; throws
        what they throw. [loader thread] */
    explicit LayerArray (const LayerArrayParams& params);

    /** The constructor's checks, in its order, building nothing: throws what the
        constructor throws for these parameters. [loader thread] */
    static void Check (const LayerArrayParams& params);

    /** Rows of the head accumulator of an array built from `params`: the head 1x1
        outputs, or the bottleneck. */
    static int HeadInputChannels (const LayerArrayParams& params);

    LayerArray (LayerArray&&) noexcept = default;
    LayerArray& operator= (LayerArray&&) noexcept = default;
    LayerArray (const LayerArray&) = delete;
    LayerArray& operator= (const LayerArray&) = delete;

    /** Takes the rechannel's weights, each layer's, then the head convolution's (with its
        bias only when the array has a head bias). [loader thread] */
    void SetWeights (std::vector<float>::iterator& weights);

    /** Floats of every convolution history for blocks of up to max_buffer_size frames,
        as SetMaxBufferSize lays them out in `histories`. */
    std::size_t HistoryFloats (int max_buffer_size) const;

    /** Sizes every buffer and clears every convolution history. The histories go into
        `histories` (HistoryFloats floats, aligned to ModelMemory::kAlignment, kept alive by
        the caller) or, when that is null, into allocations of their own. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size, float* histories = nullptr);

    /** input: `input_size` rows; condition: `condition_size` rows; previous_head: the
        previous array's head output, with as many rows as this array's accumulator, or
        null for the first array (the accumulator then starts from silence).
        num_frames is at most the max buffer size. Allocates nothing. [audio thread] */
    void Process (const ConstView& input, const ConstView& condition, const Eigen::MatrixXf* previous_head, int num_frames);

    /** The head convolution's output, `head_size` rows (the first num_frames columns). */
    const Eigen::MatrixXf& GetHeadOutput() const { return head_rechannel.GetOutput(); }

    /** The last layer's output, `channels` rows: the next array's input. */
    const Eigen::MatrixXf& GetResidualOutput() const { return layers.back().GetOutput(); }

    /** Rows of the head accumulator (HeadInputChannels). */
    int GetHeadInputChannels() const { return head_input_channels; }

    /** Every convolution that keeps a history, for the prewarm snapshot. */
    void CollectConvolutions (std::vector<Conv1D*>& out);

    /** Takes over the histories of an array of the same shape (false when the shapes
        differ). Allocates nothing. [audio thread] */
    bool CopyStateFrom (const LayerArray& other);

private:
    // Where each layer's history starts in the caller's memory, then the head's.
    std::vector<std::size_t> HistoryOffsets (int max_buffer_size, std::size_t* total) const;

    Conv1x1 rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf head_accumulator;
    int head_input_channels;
    Conv1D head_rechannel;
    // Two outputs the layers take turns with, then the convolutions' shared result.
    std::unique_ptr<std::array<Eigen::MatrixXf, 3>> layer_outputs;
};
} // namespace nam::wavenet
