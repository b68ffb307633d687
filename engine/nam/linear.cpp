#include "nam/linear.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "nam/json_read.h"
#include "nam/limits.h"

namespace nam
{
namespace linear
{
const LinearDispatchEntry* find_dispatch_entry (int receptive_field)
{
    for (const auto& entry : linear_dispatch_table)
        if (entry.max_receptive_field >= receptive_field)
            return &entry;
    return nullptr;
}

PartitionLayout plan_partitions (int receptive_field)
{
    const auto* row = find_dispatch_entry (receptive_field);
    if (row == nullptr)
        throw std::runtime_error ("No Linear FFT dispatch entry for receptive field");

    PartitionLayout layout;
    layout.head_size = std::min (row->head_size, receptive_field);
    int start = layout.head_size;
    int size = layout.head_size;
    int largest = layout.head_size;
    // Partitions double from the head size up to the row's largest; the small ones keep
    // the first taps cheap, the large ones make the tail cheap per sample. The first
    // group takes three partitions, so every later group starts at twice its own size.
    while (start < receptive_field)
    {
        const int needed = (receptive_field - start + size - 1) / size;
        int count = needed;
        if (layout.groups.empty())
            count = std::min (needed, 3);
        else if (size != row->max_partition_size)
            count = std::min (needed, 2);
        layout.groups.push_back ({ start, size, count });
        largest = std::max (largest, size);
        start += count * size;
        if (size < row->max_partition_size)
            size = std::min (2 * size, row->max_partition_size);
    }
    layout.ring_size = 4 * largest;
    return layout;
}

LinearImplementation parse_linear_implementation (const std::string& value)
{
    std::string lower (value);
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFft;
    throw std::runtime_error ("Unsupported Linear implementation: " + short_text (value));
}

std::unique_ptr<DSP> LinearConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, std::move (weights),
                                     expected_sample_rate, implementation);
}

ModelEstimate estimate_linear_model (const nlohmann::json& config, double expected_sample_rate)
{
    const auto parsed = create_linear_config (config, expected_sample_rate);
    const auto& c = static_cast<const LinearConfig&> (*parsed);
    const std::int64_t taps = c.receptive_field;
    const std::int64_t channels = std::min (c.in_channels, c.out_channels);

    ModelEstimate estimate;
    estimate.out_channels = c.out_channels;
    // The taps in file order and reversed, and the head's reversed copy.
    estimate.AddFixed (2 * taps + linear_dispatch_table.front().head_size);
    // Each input history starts at 32 receptive fields and is replaced, for the largest
    // block B, by a power of two of at least 32 B plus one receptive field (under 64 B plus
    // two), the old one freed only once the new one is there.
    estimate.AddFixed (std::int64_t { c.in_channels } * 34 * taps);
    estimate.AddPerFrame (std::int64_t { c.in_channels } * 64 + c.out_channels);

    const auto* row = find_dispatch_entry (c.receptive_field);
    const bool partitioned = c.implementation == LinearImplementation::PartitionedFft
                             || (c.implementation == LinearImplementation::Auto && row != nullptr && row->implementation == 2);
    if (partitioned)
    {
        // Per group: the filter's spectra, the transform's twiddles and work buffer (2P complex
        // values each), and per channel the input block, the spectra of recent blocks,
        // the accumulator and the block's output; then one output ring per channel. Every reset
        // builds a new state before the old one goes: counted twice.
        const auto layout = plan_partitions (c.receptive_field);
        std::int64_t state = channels * layout.ring_size;
        for (const auto& group : layout.groups)
        {
            const std::int64_t p = group.partition_size;
            const std::int64_t spectra = 2 * std::int64_t { group.partition_count } * (p + 1);
            state += spectra + 8 * p + channels * (spectra + 2 * p + 2 * (p + 1) + 2 * p);
        }
        estimate.AddFixed (2 * state);
    }
    return estimate;
}

std::unique_ptr<ModelConfig> create_linear_config (const nlohmann::json& config, double)
{
    auto parsed = std::make_unique<LinearConfig>();
    parsed->receptive_field = read_int (config, "receptive_field", 1, limits::kMaxReceptiveField);
    parsed->bias = config.at ("bias").get<bool>();
    parsed->in_channels = read_int_or (config, "in_channels", 1, 1, limits::kMaxModelChannels);
    parsed->out_channels = read_int_or (config, "out_channels", 1, 1, limits::kMaxModelChannels);
    if (config.contains ("implementation"))
        parsed->implementation = parse_linear_implementation (config.at ("implementation").get<std::string>());
    return parsed;
}
} // namespace linear

//==============================================================================
using linear::LinearImplementation;

int Linear::CheckedReceptiveField (int in_channels_, int out_channels_, int receptive_field_, bool bias_,
                                   std::size_t weight_count)
{
    // Channel counts are the base constructor's to refuse, first and with its own text.
    if (in_channels_ < 1 || out_channels_ < 1 || in_channels_ > limits::kMaxModelChannels
        || out_channels_ > limits::kMaxModelChannels)
        return 0;
    if (receptive_field_ < 1 || receptive_field_ > limits::kMaxReceptiveField)
        throw std::runtime_error ("Linear: receptive_field (" + std::to_string (receptive_field_)
                                  + ") must be between 1 and " + std::to_string (limits::kMaxReceptiveField));
    if (weight_count != static_cast<std::size_t> (receptive_field_) + (bias_ ? 1u : 0u))
        throw std::runtime_error ("Params vector does not match expected size based on architecture parameters");
    return receptive_field_;
}

Linear::Linear (int in_channels_, int out_channels_, int receptive_field_, bool bias_, std::vector<float> weights,
                double expected_sample_rate_, LinearImplementation implementation)
    // The counts are checked before the base class allocates the input history.
    : Buffer (in_channels_, out_channels_, CheckedReceptiveField (in_channels_, out_channels_, receptive_field_, bias_, weights.size()),
              expected_sample_rate_),
      requested_implementation (implementation)
{
    receptive_field_taps.assign (weights.begin(), weights.begin() + receptive_field);
    reversed_taps.resize (receptive_field);
    for (int i = 0; i < receptive_field; ++i)
        reversed_taps (i) = receptive_field_taps[static_cast<std::size_t> (receptive_field - 1 - i)];
    bias = bias_ ? weights[static_cast<std::size_t> (receptive_field)] : 0.0f;
    SelectImplementation();
}

Linear::~Linear() = default;

void Linear::SelectImplementation()
{
    LinearImplementation chosen = requested_implementation;
    if (chosen == LinearImplementation::Auto)
    {
        const auto* row = linear::find_dispatch_entry (receptive_field);
        if (row == nullptr)
            throw std::runtime_error ("No Linear implementation dispatch entry for receptive field");
        chosen = row->implementation == 2 ? LinearImplementation::PartitionedFft : LinearImplementation::Direct;
    }

    // Work per sample of each channel: every tap of the direct form; the partitioned form's
    // directly computed head, a complex product per partition and its share of the
    // transforms of each group.
    const std::int64_t channels = std::min (in_channels, out_channels);
    std::int64_t work = limits::kWorkPerLayer;
    if (chosen == LinearImplementation::PartitionedFft)
    {
        const auto layout = linear::plan_partitions (receptive_field);
        work += layout.head_size;
        for (const auto& group : layout.groups)
            work += 8 * std::int64_t { group.partition_count } + 10 * std::bit_width (2u * static_cast<unsigned> (group.partition_size))
                    + limits::kWorkPerLayer;
    }
    else
        work += receptive_field;
    work_per_sample = channels * work;
    check_model_work (work_per_sample, PrewarmSampleCount());

    if (chosen == LinearImplementation::PartitionedFft)
    {
        PreparePartitionedFft();
        selected_implementation = LinearImplementation::PartitionedFft;
    }
    else
    {
        selected_implementation = LinearImplementation::Direct;
        fft_state.reset();
    }
}

void Linear::PreparePartitionedFft()
{
    using Complex = std::complex<float>;
    const auto layout = linear::plan_partitions (receptive_field);
    const auto channels = static_cast<std::size_t> (std::min (in_channels, out_channels));

    auto state = std::make_unique<linear::PartitionedFftState>();
    state->head_size = layout.head_size;
    state->ring_size = layout.ring_size;
    reversed_head_taps = reversed_taps.tail (layout.head_size);

    state->groups.resize (layout.groups.size());
    std::vector<float> padded;
    for (std::size_t g = 0; g < layout.groups.size(); ++g)
    {
        const auto& plan = layout.groups[g];
        auto& group = state->groups[g];
        const int p = plan.partition_size;
        group.fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
        group.fft.ClearFlag (Eigen::FFT<float>::Unscaled);
        group.start_tap = plan.start_tap;
        group.partition_size = p;
        group.fft_size = 2 * p;
        group.bin_count = p + 1;
        group.partition_count = plan.partition_count;
        group.is_first = g == 0;

        const auto bins = static_cast<std::size_t> (group.bin_count);
        const auto slots = static_cast<std::size_t> (group.partition_count) * bins;
        group.filter_spectra.assign (slots, Complex {});
        padded.assign (static_cast<std::size_t> (group.fft_size), 0.0f);
        for (int k = 0; k < group.partition_count; ++k)
        {
            // A filter of a million taps takes most of a second to transform.
            throw_if_cancelled();
            std::fill (padded.begin(), padded.end(), 0.0f);
            const int first = plan.start_tap + k * p;
            const int last = std::min (first + p, receptive_field); // taps past the filter are zero
            std::copy (receptive_field_taps.begin() + first, receptive_field_taps.begin() + last, padded.begin());
            group.fft.fwd (group.filter_spectra.data() + static_cast<std::size_t> (k) * bins, padded.data(), group.fft_size);
        }

        group.channel_states.resize (channels);
        for (auto& cs : group.channel_states)
        {
            cs.input_block.assign (static_cast<std::size_t> (group.fft_size), 0.0f);
            cs.input_spectra.assign (slots, Complex {});
            cs.accumulator.assign (bins, Complex {});
            cs.block_output.assign (static_cast<std::size_t> (group.fft_size), 0.0f);
            // Later groups start half full, so that their block ends (and transforms) fall
            // between those of the group before rather than on the same samples.
            cs.filled = group.is_first ? 0 : p / 2;
        }

        // Create the transform plans and work buffers now, never in Process.
        std::fill (padded.begin(), padded.end(), 0.0f);
        std::vector<Complex> spectrum (bins);
        group.fft.fwd (spectrum.data(), padded.data(), group.fft_size);
        std::fill (spectrum.begin(), spectrum.end(), Complex {});
        group.fft.inv (padded.data(), spectrum.data(), group.fft_size);
    }

    state->output_rings.assign (channels, std::vector<float> (static_cast<std::size_t> (state->ring_size), 0.0f));
    fft_state = std::move (state);
}

void Linear::SetMaxBufferSize (int max_buffer_size_)
{
    const int n = std::max (max_buffer_size_, 0);

    // Grow the input history now, by the rule UpdateBuffers applies, so that no block of
    // up to n frames makes Process allocate (or clear the history in the middle of a stream).
    const std::int64_t minimum = 32 * std::int64_t { n } + receptive_field;
    std::int64_t length = static_cast<std::int64_t> (input_buffers.front().size());
    if (length < minimum)
    {
        length = 2;
        while (length < minimum)
            length *= 2;
    }
    if (length * in_channels > limits::kMaxBufferHistorySamples)
        throw std::runtime_error ("Linear: input history for blocks of " + std::to_string (n) + " frames exceeds the limit");

    DSP::SetMaxBufferSize (max_buffer_size_);
    for (auto& history : input_buffers)
        if (static_cast<std::int64_t> (history.size()) < length)
            assign_zeros_cancellable (history, static_cast<std::size_t> (length)); // up to 512 MiB
    for (auto& output : output_buffers)
        output.reserve (static_cast<std::size_t> (n));

    SelectImplementation();
}

void Linear::Process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (selected_implementation == LinearImplementation::PartitionedFft)
        ProcessPartitionedFft (input, output, num_frames);
    else
        ProcessDirect (input, output, num_frames);
}

namespace
{
template <typename T>
bool copy_same_size (const std::vector<T>& from, std::vector<T>& to)
{
    if (from.size() != to.size())
        return false;
    std::copy (from.begin(), from.end(), to.begin());
    return true;
}
} // namespace

bool Linear::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const Linear*> (&other);
    if (from == nullptr || from->selected_implementation != selected_implementation
        || (from->fft_state == nullptr) != (fft_state == nullptr) || ! CopyInputHistoryFrom (*from))
        return false;
    if (fft_state == nullptr)
        return true;

    auto& to = *fft_state;
    const auto& source = *from->fft_state;
    if (source.groups.size() != to.groups.size() || source.output_rings.size() != to.output_rings.size()
        || source.ring_size != to.ring_size || source.head_size != to.head_size)
        return false;
    to.sample_counter = source.sample_counter;
    for (std::size_t c = 0; c < to.output_rings.size(); ++c)
        if (! copy_same_size (source.output_rings[c], to.output_rings[c]))
            return false;
    for (std::size_t g = 0; g < to.groups.size(); ++g)
    {
        const auto& group_from = source.groups[g];
        auto& group_to = to.groups[g];
        if (group_from.channel_states.size() != group_to.channel_states.size())
            return false;
        for (std::size_t c = 0; c < group_to.channel_states.size(); ++c)
        {
            const auto& a = group_from.channel_states[c];
            auto& b = group_to.channel_states[c];
            if (! copy_same_size (a.input_block, b.input_block) || ! copy_same_size (a.input_spectra, b.input_spectra)
                || ! copy_same_size (a.accumulator, b.accumulator) || ! copy_same_size (a.block_output, b.block_output))
                return false;
            b.filled = a.filled;
            b.spectrum_write = a.spectrum_write;
            b.spectrum_latest = a.spectrum_latest;
            b.progress = a.progress;
            b.steps_left = a.steps_left;
            b.block_start = a.block_start;
            b.pending = a.pending;
        }
    }
    return true;
}

void Linear::ProcessDirect (float** input, float** output, int num_frames)
{
    UpdateBuffers (input, num_frames);
    const int channels = std::min (in_channels, out_channels);
    for (int c = 0; c < channels; ++c)
    {
        // Window i ends at the current sample i: receptive_field history samples reversed
        // against the taps.
        const float* window = input_buffers[static_cast<std::size_t> (c)].data() + input_buffer_offset - receptive_field + 1;
        for (int i = 0; i < num_frames; ++i)
            output[c][i] = reversed_taps.dot (Eigen::Map<const Eigen::VectorXf> (window + i, receptive_field)) + bias;
    }
    for (int c = channels; c < out_channels; ++c)
        std::fill (output[c], output[c] + num_frames, 0.0f);
    AdvanceInputBufferStart (num_frames);
}

void Linear::ProcessPartitionedFft (float** input, float** output, int num_frames)
{
    UpdateBuffers (input, num_frames);
    auto& state = *fft_state;
    const int channels = std::min (in_channels, out_channels);
    const int head = state.head_size;
    const int group_count = static_cast<int> (state.groups.size());
    const auto ring_size = static_cast<std::uint64_t> (state.ring_size);

    for (int i = 0; i < num_frames; ++i)
    {
        const auto slot = static_cast<std::size_t> (state.sample_counter % ring_size);
        for (int c = 0; c < channels; ++c)
        {
            for (int g = 0; g < group_count; ++g)
                ServicePartitionGroup (g, c);

            float& ring_value = state.output_rings[static_cast<std::size_t> (c)][slot];
            const float tail = ring_value;
            ring_value = 0.0f;

            const float* history = input_buffers[static_cast<std::size_t> (c)].data() + input_buffer_offset + i;
            const float head_sum = reversed_head_taps.dot (Eigen::Map<const Eigen::VectorXf> (history - head + 1, head));
            output[c][i] = head_sum + bias + tail;

            const float sample = *history;
            for (int g = 0; g < group_count; ++g)
            {
                auto& group = state.groups[static_cast<std::size_t> (g)];
                auto& cs = group.channel_states[static_cast<std::size_t> (c)];
                cs.input_block[static_cast<std::size_t> (cs.filled)] = sample;
                if (++cs.filled == group.partition_size)
                {
                    StartPartitionBlock (g, c, static_cast<std::int64_t> (state.sample_counter) - group.partition_size + 1);
                    cs.filled = 0;
                }
            }
        }
        for (int c = channels; c < out_channels; ++c)
            output[c][i] = 0.0f;
        ++state.sample_counter;
    }
    AdvanceInputBufferStart (num_frames);
}

void Linear::StartPartitionBlock (int g, int c, std::int64_t first_sample)
{
    auto& group = fft_state->groups[static_cast<std::size_t> (g)];
    auto& cs = group.channel_states[static_cast<std::size_t> (c)];
    const auto bins = static_cast<std::size_t> (group.bin_count);

    cs.spectrum_latest = cs.spectrum_write;
    group.fft.fwd (cs.input_spectra.data() + static_cast<std::size_t> (cs.spectrum_write) * bins, cs.input_block.data(),
                   group.fft_size);

    std::fill (cs.accumulator.begin(), cs.accumulator.end(), std::complex<float> {});
    cs.progress = 0;
    // A later group spreads its products over the P samples before its earliest output
    // (start_tap = 2P) is due; the first group's output is due at once (start_tap = P).
    cs.steps_left = group.is_first ? 1 : group.partition_size;
    cs.spectrum_write = (cs.spectrum_write + 1) % group.partition_count;
    cs.block_start = first_sample;
    cs.pending = true;
    std::fill (cs.input_block.begin(), cs.input_block.begin() + group.partition_size, 0.0f);

    if (group.is_first)
        ServicePartitionGroup (g, c);
}

void Linear::ServicePartitionGroup (int g, int c)
{
    auto& group = fft_state->groups[static_cast<std::size_t> (g)];
    auto& cs = group.channel_states[static_cast<std::size_t> (c)];
    if (! cs.pending)
        return;

    const auto bins = static_cast<std::uint64_t> (group.bin_count);
    const auto count = static_cast<std::uint64_t> (group.partition_count);
    const std::uint64_t total = count * bins;
    const auto steps = static_cast<std::uint64_t> (cs.steps_left);
    const std::uint64_t target = std::min (cs.progress + (total - cs.progress + steps - 1) / steps, total);

    // Runs of bins within one partition at a time; the product is written out because
    // std::complex multiplication without -ffast-math goes through a slow library call
    // that handles infinities.
    auto* acc = reinterpret_cast<float*> (cs.accumulator.data());
    while (cs.progress < target)
    {
        const std::uint64_t k = cs.progress / bins;
        const std::uint64_t b = cs.progress % bins;
        const std::uint64_t end = std::min (bins, b + (target - cs.progress));
        auto s = static_cast<std::int64_t> (cs.spectrum_latest) - static_cast<std::int64_t> (k);
        if (s < 0)
            s += static_cast<std::int64_t> (count);
        const auto* x = reinterpret_cast<const float*> (cs.input_spectra.data() + static_cast<std::uint64_t> (s) * bins);
        const auto* h = reinterpret_cast<const float*> (group.filter_spectra.data() + k * bins);
        for (std::uint64_t j = 2 * b; j < 2 * end; j += 2)
        {
            acc[j] += x[j] * h[j] - x[j + 1] * h[j + 1];
            acc[j + 1] += x[j] * h[j + 1] + x[j + 1] * h[j];
        }
        cs.progress += end - b;
    }
    --cs.steps_left;

    if (cs.progress == total)
    {
        group.fft.inv (cs.block_output.data(), cs.accumulator.data(), group.fft_size);
        auto& ring = fft_state->output_rings[static_cast<std::size_t> (c)];
        const auto ring_size = static_cast<std::int64_t> (ring.size());
        // start_tap + block_start is never negative: a half-full first block starts P/2
        // before sample 0 and every group starts at tap P or later.
        std::int64_t position = (group.start_tap + cs.block_start) % ring_size;
        const int length = group.fft_size - 1; // the last sample of a 2P transform is always zero
        for (int i = 0; i < length;)
        {
            const int run = static_cast<int> (std::min<std::int64_t> (length - i, ring_size - position));
            for (int j = 0; j < run; ++j)
                ring[static_cast<std::size_t> (position + j)] += cs.block_output[static_cast<std::size_t> (i + j)];
            i += run;
            position = (position + run) % ring_size;
        }
        cs.pending = false;
    }
}
} // namespace nam
