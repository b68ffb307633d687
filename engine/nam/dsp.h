#pragma once

// The model interface nam::DSP, the input-history base nam::Buffer, and the
// thread-local default of the prewarm-on-reset flag with its scope guard.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace nam
{
/** Default of every new model's prewarm-on-reset flag, per thread; true until changed.
    Every nam::DSP constructor copies the calling thread's value. */
extern thread_local bool default_prewarm_on_reset;

/** Sets the calling thread's default_prewarm_on_reset for the guard's lifetime and
    restores the earlier value when destroyed, also when an exception unwinds.
    [loader thread] Not copyable. */
class PrewarmDefaultScope
{
public:
    explicit PrewarmDefaultScope (bool wanted);
    ~PrewarmDefaultScope();

    PrewarmDefaultScope (const PrewarmDefaultScope&) = delete;
    PrewarmDefaultScope& operator= (const PrewarmDefaultScope&) = delete;

    /** The thread's default from before the guard; readable while it lives. */
    const bool previous_default;
};

/** Throws std::runtime_error when a model's prewarm sample count exceeds
    limits::kMaxPrewarmSamples (create_dsp checks every model it builds; a composite
    model can check a sum of its children's counts before adding it up further).
    Negative counts run no prewarm and pass. [any thread] */
void check_prewarm_sample_count (std::int64_t count);

/** Thrown by long model work (building, prewarming) when the thread's cancellation flag
    is set; see CancellationScope. */
class Cancelled : public std::runtime_error
{
public:
    Cancelled() : std::runtime_error ("Model loading was cancelled") {}
};

/** Lets another thread stop the model work of this thread: while the scope lives, the
    engine's build and prewarm loops (and throw_if_cancelled) throw nam::Cancelled once
    `flag` reads true, at least every few milliseconds of work. The flag must outlive the
    scope. Scopes nest; the innermost flag counts. [loader thread] Not copyable. */
class CancellationScope
{
public:
    explicit CancellationScope (const std::atomic<bool>& flag);
    ~CancellationScope();

    CancellationScope (const CancellationScope&) = delete;
    CancellationScope& operator= (const CancellationScope&) = delete;

private:
    const std::atomic<bool>* previous;
};

/** Throws nam::Cancelled when the calling thread's cancellation flag is set. [any thread] */
void throw_if_cancelled();

class DSP;

/** Runs `model.Process` over `num_frames` frames in pieces of at most
    limits::kWorkBetweenCancellationChecks multiply-adds (one frame at least), checking the
    thread's cancellation flag before each piece: loading runs its silence this way. Models
    give the same result for any split of a block. [loader thread] */
void process_cancellable (DSP& model, float** input, float** output, int num_frames);

/** Sets `count` floats at `data` to zero a megabyte at a time, checking the thread's
    cancellation flag before each. The first write to a newly allocated buffer is what costs
    (its pages are mapped then): a 64 MiB convolution history took 100 to 200 ms here, and
    loading may allocate hundreds of MiB. After nam::Cancelled the buffer is partly
    written; the model holding it is being thrown away. [loader thread] */
void zero_cancellable (float* data, std::int64_t count);

/** `buffer` resized to `count` zeros (like assign), written as zero_cancellable writes.
    [loader thread] */
void assign_zeros_cancellable (std::vector<float>& buffer, std::size_t count);

/** Throws std::runtime_error when a model's work per sample exceeds
    limits::kMaxWorkPerSample, or when running `samples` samples at that work exceeds
    limits::kMaxLoadWork; `samples` is what loading runs (the prewarm, and the model host
    adds its instances' warm-up blocks and the test signal). [any thread] */
void check_model_work (std::int64_t work_per_sample, std::int64_t samples);

/** The interface of every neural model: a block processor of single-precision samples
    with fixed channel counts.

    Calling order: construct (through create_dsp); optionally SetPrewarmOnReset; Reset
    (sample rate, largest block); optionally Prewarm when the flag was cleared; then any
    number of Process calls with num_frames from 0 to the max_buffer_size given to Reset.
    Reset, Prewarm, SetPrewarmOnReset and SetMaxBufferSize run on the thread that builds
    models [loader thread]; Process runs on the audio thread [audio thread]; the two never
    overlap for one model. */
class DSP
{
public:
    /** Throws std::runtime_error "Channel counts must be positive" when either count is
        0 or less, and refuses counts above limits::kMaxModelChannels. expected_sample_rate
        is -1.0 when unknown. */
    DSP (int in_channels, int out_channels, double expected_sample_rate);

    // Virtual operations, in vtable order.
    virtual ~DSP() = default;

    /** Runs PrewarmSampleCount() silent samples through Process in full blocks of
        max_buffer_size (4096, set through SetMaxBufferSize, when none was set yet). */
    virtual void Prewarm();

    /** input holds NumInputChannels() pointers, output NumOutputChannels() pointers, each
        to at least num_frames samples (planar). The base copies the common channels and
        zeroes further outputs. [audio thread] Must not allocate. */
    virtual void Process (float** input, float** output, int num_frames);

    /** Silent samples Prewarm must run; the base returns 0. */
    virtual int PrewarmSampleCount() const;

    /** Records the host rate, calls SetMaxBufferSize, and prewarms when the flag holds. */
    virtual void Reset (double sample_rate, int max_buffer_size);

    virtual void SetPrewarmOnReset (bool prewarm);

    /** The base stores the size without any check; subclasses size their work buffers
        and call the base. */
    virtual void SetMaxBufferSize (int max_buffer_size);

    /** Makes this model's running state (every history, recurrent cell and queue that a
        later Process reads) equal to `other`'s, so that from here on both give the same
        output, to the bit, for the same input. `other` must have been built from the same
        document and sized with the same largest block. Returns false when it is not of the
        same kind and shape, or the architecture cannot copy its state (the base); this
        model's state is then unspecified. Allocates nothing. [audio thread] */
    virtual bool CopyStateFrom (const DSP& other);

    // Non-virtual accessors. [any thread once built]
    double GetExpectedSampleRate() const { return expected_sample_rate; }
    int NumInputChannels() const { return in_channels; }
    int NumOutputChannels() const { return out_channels; }
    bool GetPrewarmOnReset() const { return prewarm_on_reset; }
    int GetMaxBufferSize() const { return max_buffer_size; }
    bool HasExternalSampleRate() const { return has_external_sample_rate; }

    /** Multiply-adds one sample costs, as limits::kMaxWorkPerSample counts them; set by
        each architecture when it is built (0 for models that do no arithmetic). */
    std::int64_t WorkPerSample() const { return work_per_sample; }
    double GetExternalSampleRate() const { return external_sample_rate; }

    bool HasLoudness() const { return has_loudness; }
    /** Throws std::runtime_error when no loudness is known; ask HasLoudness first. */
    double GetLoudness() const;
    void SetLoudness (double loudness_db);

    // Levels are stored in single precision; without a level the getters return the
    // stored value (0 unless set) and never throw. The setters refuse a value beyond
    // float's range with std::runtime_error (nam::to_float).
    bool HasInputLevel() const { return has_input_level; }
    double GetInputLevel() const { return input_level; }
    void SetInputLevel (double level_dbu);
    bool HasOutputLevel() const { return has_output_level; }
    double GetOutputLevel() const { return output_level; }
    void SetOutputLevel (double level_dbu);

protected:
    /** While the model was never sized (no Reset or SetMaxBufferSize yet) nothing can run:
        fills the block's outputs with silence and returns true. [audio thread] */
    bool SilenceWhileUnsized (float** output, int num_frames) const noexcept;

    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate = -1.0;
    bool has_external_sample_rate = false;
    double external_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int in_channels = 1;
    int out_channels = 1;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
    std::int64_t work_per_sample = 0;
};

/** Base of models that read a history of their raw input (Linear, ConvNet): one growing
    history per input channel with a write offset, rewound so the last receptive_field
    samples before the current block are always available.

    Per block, on the audio thread: UpdateBuffers (input, n); compute from
    input_buffers[c][input_buffer_offset - receptive_field .. input_buffer_offset + n - 1];
    AdvanceInputBufferStart (n). UpdateBuffers allocates only when a block is longer than
    any before it (the history grows and is cleared) or an output vector must grow. */
class Buffer : public DSP
{
public:
    /** Runs the DSP constructor, then SetReceptiveField (receptive_field, 32 x
        receptive_field). Refuses a receptive field below 0 or above
        limits::kMaxReceptiveField. */
    Buffer (int in_channels, int out_channels, int receptive_field, double expected_sample_rate);
    ~Buffer() override;

    /** Grows the histories when needed, rewinds when the block would not fit, copies the
        block in at input_buffer_offset and sizes the output vectors to num_frames (zeros).
        Does not move input_buffer_offset. A negative num_frames counts as 0. */
    virtual void UpdateBuffers (float** input, int num_frames);

    /** Copies the receptive_field samples before input_buffer_offset to the start of
        every history and moves the offset back to receptive_field. */
    virtual void RewindBuffers();

    /** Sets the receptive field and makes every history history_length zeros, with the
        offset at receptive_field. [loader thread] Throws std::runtime_error for a receptive
        field outside 0 .. limits::kMaxReceptiveField, a negative history_length or
        histories above limits::kMaxBufferHistorySamples. */
    void SetReceptiveField (int receptive_field, int history_length);

    /** Adds num_frames to input_buffer_offset once a block has been computed. */
    void AdvanceInputBufferStart (int num_frames);

    /** Takes over other's input history (the receptive field before its offset) and
        offset; false, copying nothing, when their channel counts, lengths or receptive
        fields differ. Allocates nothing. [audio thread] */
    bool CopyInputHistoryFrom (const Buffer& other);

protected:
    int receptive_field = 0;
    int input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};
} // namespace nam
