/*
 * Provides the shared base of the models: per-thread defaults for prewarming and cancellation,
 * limit checks that throw std::runtime_error, and a default DSP that passes input through. It also
 * supplies cancellable helpers that split processing and zero-filling into bounded chunks. Buffer
 * keeps one input history per channel: UpdateBuffers writes each new block at input_buffer_offset,
 * the caller advances the offset by AdvanceInputBufferStart, and RewindBuffers slides the last
 * receptive_field samples back to the front when a block would no longer fit.
 */
#include "dsp.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_read.h"
#include "limits.h"

namespace nam
{
// Each thread has its own copy; the DSP constructor reads it into prewarm_on_reset, so only models
// built on this thread while a scope is alive see a changed default.
thread_local bool default_prewarm_on_reset = true;

// Saves the value it replaces and restores it on destruction, so nested scopes unwind correctly
// when destroyed in reverse order.
PrewarmDefaultScope::PrewarmDefaultScope (bool wanted) : previous_default (default_prewarm_on_reset)
{
    default_prewarm_on_reset = wanted;
}

PrewarmDefaultScope::~PrewarmDefaultScope() { default_prewarm_on_reset = previous_default; }

// A count equal to the limit passes; only a larger one throws.
void check_prewarm_sample_count (std::int64_t count)
{
    if (count > limits::kMaxPrewarmSamples)
        throw std::runtime_error ("Model prewarm of " + std::to_string (count) + " samples exceeds the limit of "
                                  + std::to_string (limits::kMaxPrewarmSamples));
}

namespace
{
// Null means no scope is installed on this thread, and throw_if_cancelled then never throws.
thread_local const std::atomic<bool>* cancellation_flag = nullptr;
}

// Only the flag's address is kept, so the flag must outlive the scope.
CancellationScope::CancellationScope (const std::atomic<bool>& flag) : previous (cancellation_flag)
{
    cancellation_flag = &flag;
}

CancellationScope::~CancellationScope() { cancellation_flag = previous; }

void throw_if_cancelled()
{
    // Relaxed: the flag orders nothing, it only has to be seen soon.
    if (cancellation_flag != nullptr && cancellation_flag->load (std::memory_order_relaxed))
        throw Cancelled();
}

// The per-sample limit is checked first, so the product below is formed only from a bounded
// factor; a samples value of zero or less skips the total-load check.
void check_model_work (std::int64_t work_per_sample, std::int64_t samples)
{
    if (work_per_sample > limits::kMaxWorkPerSample)
        throw std::runtime_error ("Model work of " + std::to_string (work_per_sample)
                                  + " multiply-adds per sample exceeds the limit of "
                                  + std::to_string (limits::kMaxWorkPerSample));
    // Both factors are at most 2^31 here, so the product fits.
    if (samples > 0 && work_per_sample * samples > limits::kMaxLoadWork)
        throw std::runtime_error ("Model load of " + std::to_string (samples) + " samples at "
                                  + std::to_string (work_per_sample) + " multiply-adds each exceeds the limit of "
                                  + std::to_string (limits::kMaxLoadWork));
}

//==============================================================================
DSP::DSP (int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate (expected_sample_rate_),
      prewarm_on_reset (default_prewarm_on_reset),
      in_channels (in_channels_),
      out_channels (out_channels_)
{
    // Checked in the body, so a bad count throws before any derived class allocates anything.
    if (in_channels_ <= 0 || out_channels_ <= 0)
        throw std::runtime_error ("Channel counts must be positive");
    if (in_channels_ > limits::kMaxModelChannels || out_channels_ > limits::kMaxModelChannels)
        throw std::runtime_error ("Channel counts must be at most " + std::to_string (limits::kMaxModelChannels));
}

// Feeds silence through the model, in blocks of max_buffer_size frames, until at least
// PrewarmSampleCount samples have passed; the outputs are discarded. With a count of 5000 and
// blocks of 4096, it makes two calls and processes 8192 frames.
void DSP::Prewarm()
{
    if (max_buffer_size == 0)
        SetMaxBufferSize (4096);

    const int count = PrewarmSampleCount();
    if (count <= 0)
        return;

    // At least 1, so the loop below always advances even if an override left max_buffer_size zero
    // or negative.
    const int block = std::max (max_buffer_size, 1);

    // Zeroed once: a model never writes its input arrays.
    std::vector<std::vector<float>> inputs (static_cast<std::size_t> (in_channels), std::vector<float> (static_cast<std::size_t> (block), 0.0f));
    std::vector<std::vector<float>> outputs (static_cast<std::size_t> (out_channels), std::vector<float> (static_cast<std::size_t> (block), 0.0f));
    std::vector<float*> input_pointers, output_pointers;
    for (auto& channel : inputs)
        input_pointers.push_back (channel.data());
    for (auto& channel : outputs)
        output_pointers.push_back (channel.data());

    // 64-bit counter: done + block can pass the int range when count is close to it.
    for (std::int64_t done = 0; done < count; done += block)
        process_cancellable (*this, input_pointers.data(), output_pointers.data(), block);
}

// Splits num_frames into pieces of about kWorkBetweenCancellationChecks / WorkPerSample frames and
// checks for cancellation before each one. If that quotient is 300 and num_frames is 1024, the
// pieces are 300, 300, 300 and 124. When cancelled, the pieces already processed have written
// their output and the rest has not.
void process_cancellable (DSP& model, float** input, float** output, int num_frames)
{
    // Raised to at least 1, so a model that reports no work cannot cause a division by zero.
    const auto work = std::max<std::int64_t> (model.WorkPerSample(), 1);
    // The upper bound is at least 1, so the clamp's bounds stay ordered when num_frames is zero;
    // the loop below then does not run.
    const int piece = static_cast<int> (std::clamp<std::int64_t> (limits::kWorkBetweenCancellationChecks / work, 1, std::max (num_frames, 1)));

    std::vector<float*> in (static_cast<std::size_t> (model.NumInputChannels()));
    std::vector<float*> out (static_cast<std::size_t> (model.NumOutputChannels()));
    for (int start = 0; start < num_frames; start += piece)
    {
        throw_if_cancelled();
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = input[c] + start;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = output[c] + start;
        model.Process (in.data(), out.data(), std::min (piece, num_frames - start));
    }
}

namespace
{
// A megabyte: its 256 pages are mapped in well under a millisecond or two.
constexpr std::size_t kZeroChunkFloats = std::size_t { 1 } << 18;
} // namespace

// Checks for cancellation before each chunk, so a cancel leaves only a leading part zeroed. A
// count of zero or less writes nothing.
void zero_cancellable (float* data, std::int64_t count)
{
    for (std::int64_t done = 0; done < count;)
    {
        throw_if_cancelled();
        const auto n = std::min<std::int64_t> (static_cast<std::int64_t> (kZeroChunkFloats), count - done);
        std::fill_n (data + done, n, 0.0f);
        done += n;
    }
}

// Reserving the full count up front means the chunked inserts never reallocate. A count of 600000
// is built as 262144, 262144 and 75712 floats. A cancel leaves the buffer shorter than count.
void assign_zeros_cancellable (std::vector<float>& buffer, std::size_t count)
{
    buffer.clear();
    buffer.reserve (count);
    while (buffer.size() < count)
    {
        throw_if_cancelled();
        buffer.insert (buffer.end(), std::min (kZeroChunkFloats, count - buffer.size()), 0.0f);
    }
}

// Returns true when the model has not been sized (max_buffer_size zero or less) and the output has
// been filled with silence; the caller should then return without processing.
bool DSP::SilenceWhileUnsized (float** output, int num_frames) const noexcept
{
    if (max_buffer_size > 0)
        return false;
    for (int c = 0; c < out_channels; ++c)
        std::fill (output[c], output[c] + num_frames, 0.0f);
    return true;
}

// Pass-through: with 1 input and 2 output channels, channel 0 is copied and channel 1 is silenced.
void DSP::Process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;

    const int common = std::min (in_channels, out_channels);
    for (int c = 0; c < common; ++c)
        std::copy (input[c], input[c] + num_frames, output[c]);
    for (int c = common; c < out_channels; ++c)
        std::fill (output[c], output[c] + num_frames, 0.0f);
}

int DSP::PrewarmSampleCount() const { return 0; }

// The buffers are sized before prewarming because Prewarm runs Process, which needs them.
void DSP::Reset (double sample_rate, int max_buffer_size_)
{
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    SetMaxBufferSize (max_buffer_size_);
    if (prewarm_on_reset)
        Prewarm();
}

void DSP::SetPrewarmOnReset (bool prewarm) { prewarm_on_reset = prewarm; }

void DSP::SetMaxBufferSize (int max_buffer_size_) { max_buffer_size = max_buffer_size_; }

// The base keeps no state, so there is nothing to copy.
bool DSP::CopyStateFrom (const DSP&) { return false; }

double DSP::GetLoudness() const
{
    if (! has_loudness)
        throw std::runtime_error ("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness;
}

void DSP::SetLoudness (double loudness_db)
{
    loudness = loudness_db;
    has_loudness = true;
}

// The levels are stored as floats; a value beyond float's range has no float (the conversion
// is undefined), so it is refused rather than stored. create_dsp refuses implausible levels
// long before this.
void DSP::SetInputLevel (double level_dbu)
{
    input_level = to_float (level_dbu, "Model input level");
    has_input_level = true;
}

void DSP::SetOutputLevel (double level_dbu)
{
    output_level = to_float (level_dbu, "Model output level");
    has_output_level = true;
}

//==============================================================================
Buffer::Buffer (int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    // This check runs before the multiply below, which is why 32 x receptive_field_ is only ever
    // computed on a bounded value.
    if (receptive_field_ < 0 || receptive_field_ > limits::kMaxReceptiveField)
        throw std::runtime_error ("Buffer: receptive field out of range");
    // 32 x kMaxReceptiveField fits an int.
    SetReceptiveField (receptive_field_, 32 * receptive_field_);
}

Buffer::~Buffer() = default;

// Every channel's history is replaced by history_length zeros. The offset starts just past
// receptive_field zeros, which serve as a silent past. The bound applies to the total across all
// channels.
void Buffer::SetReceptiveField (int receptive_field_, int history_length)
{
    if (receptive_field_ < 0 || receptive_field_ > limits::kMaxReceptiveField)
        throw std::runtime_error ("Buffer: receptive field out of range");
    if (history_length < 0
        || static_cast<std::int64_t> (history_length) * in_channels > limits::kMaxBufferHistorySamples)
        throw std::runtime_error ("Buffer: history length out of range");

    receptive_field = receptive_field_;
    input_buffers.resize (static_cast<std::size_t> (in_channels));
    for (auto& history : input_buffers)
        assign_zeros_cancellable (history, static_cast<std::size_t> (history_length));
    // Only the channel count is set here; UpdateBuffers sizes each output buffer to the block.
    output_buffers.resize (static_cast<std::size_t> (out_channels));
    input_buffer_offset = receptive_field;
}

// Grows each history to the smallest power of two of at least 32 x num_frames + receptive_field.
// With 512 frames and a receptive field of 100, the minimum is 16484 and the length becomes 32768.
// The block is then written at the current offset, which this method does not advance.
void Buffer::UpdateBuffers (float** input, int num_frames)
{
    num_frames = std::max (num_frames, 0);
    const auto frames = static_cast<std::size_t> (num_frames);

    // 64-bit: 32 x a host block plus the receptive field can pass the int range.
    const std::int64_t minimum = 32 * static_cast<std::int64_t> (num_frames) + receptive_field;
    for (auto& history : input_buffers)
    {
        if (static_cast<std::int64_t> (history.size()) < minimum)
        {
            std::int64_t length = 2;
            while (length < minimum)
                length *= 2;
            history.assign (static_cast<std::size_t> (length), 0.0f); // the old samples are lost
        }
    }

    // Channel 0 stands for every channel, since all histories are assigned and grown to the same
    // length.
    if (! input_buffers.empty()
        && static_cast<std::int64_t> (input_buffer_offset) + num_frames > static_cast<std::int64_t> (input_buffers[0].size()))
        RewindBuffers();

    for (std::size_t c = 0; c < input_buffers.size(); ++c)
        std::copy (input[c], input[c] + num_frames, input_buffers[c].begin() + input_buffer_offset);

    for (auto& output : output_buffers)
    {
        output.resize (frames);
        std::fill (output.begin(), output.end(), 0.0f);
    }
}

// After this, offset + num_frames fits, because every history holds at least 32 x num_frames +
// receptive_field samples.
void Buffer::RewindBuffers()
{
    // The source (offset - receptive_field ..) never lies below the destination (0 ..),
    // so an ascending copy is safe even where the two overlap.
    const int source = input_buffer_offset - receptive_field;
    for (auto& history : input_buffers)
        for (int i = 0; i < receptive_field; ++i)
            history[static_cast<std::size_t> (i)] = history[static_cast<std::size_t> (source + i)];
    input_buffer_offset = receptive_field;
}

// No bounds check: the caller advances by exactly the frames it just wrote through UpdateBuffers.
void Buffer::AdvanceInputBufferStart (int num_frames) { input_buffer_offset += num_frames; }

// Returns false and copies nothing unless the channel count, receptive field and every history
// length match. Otherwise it copies only the window read again and takes over the other buffer's
// offset.
bool Buffer::CopyInputHistoryFrom (const Buffer& other)
{
    if (other.input_buffers.size() != input_buffers.size() || other.receptive_field != receptive_field)
        return false;
    for (std::size_t c = 0; c < input_buffers.size(); ++c)
        if (other.input_buffers[c].size() != input_buffers[c].size())
            return false;
    // Only the receptive field before the offset is read again (a rewind keeps just that).
    const int first = std::max (0, other.input_buffer_offset - receptive_field);
    for (std::size_t c = 0; c < input_buffers.size(); ++c)
        std::copy (other.input_buffers[c].begin() + first, other.input_buffers[c].begin() + other.input_buffer_offset,
                   input_buffers[c].begin() + first);
    input_buffer_offset = other.input_buffer_offset;
    return true;
}
} // namespace nam
