#pragma once

// The "Linear" architecture: an FIR filter with an optional constant bias, one set of
// taps for every channel. Short filters run in the direct form; long ones in a
// zero-latency, non-uniform partitioned FFT convolution (Eigen's FFT module) that
// allocates nothing while processing.

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json_fwd.hpp>
#include <unsupported/Eigen/FFT>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace linear
{
enum class LinearImplementation : int
{
    Auto = 0,
    Direct = 1,
    PartitionedFft = 2,
};

/** One row of the dispatch table: receptive fields up to max_receptive_field use
    `implementation` (1 direct, 2 partitioned FFT) under Auto, and the partitioned form
    computes head_size taps directly and doubles its partitions up to max_partition_size. */
struct LinearDispatchEntry
{
    int max_receptive_field;
    int implementation;
    int head_size;
    int max_partition_size;
};

inline constexpr std::array<LinearDispatchEntry, 7> linear_dispatch_table { {
    { 1024, 1, 128, 256 },
    { 2048, 2, 128, 512 },
    { 4096, 2, 128, 1024 },
    { 8192, 2, 128, 2048 },
    { 48000, 2, 64, 4096 },
    { 240000, 2, 64, 8192 },
    { 2147483647, 2, 64, 8192 },
} };

/** The first row whose max_receptive_field is at least receptive_field, or null. */
const LinearDispatchEntry* find_dispatch_entry (int receptive_field);

/** A run of partition_count partitions of partition_size taps from start_tap on. */
struct PartitionGroupLayout
{
    int start_tap;
    int partition_size;
    int partition_count;

    bool operator== (const PartitionGroupLayout&) const = default;
};

/** How the partitioned form splits a filter: head_size taps computed directly, then the
    groups in order of increasing start tap; ring_size is the length of each output ring. */
struct PartitionLayout
{
    int head_size = 0;
    int ring_size = 0;
    std::vector<PartitionGroupLayout> groups;
};

/** The layout of the partitioned form for a receptive field (its dispatch row decides
    the head and the largest partition). Throws std::runtime_error "No Linear FFT dispatch
    entry for receptive field" when no row fits. [any thread] */
PartitionLayout plan_partitions (int receptive_field);

/** "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft", in any
    mix of case. Throws std::runtime_error "Unsupported Linear implementation: VALUE". */
LinearImplementation parse_linear_implementation (const std::string& value);

/** The configuration the registry's "Linear" parser makes. */
class LinearConfig : public ModelConfig
{
public:
    int receptive_field = 1;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reads "receptive_field" and "bias" (required), "in_channels", "out_channels" (default
    1) and "implementation" (default "auto"). [loader thread] */
std::unique_ptr<ModelConfig> create_linear_config (const nlohmann::json& config, double expected_sample_rate);

/** What the model of this configuration holds (the estimator registered as "Linear"):
    the taps, the input histories as they grow for the largest block, the output vectors
    and the partitioned form's state. Throws what create_linear_config throws. [loader thread] */
ModelEstimate estimate_linear_model (const nlohmann::json& config, double expected_sample_rate);

// State of the partitioned form. Every buffer is made when the state is built, so the
// audio thread only ever writes into existing storage.
struct PartitionChannelState
{
    std::vector<float> input_block;                 // 2P: samples collected in 0 .. P - 1, zeros after
    std::vector<std::complex<float>> input_spectra; // partition_count slots of bin_count: spectra of recent blocks
    std::vector<std::complex<float>> accumulator;   // bin_count
    std::vector<float> block_output;                // 2P
    int filled = 0;
    int spectrum_write = 0;
    int spectrum_latest = 0;
    std::uint64_t progress = 0;
    int steps_left = 0;
    std::int64_t block_start = 0;
    bool pending = false;
};

struct PartitionGroup
{
    Eigen::FFT<float> fft; // its own, so each group keeps its own plans and work buffers
    int start_tap = 0;
    int partition_size = 0;
    int fft_size = 0;
    int bin_count = 0;
    int partition_count = 0;
    bool is_first = false;
    std::vector<std::complex<float>> filter_spectra; // partition_count slots of bin_count
    std::vector<PartitionChannelState> channel_states;
};

struct PartitionedFftState
{
    int head_size = 0;
    int ring_size = 0;
    std::uint64_t sample_counter = 0;
    std::vector<PartitionGroup> groups;
    std::vector<std::vector<float>> output_rings; // slot t mod ring_size: partitioned part of output t
};
} // namespace linear

/** The Linear model. Channel c below min(in_channels, out_channels) is filtered from
    input c into output c; further inputs are ignored and further outputs are silent.

    Both forms give the same output (to single-precision rounding) with no latency.
    Build on the loader thread; Reset (or SetMaxBufferSize) there, which rebuilds the
    partitioned state from silence while the input history is kept; Process on the
    audio thread, never at the same time. */
class Linear : public Buffer
{
public:
    /** Throws std::runtime_error "Params vector does not match expected size based on
        architecture parameters" unless weights holds receptive_field taps plus one bias
        value when `bias`, and refuses a receptive field outside 1 .. the engine's limit,
        both before anything is allocated. [loader thread] */
    Linear (int in_channels, int out_channels, int receptive_field, bool bias, std::vector<float> weights,
            double expected_sample_rate, linear::LinearImplementation implementation);
    ~Linear() override;

    /** Any num_frames of 0 or more. Allocates nothing once SetMaxBufferSize has sized the
        model for blocks this long. [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    /** Sizes the input history for blocks of up to max_buffer_size frames and selects the
        form again, which rebuilds the partitioned state (plans included) from silence.
        [loader thread] */
    void SetMaxBufferSize (int max_buffer_size) override;

    /** Copies the input history and, in the partitioned form, every queued block,
        spectrum and pending output. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

    linear::LinearImplementation GetSelectedImplementation() const { return selected_implementation; }

private:
    static int CheckedReceptiveField (int in_channels, int out_channels, int receptive_field, bool bias,
                                      std::size_t weight_count);

    void SelectImplementation();
    void PreparePartitionedFft();
    void ProcessDirect (float** input, float** output, int num_frames);
    void ProcessPartitionedFft (float** input, float** output, int num_frames);
    void StartPartitionBlock (int group, int channel, std::int64_t first_sample);
    void ServicePartitionGroup (int group, int channel);

    Eigen::VectorXf reversed_taps;
    Eigen::VectorXf reversed_head_taps;
    float bias = 0.0f;
    std::vector<float> receptive_field_taps;
    linear::LinearImplementation requested_implementation;
    linear::LinearImplementation selected_implementation = linear::LinearImplementation::Direct;
    std::unique_ptr<linear::PartitionedFftState> fft_state;
};
} // namespace nam
