/*
 * Implements a dilated 1-D convolution over column-major blocks of channels by frames, keeping
 * past input in a RingBuffer so each tap reads its delayed window straight from history. SetSize
 * sizes a layer, SetWeights fills it and SetMaxBufferSize gives it buffers, all before Process
 * runs. Process either hands packed weights and per-tap windows to kernels::run as one
 * BlockProduct or sums one Eigen product per tap. Prewarm snapshots let the history restart from a
 * held input column.
 */
#include "nam/conv1d.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/conv1x1.h"
#include "nam/dsp.h"
#include "nam/layer_checks.h"
#include "nam/limits.h"

namespace nam
{
namespace
{
constexpr const char* layerName = "Conv1D";

std::runtime_error conv_error (const std::string& text)
{
    return std::runtime_error (std::string (layerName) + ": " + text);
}

void check_buffer_floats (std::int64_t floats, const char* what)
{
    layer_checks::check_buffer_floats (layerName, floats, what);
}

void check_in_range (int value, int low, int high, const char* name)
{
    if (value < low || value > high)
        throw conv_error (std::string (name) + " (" + std::to_string (value) + ") must be between " + std::to_string (low)
                          + " and " + std::to_string (high));
}
} // namespace

// ---------------------------------------------------------------------------------------

RingBuffer::RingBuffer (RingBuffer&& other) noexcept { *this = std::move (other); }

// The other object is left with an empty view, so it no longer refers to the floats this one now
// uses.
RingBuffer& RingBuffer::operator= (RingBuffer&& other) noexcept
{
    // A Map cannot be assigned a new place (its operator= copies values): build it anew.
    own_memory = std::move (other.own_memory);
    new (&storage) Storage (other.storage.data(), other.storage.rows(), other.storage.cols());
    new (&other.storage) Storage (nullptr, 0, 0);
    write_position = other.write_position;
    max_lookback = other.max_lookback;
    max_buffer_size = other.max_buffer_size;
    return *this;
}

// Uses the caller's memory when one is given, dropping any owned buffer, and otherwise allocates
// its own. The view has max_buffer_size plus twice max_lookback columns, which is 72 for blocks of
// 64 and a look-back of 4. Starting at max_lookback over zeros makes the first block's older taps
// read silence.
void RingBuffer::Reset (int channels, int max_buffer_size_, float* memory)
{
    const auto floats = FloatsFor (channels, max_lookback, max_buffer_size_);
    if (memory == nullptr)
    {
        own_memory = ModelMemory (static_cast<std::size_t> (floats));
        memory = own_memory.data();
    }
    else
    {
        own_memory = ModelMemory();
    }
    max_buffer_size = max_buffer_size_;
    new (&storage) Storage (floats > 0 ? memory : nullptr, channels, max_buffer_size + 2 * max_lookback);
    zero_cancellable (storage.data(), storage.size()); // up to 64 MiB
    write_position = max_lookback;
}

// When a block would pass the last column, the newest max_lookback columns move to the front and
// writing resumes after them. With a look-back of 4, 72 columns and the write position at 60, a
// block of 64 would end at 124: columns 56 to 59 move to 0 to 3 and the block is written from
// column 4.
void RingBuffer::Write (const InputView& input, int num_frames)
{
    if (write_position + num_frames > storage.cols())
    {
        if (max_lookback == 0)
        {
            write_position = 0;
        }
        else
        {
            // The source starts more than max_lookback columns in whenever num_frames is
            // at most max_buffer_size, so the two ranges never overlap.
            storage.leftCols (max_lookback) = storage.middleCols (write_position - max_lookback, max_lookback);
            write_position = max_lookback;
        }
    }
    if (input.outerStride() == input.rows())
        std::copy_n (input.data(), input.rows() * num_frames, storage.data() + write_position * storage.rows());
    else
        storage.middleCols (write_position, num_frames) = input.leftCols (num_frames);
}

// The newest input column sits just before the write position; when the position is 0 there is
// none, and the snapshot is zeros.
void RingBuffer::SnapshotLastColumn (Eigen::VectorXf& out) const
{
    if (write_position < 1)
        out.setZero (storage.rows());
    else
        out = storage.col (write_position - 1);
}

// Every column becomes the snapshot, so the taps read as if that input had been held steady; a
// snapshot with a different channel count first resizes the buffer.
void RingBuffer::FillFromSnapshot (const Eigen::VectorXf& snapshot)
{
    if (storage.rows() != snapshot.size())
        Reset (static_cast<int> (snapshot.size()), max_buffer_size);
    storage.colwise() = snapshot;
    write_position = max_lookback;
}

// When this returns false the buffer is left untouched; otherwise only the look-back window before
// other's write position is copied.
bool RingBuffer::CopyFrom (const RingBuffer& other)
{
    if (other.storage.rows() != storage.rows() || other.storage.cols() != storage.cols() || other.max_lookback != max_lookback
        || other.write_position < max_lookback)
        return false;
    // Nothing before the look-back window is read again, and everything from the write
    // position on is written before it is read.
    const auto first = static_cast<Eigen::Index> (other.write_position - max_lookback);
    storage.middleCols (first, max_lookback) = other.storage.middleCols (first, max_lookback);
    write_position = other.write_position;
    return true;
}

// ---------------------------------------------------------------------------------------

Conv1D::Conv1D (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_, int groups)
{
    SetSize (in_channels, out_channels, kernel_size, do_bias, dilation_, groups);
}

// A depthwise layer (groups equal to both channel counts) keeps one weight per channel and tap.
// Other layers keep full out by in matrices plus a packed copy, so 5 outputs, 3 inputs and 2 taps
// check 30 weights and 8 * 3 * 2 = 48 packed floats.
void Conv1D::CheckSize (int in_channels, int out_channels, int kernel_size, int dilation_, int groups)
{
    layer_checks::check_channels_and_groups (layerName, in_channels, out_channels, groups);
    check_in_range (kernel_size, 1, limits::kMaxKernelSize, "kernel_size");
    check_in_range (dilation_, 1, limits::kMaxDilation, "dilation");

    const bool depthwise = in_channels == groups && in_channels == out_channels;
    check_buffer_floats (depthwise ? std::int64_t { in_channels } * kernel_size
                                   : std::int64_t { out_channels } * in_channels * kernel_size,
                         "weights");
    if (! depthwise)
        check_buffer_floats (std::int64_t { kernels::padded_rows (out_channels) } * in_channels * kernel_size, "packed weights");
}

void Conv1D::SetSize (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_, int groups)
{
    // Every check comes before any member changes, so a refused size leaves the layer as it was.
    CheckSize (in_channels, out_channels, kernel_size, dilation_, groups);

    const bool depthwise = in_channels == groups && in_channels == out_channels;
    std::vector<Eigen::MatrixXf> new_weight;
    std::vector<Eigen::VectorXf> new_depthwise_weight;
    if (depthwise)
        new_depthwise_weight.assign (static_cast<std::size_t> (kernel_size), Eigen::VectorXf::Zero (in_channels));
    else
        new_weight.assign (static_cast<std::size_t> (kernel_size), Eigen::MatrixXf::Zero (out_channels, in_channels));
    Eigen::VectorXf new_bias = do_bias ? Eigen::VectorXf::Zero (out_channels) : Eigen::VectorXf();
    Eigen::VectorXf new_snapshot = Eigen::VectorXf::Zero (in_channels);

    weight = std::move (new_weight);
    depthwise_weight = std::move (new_depthwise_weight);
    is_depthwise = depthwise;
    // channels is used only when the layer is depthwise; other layers read their counts from the
    // shape of the matrices.
    channels = depthwise ? in_channels : 0;
    bias = std::move (new_bias);
    dilation = dilation_;
    num_groups = groups;
    prewarm_snapshot = std::move (new_snapshot);
    has_prewarm_snapshot = false;
    Pack();
}

// Rebuilds the fused path's packed taps and bias from weight and bias, so it must follow any
// change to either; a layer that cannot fuse keeps them empty. terms gets one slot per tap plus
// one for ProcessFused's extra term.
void Conv1D::Pack()
{
    packed_taps.clear();
    packed_bias.clear();
    terms.clear();
    if (! CanFuse())
        return;
    const int rows = GetOutChannels();
    const int depth = GetInChannels();
    packed_taps.reserve (static_cast<std::size_t> (kernels::padded_rows (rows)) * static_cast<std::size_t> (depth) * weight.size());
    for (const auto& tap : weight)
        kernels::append_packed (tap.data(), rows, depth, packed_taps);
    packed_bias.assign (static_cast<std::size_t> (kernels::padded_rows (rows)), 0.0f);
    std::copy_n (bias.data(), bias.size(), packed_bias.begin());
    terms.resize (weight.size() + 1);
}

void Conv1D::SetSizeAndWeights (int in_channels, int out_channels, int kernel_size, int dilation_, bool do_bias,
                                int groups, std::vector<float>::iterator& weights)
{
    SetSize (in_channels, out_channels, kernel_size, do_bias, dilation_, groups);
    SetWeights (weights);
}

// Consumes values in order and leaves the iterator after the last one, ready for the next layer.
// Depthwise values run channel by channel, with all taps of a channel together; other layers run
// group, output, input, then tap, and biases come last. With 1 output, 2 inputs and 3 taps, values
// 0-2 are input 0's taps, 3-5 are input 1's and value 6 is the bias.
void Conv1D::SetWeights (std::vector<float>::iterator& weights)
{
    has_prewarm_snapshot = false;
    const int kernel_size = GetKernelSize();

    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < kernel_size; ++k)
                depthwise_weight[static_cast<std::size_t> (k)] (c) = *weights++;
    }
    else if (kernel_size > 0)
    {
        const int in_per_group = GetInChannels() / num_groups;
        const int out_per_group = GetOutChannels() / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int j = 0; j < out_per_group; ++j)
                for (int i = 0; i < in_per_group; ++i)
                    for (int k = 0; k < kernel_size; ++k)
                        weight[static_cast<std::size_t> (k)] (g * out_per_group + j, g * in_per_group + i) = *weights++;
    }

    for (Eigen::Index o = 0; o < bias.size(); ++o)
        bias (o) = *weights++;
    Pack();
}

void Conv1D::SetMaxBufferSize (int max_buffer_size_) { SetMaxBufferSize (max_buffer_size_, nullptr); }

void Conv1D::SetMaxBufferSize (int max_buffer_size_, Eigen::MatrixXf* shared) { SetMaxBufferSize (max_buffer_size_, shared, nullptr); }

// Lets a caller size the history memory it passes to SetMaxBufferSize.
std::int64_t Conv1D::HistoryFloats (int max_buffer_size_) const
{
    const int kernel_size = GetKernelSize();
    return RingBuffer::FloatsFor (GetInChannels(), kernel_size > 0 ? (kernel_size - 1) * dilation : 0, max_buffer_size_);
}

// Every check comes before any change, so a refused size keeps the old buffers. The history takes
// in_channels times (max_buffer_size + 2 * look-back) floats: 16 inputs, blocks of 64 and a
// look-back of 4 take 16 * 72 = 1152.
void Conv1D::SetMaxBufferSize (int max_buffer_size_, Eigen::MatrixXf* shared, float* history)
{
    if (max_buffer_size_ < 0)
        throw conv_error ("max buffer size (" + std::to_string (max_buffer_size_) + ") must not be negative");

    const int kernel_size = GetKernelSize();
    // Within the kernel and dilation caps this is below 2^24, so it fits an int.
    const int lookback = kernel_size > 0 ? (kernel_size - 1) * dilation : 0;
    check_buffer_floats (std::int64_t { GetInChannels() } * (std::int64_t { max_buffer_size_ } + 2 * std::int64_t { lookback }),
                         "history");
    check_buffer_floats (std::int64_t { GetOutChannels() } * max_buffer_size_, "output");

    max_buffer_size = max_buffer_size_;
    // The look-back must be set before Reset, which sizes the storage from it.
    ring.SetMaxLookback (lookback);
    ring.Reset (GetInChannels(), max_buffer_size, history);
    shared_output = shared;
    if (shared_output != nullptr)
        output.resize (0, 0);
    else
        output.setZero (GetOutChannels(), max_buffer_size);
    kernels = kernels::chosen();
}

// Tap k reads the window (kernel_size - 1 - k) * dilation frames back. With kernel 3 and dilation
// 2, taps 0, 1 and 2 read 4, 2 and 0 frames back, so the last tap meets the current frame.
void Conv1D::Process (const InputView& input, int num_frames)
{
    if (CanFuse())
    {
        ProcessFused (input, num_frames, nullptr, kernels::FusedActivation::none, 0.0f);
        return;
    }

    ring.Write (input, num_frames);

    auto out = GetOutput().leftCols (num_frames);
    out.setZero();

    const int kernel_size = GetKernelSize();
    for (int k = 0; k < kernel_size; ++k)
    {
        const auto window = ring.Read (num_frames, (kernel_size - 1 - k) * dilation);
        const auto tap = static_cast<std::size_t> (k);
        if (is_depthwise)
            out.array() += window.array().colwise() * depthwise_weight[tap].array();
        else
            multiply_into (out, weight[tap], window, true);
    }

    if (bias.size() > 0)
        out.colwise() += bias;

    ring.Advance (num_frames);
}

// Describes the layer as one BlockProduct: a term per tap whose input is the history window itself
// with column stride in_channels, plus an optional extra term in Pack's spare slot. With a
// row_scale, row_offset replaces the layer's bias, since the kernel scales before adding;
// otherwise the padded bias is used when the layer has one. No residual is set.
void Conv1D::ProcessFused (const InputView& input, int num_frames, const kernels::ProductTerm* extra,
                           kernels::FusedActivation activation, float slope, const float* row_scale,
                           const float* row_offset)
{
    ring.Write (input, num_frames);

    const int kernel_size = GetKernelSize();
    const int depth = GetInChannels();
    const auto tap_floats = static_cast<std::ptrdiff_t> (kernels::padded_rows (GetOutChannels())) * depth;
    for (int k = 0; k < kernel_size; ++k)
    {
        const auto window = ring.Read (num_frames, (kernel_size - 1 - k) * dilation);
        terms[static_cast<std::size_t> (k)] = { packed_taps.data() + k * tap_floats, window.data(), depth, depth };
    }
    int num_terms = kernel_size;
    if (extra != nullptr)
        terms[static_cast<std::size_t> (num_terms++)] = *extra;

    kernels::BlockProduct product;
    product.rows = GetOutChannels();
    product.frames = num_frames;
    product.scale = row_scale;
    product.bias = row_scale != nullptr ? row_offset : bias.size() > 0 ? packed_bias.data() : nullptr;
    product.terms = terms.data();
    product.num_terms = num_terms;
    product.activation = activation;
    product.slope = slope;
    Eigen::MatrixXf& destination = GetOutput();
    product.out = destination.data();
    product.out_stride = destination.rows();
    kernels::run (product, kernels);

    ring.Advance (num_frames);
}

int Conv1D::GetInChannels() const
{
    if (is_depthwise)
        return channels;
    return weight.empty() ? 0 : static_cast<int> (weight.front().cols());
}

int Conv1D::GetOutChannels() const
{
    if (is_depthwise)
        return channels;
    return weight.empty() ? 0 : static_cast<int> (weight.front().rows());
}

int Conv1D::GetKernelSize() const
{
    return static_cast<int> (is_depthwise ? depthwise_weight.size() : weight.size());
}

void Conv1D::SnapshotPrewarmState()
{
    ring.SnapshotLastColumn (prewarm_snapshot);
    has_prewarm_snapshot = true;
}

// Before any snapshot since the last SetSize, the stored column holds the zeros SetSize made, so
// the history is refilled with silence.
void Conv1D::RestorePrewarmState()
{
    ring.FillFromSnapshot (prewarm_snapshot);
}
} // namespace nam
