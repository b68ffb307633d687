#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "nam/block_product.h"
#include "nam/model_memory.h"

namespace nam
{
/** The input history of a Conv1D: one column per frame, room for the largest block
    plus twice the largest look-back, so that every tap reads its window as a view
    into the storage and only a rewind (every other full block at most) copies. */
class RingBuffer
{
public:
    using InputView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
    using Storage = Eigen::Map<Eigen::MatrixXf>;
    using ConstWindow = Eigen::Block<const Storage, Eigen::Dynamic, Eigen::Dynamic, true>;

    RingBuffer() = default;
    RingBuffer (RingBuffer&& other) noexcept;
    RingBuffer& operator= (RingBuffer&& other) noexcept;
    RingBuffer (const RingBuffer&) = delete;
    RingBuffer& operator= (const RingBuffer&) = delete;

    /** Sets how far back Read may look. Call before Reset. [loader thread] */
    void SetMaxLookback (int lookback) { max_lookback = lookback; }
    int GetMaxLookback() const { return max_lookback; }

    /** Floats of storage for `channels` rows, blocks of up to max_buffer_size frames and
        a look-back of `lookback` frames. */
    static std::int64_t FloatsFor (int channels, int lookback, int max_buffer_size)
    {
        return std::int64_t { channels } * (std::int64_t { max_buffer_size } + 2 * std::int64_t { lookback });
    }

    /** Silent storage for blocks of up to max_buffer_size frames, in `memory` (FloatsFor
        floats of the set look-back, kept alive by the caller) or, when that is null, in
        an allocation of its own; places the write position after the look-back.
        [loader thread] */
    void Reset (int channels, int max_buffer_size, float* memory = nullptr);

    /** Copies the first num_frames columns of `input` (rows = channels) to the write
        position, rewinding first when they would not fit. Does not advance.
        num_frames is at most the max buffer size. [audio thread] */
    void Write (const InputView& input, int num_frames);

    /** num_frames columns beginning `lookback` columns before the write position;
        lookback is at most the max look-back. [audio thread] */
    ConstWindow Read (int num_frames, int lookback) const
    {
        return storage.middleCols (write_position - lookback, num_frames);
    }

    /** Moves the write position past the block just written. [audio thread] */
    void Advance (int num_frames) { write_position += num_frames; }

    /** Copies the most recent frame into `out` (resized to the channel count); a ring
        that holds no frame before its write position gives silence. [loader thread] */
    void SnapshotLastColumn (Eigen::VectorXf& out) const;

    /** Fills the whole history with one frame, as if it had been the input for ever.
        [loader thread] */
    void FillFromSnapshot (const Eigen::VectorXf& snapshot);

    /** Takes over other's history: the look-back before its write position, and the
        position. False, changing nothing, when the two are not sized alike. Allocates
        nothing. [audio thread] */
    bool CopyFrom (const RingBuffer& other);

    int GetChannels() const { return static_cast<int> (storage.rows()); }
    int GetWritePosition() const { return write_position; }
    int GetCapacity() const { return static_cast<int> (storage.cols()); }

private:
    ModelMemory own_memory;
    Storage storage { nullptr, 0, 0 };
    int write_position = 0;
    int max_lookback = 0;
    int max_buffer_size = 0;
};

/** A dilated, grouped, causal 1-D convolution that keeps its own input history.

    Output frame t = sum over taps k of W_k x(t - (K - 1 - k) * dilation) + bias: the
    last tap weighs the current frame, tap 0 the oldest. When inputs, outputs and
    groups are all equal the layer is depthwise (one weight per channel and tap).

    Order of use: SetSize, SetWeights (or SetSizeAndWeights), SetMaxBufferSize
    (again whenever the block size changes), then Process per block. */
class Conv1D
{
public:
    using InputView = RingBuffer::InputView;

    Conv1D() = default;

    /** Same as default construction followed by SetSize. [loader thread] */
    Conv1D (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);

    /** Allocates zeroed taps (and bias) and clears the prewarm snapshot. Throws
        std::runtime_error, changing nothing, when a channel count, the group count
        or the dilation is not positive, the kernel size is negative, a channel count
        is not a multiple of groups, or the layer would exceed the engine's size
        limits. [loader thread] */
    void SetSize (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);

    /** SetSize's checks, in its order, building nothing: throws what SetSize throws for
        this shape. [any thread] */
    static void CheckSize (int in_channels, int out_channels, int kernel_size, int dilation, int groups);

    /** SetSize then SetWeights. Note the argument order differs from SetSize. */
    void SetSizeAndWeights (int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias, int groups,
                            std::vector<float>::iterator& weights);

    /** Reads the weights group by group, output row, input column, then tap fastest;
        then the bias when the layer has one. Advances `weights` past exactly what it
        read (the caller guarantees enough values) and clears the prewarm snapshot.
        [loader thread] */
    void SetWeights (std::vector<float>::iterator& weights);

    /** Sizes history and output for blocks of up to max_buffer_size frames and
        silences the history; keeps the weights and the snapshot. Must precede the
        first Process. Throws std::runtime_error for a negative size or one beyond the
        engine's limits. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size);

    /** SetMaxBufferSize, writing the output into `shared_output` (sized by the caller:
        out-channel rows, max_buffer_size columns; kept alive by it) instead of a matrix of
        its own, for layers that run one after another and read each result before the
        next layer runs. Null means a matrix of its own. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size, Eigen::MatrixXf* shared_output);

    /** SetMaxBufferSize, keeping the history in `history` (HistoryFloats floats, kept
        alive by the caller, who places the histories of a whole model in one piece of
        memory) instead of an allocation of its own, when that is not null. [loader thread] */
    void SetMaxBufferSize (int max_buffer_size, Eigen::MatrixXf* shared_output, float* history);

    /** Floats of the history SetMaxBufferSize keeps for blocks of up to max_buffer_size
        frames. */
    std::int64_t HistoryFloats (int max_buffer_size) const;

    /** Convolves the first num_frames columns of `input` (in-channel rows) with the
        history and writes the first num_frames columns of the output. num_frames is
        at most the max buffer size. Allocates nothing. [audio thread] */
    void Process (const InputView& input, int num_frames);

    /** Process with one more product added to the sums and an activation applied before
        they are stored: output = f(bias + taps + extra), or f(scale * (taps + extra) +
        offset) when row_scale and row_offset (kernels::padded_rows of the outputs each) are
        given, for a layer without bias. `extra` may be null; only for a layer that is not
        depthwise (CanFuse). Allocates nothing. [audio thread] */
    void ProcessFused (const InputView& input, int num_frames, const kernels::ProductTerm* extra,
                       kernels::FusedActivation activation, float slope, const float* row_scale = nullptr,
                       const float* row_offset = nullptr);

    /** Whether ProcessFused may be used: the layer has taps and is not depthwise. */
    bool CanFuse() const { return ! is_depthwise && ! weight.empty(); }

    int GetInChannels() const;
    int GetOutChannels() const;
    int GetKernelSize() const;
    int GetDilation() const { return dilation; }

    /** The result of the last Process in its first num_frames columns. */
    Eigen::MatrixXf& GetOutput() { return shared_output != nullptr ? *shared_output : output; }
    const Eigen::MatrixXf& GetOutput() const { return shared_output != nullptr ? *shared_output : output; }

    /** Saves the most recent input frame; call after a prewarm has written at least
        one block since SetMaxBufferSize. [loader thread] */
    void SnapshotPrewarmState();

    /** Fills the history with the saved frame, returning the layer to its prewarmed
        state without running audio. [loader thread] */
    void RestorePrewarmState();

    bool HasPrewarmSnapshot() const { return has_prewarm_snapshot; }

    /** Takes over other's input history (RingBuffer::CopyFrom); other must be a layer of
        the same shape sized alike, or this returns false. [audio thread] */
    bool CopyHistoryFrom (const Conv1D& other) { return ring.CopyFrom (other.ring); }

private:
    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    RingBuffer ring;
    Eigen::VectorXf prewarm_snapshot;
    bool has_prewarm_snapshot = false;
    Eigen::MatrixXf output;
    Eigen::MatrixXf* shared_output = nullptr;
    int max_buffer_size = 0;

    // The taps and bias as the product kernel reads them (see block_product.h), one term
    // per tap and one for a fused extra product, and the kernel build chosen when the
    // layer was last sized.
    void Pack();
    std::vector<float> packed_taps;
    std::vector<float> packed_bias;
    std::vector<kernels::ProductTerm> terms;
    kernels::KernelSet kernels = kernels::KernelSet::portable;
};
} // namespace nam
