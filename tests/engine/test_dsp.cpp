// nam::DSP, nam::Buffer, default_prewarm_on_reset and PrewarmDefaultScope.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/dsp.h"
#include "nam/limits.h"

namespace
{
// A model that counts what the base algorithms ask of it.
class CountingModel : public nam::DSP
{
public:
    // The expected sample rate is fixed at 48000. prewarm_count is what PrewarmSampleCount
    // reports, so each test picks how many samples the base Prewarm must run.
    CountingModel (int in, int out, int prewarm_count_) : nam::DSP (in, out, 48000.0), prewarm_count (prewarm_count_) {}

    // Counts the call and then hands over to the base Prewarm, whose block loop the tests observe
    // through Process.
    void Prewarm() override
    {
        ++prewarm_calls;
        nam::DSP::Prewarm();
    }

    // Records each block length and folds every input sample into all_input_silent, so a test can
    // check both the blocking and that prewarm feeds zeros. The output is left as it is.
    void Process (float** input, float** output, int num_frames) override
    {
        ++process_calls;
        frame_sizes.push_back (num_frames);
        // in_channels comes from the base class. Once one nonzero sample has been seen, the flag
        // stays false for the life of the model.
        for (int c = 0; c < in_channels; ++c)
            for (int i = 0; i < num_frames; ++i)
                all_input_silent = all_input_silent && input[c][i] == 0.0f;
        (void) output;
    }

    // Counted so a test can tell whether Prewarm picked a block size by itself; the base call
    // still stores the size.
    void SetMaxBufferSize (int n) override
    {
        ++set_max_calls;
        nam::DSP::SetMaxBufferSize (n);
    }

    int PrewarmSampleCount() const override { return prewarm_count; }

    int prewarm_count;
    int prewarm_calls = 0;
    int process_calls = 0;
    int set_max_calls = 0;
    bool all_input_silent = true;
    std::vector<int> frame_sizes;
};

// Like CountingModel but with a Process that does nothing, for very long prewarms.
class CheapModel : public nam::DSP
{
public:
    // An expected rate of -1 and a Process that only counts keep a prewarm of INT_MAX samples
    // affordable: 2048 calls with no work in them.
    explicit CheapModel (int prewarm_count_) : nam::DSP (1, 1, -1.0), prewarm_count (prewarm_count_) {}
    void Process (float**, float**, int) override { ++process_calls; }
    int PrewarmSampleCount() const override { return prewarm_count; }
    int prewarm_count;
    // long long so the count itself cannot be what overflows.
    long long process_calls = 0;
};

//==============================================================================
TEST (Dsp, ConstructorChecksChannelCounts)
{
    // One constructor call per row. error holds the exact message the runtime_error must carry.
    struct Row
    {
        int in, out;
        const char* error; // nullptr: valid
    };
    // Built from kMaxModelChannels so the expected message follows the limit.
    const std::string cap = "Channel counts must be at most " + std::to_string (nam::limits::kMaxModelChannels);
    // The output count is checked as strictly as the input count. The positivity check gives its
    // own message for zero, negative and INT_MIN counts, separate from the cap message for one
    // past the limit and INT_MAX.
    const Row rows[] = {
        { 1, 0, "Channel counts must be positive" },
        { 0, 1, "Channel counts must be positive" },
        { -1, 2, "Channel counts must be positive" },
        { 1, INT_MIN, "Channel counts must be positive" },
        { nam::limits::kMaxModelChannels + 1, 1, cap.c_str() },
        { 1, INT_MAX, cap.c_str() },
        { 1, 1, nullptr },
        { nam::limits::kMaxModelChannels, nam::limits::kMaxModelChannels, nullptr },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.in) + " x " + std::to_string (row.out));
        if (row.error == nullptr)
        {
            nam::DSP dsp (row.in, row.out, 48000.0);
            EXPECT_EQ (dsp.NumInputChannels(), row.in);
            EXPECT_EQ (dsp.NumOutputChannels(), row.out);
        }
        else
        {
            try
            {
                // Built inside try so its message can be compared exactly. Reaching the next line
                // means the constructor accepted a bad count.
                nam::DSP dsp (row.in, row.out, 48000.0);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ (e.what(), row.error);
            }
        }
    }
}

// A model built with -1 keeps that value as its expected rate. No external rate exists until
// Reset, the maximum buffer size starts at 0, and unset levels read as 0.
TEST (Dsp, NewModelState)
{
    nam::DSP dsp (1, 1, -1.0);
    EXPECT_EQ (dsp.GetExpectedSampleRate(), -1.0);
    EXPECT_FALSE (dsp.HasExternalSampleRate());
    EXPECT_EQ (dsp.GetExternalSampleRate(), -1.0);
    EXPECT_EQ (dsp.GetMaxBufferSize(), 0);
    // This is true because default_prewarm_on_reset is still true on this thread; the
    // PrewarmDefault tests change it.
    EXPECT_TRUE (dsp.GetPrewarmOnReset());
    EXPECT_FALSE (dsp.HasLoudness());
    EXPECT_FALSE (dsp.HasInputLevel());
    EXPECT_FALSE (dsp.HasOutputLevel());
    EXPECT_EQ (dsp.GetInputLevel(), 0.0);
    EXPECT_EQ (dsp.GetOutputLevel(), 0.0);
    EXPECT_EQ (dsp.PrewarmSampleCount(), 0);
}

TEST (Dsp, LoudnessAndLevels)
{
    nam::DSP dsp (1, 1, 48000.0);
    // GetLoudness throws before SetLoudness rather than returning a default.
    try
    {
        (void) dsp.GetLoudness();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
    }
    dsp.SetLoudness (-18.25);
    EXPECT_TRUE (dsp.HasLoudness());
    EXPECT_EQ (dsp.GetLoudness(), -18.25);

    dsp.SetInputLevel (12.3456789);
    EXPECT_TRUE (dsp.HasInputLevel());
    // 12.3456789 rounds to the nearest float, which reads back as 12.34567928314209 when widened
    // to double, and EXPECT_EQ compares that exactly.
    EXPECT_EQ (dsp.GetInputLevel(), 12.34567928314209); // stored as a float
    dsp.SetOutputLevel (-3.5);
    EXPECT_TRUE (dsp.HasOutputLevel());
    EXPECT_EQ (dsp.GetOutputLevel(), -3.5);
}

//==============================================================================
TEST (PrewarmDefault, ScopeSetsAndRestores)
{
    // Each thread starts with the default true, and a DSP reads it when it is constructed.
    EXPECT_TRUE (nam::default_prewarm_on_reset);
    EXPECT_TRUE (nam::DSP (1, 1, -1.0).GetPrewarmOnReset());
    {
        // The scope saves the old default in previous_default and sets its own. Models built while
        // it lives take false.
        const nam::PrewarmDefaultScope scope (false);
        EXPECT_TRUE (scope.previous_default);
        EXPECT_FALSE (nam::default_prewarm_on_reset);
        EXPECT_FALSE (nam::DSP (1, 1, -1.0).GetPrewarmOnReset());
        {
            // Nested scopes stack. On leaving, inner puts back false, the value it found, not the
            // original true.
            const nam::PrewarmDefaultScope inner (true);
            EXPECT_FALSE (inner.previous_default);
            EXPECT_TRUE (nam::DSP (1, 1, -1.0).GetPrewarmOnReset());
        }
        EXPECT_FALSE (nam::default_prewarm_on_reset);
    }
    EXPECT_TRUE (nam::default_prewarm_on_reset);
}

// When the second constructor throws, unwinding destroys the scope, which must still put the
// default back to true. The model built before the throw had already taken false.
TEST (PrewarmDefault, RestoredAfterThrowingBuild)
{
    try
    {
        const nam::PrewarmDefaultScope scope (false);
        nam::DSP built (1, 1, -1.0);
        EXPECT_FALSE (built.GetPrewarmOnReset());
        nam::DSP refused (1, 0, -1.0); // throws
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_TRUE (nam::default_prewarm_on_reset);
    EXPECT_TRUE (nam::DSP (1, 1, -1.0).GetPrewarmOnReset());
}

// Each thread has its own default. The scope here leaves the other thread's default and models at
// true, while this thread's models still get false.
TEST (PrewarmDefault, IsPerThread)
{
    const nam::PrewarmDefaultScope scope (false);
    bool other_thread_default = false;
    bool other_thread_model = false;
    // The lambda writes through references and join comes before the checks, so the reads see the
    // finished values.
    std::thread other ([&] {
        other_thread_default = nam::default_prewarm_on_reset;
        other_thread_model = nam::DSP (1, 1, -1.0).GetPrewarmOnReset();
    });
    other.join();
    EXPECT_TRUE (other_thread_default);
    EXPECT_TRUE (other_thread_model);
    EXPECT_FALSE (nam::DSP (1, 1, -1.0).GetPrewarmOnReset());
}

//==============================================================================
TEST (Dsp, PrewarmBlockArithmetic)
{
    // Each row gives a prewarm count and the buffer size set beforehand, with 0 meaning none. It
    // then gives the Process call count, their single block length and the maximum buffer size
    // afterwards. Prewarm runs whole blocks: 1000 at 512 is ceil(1000 / 512) = 2 calls of 512, and
    // 1 sample still costs one block. With no size set, Prewarm sets 4096 itself, even for a count
    // of 0. A negative size is kept, but blocks run one frame each.
    struct Row
    {
        const char* name;
        int count, max_buffer_size;
        int expected_calls, expected_block, expected_max_buffer_size;
    };
    const Row rows[] = {
        { "1000 at 512 run as two calls", 1000, 512, 2, 512, 512 },
        { "512 at 512 run as one call", 512, 512, 1, 512, 512 },
        { "513 at 512 run as two calls", 513, 512, 2, 512, 512 },
        { "1 at 512 runs one full block", 1, 512, 1, 512, 512 },
        { "0 with no block size sets 4096 and runs none", 0, 0, 0, 0, 4096 },
        { "1000 with no block size runs one block of 4096", 1000, 0, 1, 4096, 4096 },
        { "negative count runs none", -5, 512, 0, 0, 512 },
        { "block size 1", 3, 1, 3, 1, 1 },
        { "negative block size runs blocks of 1", 2, -7, 2, 1, -7 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        CountingModel model (2, 3, row.count);
        // Rows with 0 leave the size unset, so the 4096 default inside Prewarm is exercised.
        if (row.max_buffer_size != 0)
            model.SetMaxBufferSize (row.max_buffer_size);
        // Cleared so that only SetMaxBufferSize calls made by Prewarm are counted: exactly one
        // when no size was set, none otherwise.
        model.set_max_calls = 0;
        model.Prewarm();
        EXPECT_EQ (model.process_calls, row.expected_calls);
        for (int size : model.frame_sizes)
            EXPECT_EQ (size, row.expected_block);
        EXPECT_EQ (model.GetMaxBufferSize(), row.expected_max_buffer_size);
        EXPECT_EQ (model.set_max_calls, row.max_buffer_size == 0 ? 1 : 0);
        // Prewarm feeds silence on every input channel, here two.
        EXPECT_TRUE (model.all_input_silent);
    }
}

TEST (Dsp, PrewarmLoopCannotOverflow)
{
    // INT_MAX samples in blocks of 2^20: the last "done += block" passes the int range.
    CheapModel model (INT_MAX);
    // With 2^20 per block, INT_MAX = 2^31 - 1 samples need ceil((2^31 - 1) / 2^20) = 2048 blocks.
    // The running total after the last block would be 2048 x 2^20 = 2^31.
    model.SetMaxBufferSize (1 << 20);
    model.Prewarm();
    // Exactly 2048 shows the loop stops after the last block instead of wrapping and running on.
    EXPECT_EQ (model.process_calls, 2048);
}

// check_prewarm_sample_count accepts anything up to kMaxPrewarmSamples, negatives included, and
// throws above it. The message below shows the limit is 2097152.
TEST (Dsp, PrewarmSampleCountCap)
{
    EXPECT_NO_THROW (nam::check_prewarm_sample_count (0));
    EXPECT_NO_THROW (nam::check_prewarm_sample_count (-1));
    EXPECT_NO_THROW (nam::check_prewarm_sample_count (nam::limits::kMaxPrewarmSamples));
    try
    {
        nam::check_prewarm_sample_count (nam::limits::kMaxPrewarmSamples + 1);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Model prewarm of 2097153 samples exceeds the limit of 2097152");
    }
    // INT_MAX x 16 is built as a 64-bit value so it cannot wrap before the call, and it must be
    // refused.
    EXPECT_THROW (nam::check_prewarm_sample_count (std::int64_t { INT_MAX } * 16), std::runtime_error);
}

// Reset stores the external sample rate and the maximum buffer size in both cases, but calls
// Prewarm only when the prewarm-on-reset flag is set.
TEST (Dsp, ResetRecordsAndPrewarmsOnlyWithTheFlag)
{
    CountingModel quiet (1, 1, 1000);
    quiet.SetPrewarmOnReset (false);
    quiet.Reset (44100.0, 256);
    EXPECT_EQ (quiet.prewarm_calls, 0);
    EXPECT_EQ (quiet.process_calls, 0);
    EXPECT_TRUE (quiet.HasExternalSampleRate());
    EXPECT_EQ (quiet.GetExternalSampleRate(), 44100.0);
    EXPECT_EQ (quiet.GetMaxBufferSize(), 256);

    CountingModel warm (1, 1, 1000);
    // The 256 given to Reset is in place before the prewarm runs. So the blocks are 256 rather
    // than the 4096 Prewarm picks when no size is set; at 4096 there would be one call, not four.
    warm.Reset (48000.0, 256);
    EXPECT_EQ (warm.prewarm_calls, 1);
    EXPECT_EQ (warm.process_calls, 4); // 1000 samples in blocks of 256
    EXPECT_EQ (warm.GetMaxBufferSize(), 256);
}

// The base Process copies input channel c to output channel c for every channel both sides have.
// It zeroes outputs with no matching input, ignores extra inputs, and must not allocate.
TEST (Dsp, BaseProcessCopiesAndZeroes)
{
    struct Row
    {
        int in, out;
    };
    const Row rows[] = { { 2, 3 }, { 3, 2 }, { 1, 1 }, { 1, 4 } };
    constexpr int frames = 5;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.in) + " in, " + std::to_string (row.out) + " out");
        // Outputs start at 9, so any sample Process never writes still shows.
        std::vector<std::vector<float>> in (static_cast<std::size_t> (row.in)), out (static_cast<std::size_t> (row.out), std::vector<float> (frames, 9.0f));
        std::vector<float*> in_ptrs, out_ptrs;
        for (int c = 0; c < row.in; ++c)
        {
            for (int i = 0; i < frames; ++i)
                in[static_cast<std::size_t> (c)].push_back (static_cast<float> (c * 10 + i + 1));
            in_ptrs.push_back (in[static_cast<std::size_t> (c)].data());
        }
        for (auto& channel : out)
            out_ptrs.push_back (channel.data());

        nam::DSP dsp (row.in, row.out, 48000.0);
        {
            // Allocations are measured only around the Process call, not around the vector setup
            // above.
            vantor::test::AllocationCounter allocations;
            dsp.Process (in_ptrs.data(), out_ptrs.data(), frames);
            EXPECT_EQ (allocations.count(), 0u);
        }
        for (int c = 0; c < row.out; ++c)
            for (int i = 0; i < frames; ++i)
                EXPECT_EQ (out[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)], c < row.in ? static_cast<float> (c * 10 + i + 1) : 0.0f);

        // 0 or fewer frames touch nothing.
        for (auto& channel : out)
            std::fill (channel.begin(), channel.end(), 9.0f);
        // Counts of 0 and -3 frames must leave every output at 9.
        dsp.Process (in_ptrs.data(), out_ptrs.data(), 0);
        dsp.Process (in_ptrs.data(), out_ptrs.data(), -3);
        for (const auto& channel : out)
            for (float v : channel)
                EXPECT_EQ (v, 9.0f);
    }
}

//==============================================================================
// Exposes nam::Buffer's state; Process runs the per-block protocol and echoes the
// sample one receptive field back, so a test can see the history.
class TestBuffer : public nam::Buffer
{
public:
    // Channel counts and the receptive field go to nam::Buffer unchanged, so its range checks
    // apply to them.
    TestBuffer (int in, int out, int rf) : nam::Buffer (in, out, rf, 48000.0) {}

    // Follows the order the base expects. UpdateBuffers stores the block after the history at
    // input_buffer_offset, the block is read, then AdvanceInputBufferStart moves past it. Frame i
    // reads index offset - receptive_field + i, the sample receptive_field frames earlier. With
    // receptive field 3, the first output of a fresh buffer is a zero from the initial history.
    void Process (float** input, float** output, int num_frames) override
    {
        UpdateBuffers (input, num_frames);
        for (int i = 0; i < num_frames; ++i)
            output[0][i] = input_buffers[0][static_cast<std::size_t> (input_buffer_offset - receptive_field + i)];
        AdvanceInputBufferStart (num_frames);
    }

    // Counts each rewind, then lets the base move the history, so tests see exactly when the
    // buffer ran out of room.
    void RewindBuffers() override
    {
        ++rewinds;
        nam::Buffer::RewindBuffers();
    }

    // rewinds counts calls of RewindBuffers. The using declarations below make the base's
    // protected state readable to the tests.
    int rewinds = 0;
    using nam::Buffer::input_buffer_offset;
    using nam::Buffer::input_buffers;
    using nam::Buffer::output_buffers;
    using nam::Buffer::receptive_field;
};

// A receptive field of 3 starts with 32 x 3 = 96 samples per input channel and the offset at 3,
// leaving three frames of silent history before the first block.
TEST (Buffer, StartsAt32ReceptiveFieldsAndGrowsToAPowerOfTwo)
{
    TestBuffer buffer (2, 1, 3);
    ASSERT_EQ (buffer.input_buffers.size(), 2u);
    EXPECT_EQ (buffer.input_buffers[0].size(), 96u);
    EXPECT_EQ (buffer.input_buffers[1].size(), 96u);
    EXPECT_EQ (buffer.input_buffer_offset, 3);
    EXPECT_EQ (buffer.output_buffers.size(), 1u);

    std::vector<float> a { 1, 2, 3, 4 }, b { 5, 6, 7, 8 };
    float* in[] = { a.data(), b.data() };
    buffer.UpdateBuffers (in, 4); // needs 32 x 4 + 3 = 131 samples
    // The 131 needed samples round up to the next power of two, 256. Growth keeps the offset at 3
    // and the block at indices 3 to 6, with zeros everywhere else.
    for (const auto& history : buffer.input_buffers)
        EXPECT_EQ (history.size(), 256u);
    EXPECT_EQ (buffer.input_buffer_offset, 3);
    for (std::size_t i = 0; i < 256; ++i)
    {
        const float expected_a = (i >= 3 && i < 7) ? a[i - 3] : 0.0f;
        const float expected_b = (i >= 3 && i < 7) ? b[i - 3] : 0.0f;
        EXPECT_EQ (buffer.input_buffers[0][i], expected_a);
        EXPECT_EQ (buffer.input_buffers[1][i], expected_b);
    }
    // UpdateBuffers also sizes each output buffer to the block length, filled with zeros.
    EXPECT_EQ (buffer.output_buffers[0], std::vector<float> (4, 0.0f));
    // Advancing by the block length moves the offset from 3 to 7.
    buffer.AdvanceInputBufferStart (4);
    EXPECT_EQ (buffer.input_buffer_offset, 7);
}

// The initial 32 x 8192 = 262144 samples already exceed the 32 x 512 + 8192 = 24576 that a
// 512-frame block needs. So the history never grows; it only rewinds once a block no longer fits
// before the end.
TEST (Buffer, LargeReceptiveFieldNeedsNoGrowthAndRewindsWhenFull)
{
    TestBuffer buffer (1, 1, 8192);
    ASSERT_EQ (buffer.input_buffers[0].size(), 262144u);
    std::vector<float> block (512, 0.25f), out (512);
    float* in[] = { block.data() };
    float* o[] = { out.data() };
    int blocks = 0;
    while (buffer.rewinds == 0)
    {
        const int offset_before = buffer.input_buffer_offset;
        buffer.Process (in, o, 512);
        ++blocks;
        EXPECT_EQ (buffer.input_buffers[0].size(), 262144u);
        if (buffer.rewinds == 1)
        {
            // The rewinding block is the first one for which offset + 512 passes the end.
            EXPECT_GT (offset_before + 512, 262144);
        }
        else
        {
            EXPECT_LE (offset_before + 512, 262144);
        }
    }
    // Starting from offset 8192, (262144 - 8192) / 512 = 496 blocks fill the history exactly to
    // its end, so the 497th block rewinds.
    EXPECT_EQ (blocks, (262144 - 8192) / 512 + 1);
    // The rewind put the offset back at the receptive field, and that block then advanced it by
    // 512.
    EXPECT_EQ (buffer.input_buffer_offset, 8192 + 512);
}

// Random block sizes are checked against a model that keeps every sample fed. After each
// UpdateBuffers, the test checks that the receptive field before the block and the block itself
// sit where Process would read them, through growths and rewinds.
TEST (Buffer, MatchesANaiveHistoryThroughGrowthAndRewinds)
{
    struct Row
    {
        int receptive_field;
        int max_block;
    };
    const Row rows[] = { { 1, 7 }, { 3, 64 }, { 17, 300 }, { 0, 9 }, { 20, 1 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("receptive field " + std::to_string (row.receptive_field));
        TestBuffer buffer (2, 2, row.receptive_field);
        std::mt19937 random (1234u + static_cast<unsigned> (row.receptive_field));
        std::uniform_int_distribution<int> block_size (0, row.max_block);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        // Naive model: every past sample per channel, cleared when the history grows
        // (a block larger than any before it starts from silence).
        std::vector<std::vector<float>> past (2);
        // Tracks the capacity the buffer should have, starting at 32 x receptive field and growing
        // by the same rule as the buffer.
        std::int64_t capacity = 32 * std::int64_t { row.receptive_field };
        int rewinds_seen = 0;
        for (int step = 0; step < 2000; ++step)
        {
            // 3 x max_block exceeds every earlier block, but it grows the history only when 32 x n
            // + receptive field passes the capacity. Row { 20, 1 } needs 32 x 3 + 20 = 116 of 640
            // and never grows.
            const int n = step == 1000 ? row.max_block * 3 : block_size (random); // one growth midway
            std::vector<std::vector<float>> block (2, std::vector<float> (static_cast<std::size_t> (n)));
            for (auto& channel : block)
                for (auto& v : channel)
                    v = sample (random);
            float* in[] = { block[0].data(), block[1].data() };

            const std::int64_t needed = 32 * std::int64_t { n } + row.receptive_field;
            if (capacity < needed)
            {
                // Finds the smallest power of two, counting up from 2, that is at least needed.
                // For receptive field 17 and n = 300, needed is 9617 and capacity becomes 16384.
                std::int64_t grown = 2;
                while (grown < needed)
                    grown *= 2;
                capacity = grown;
                past[0].clear();
                past[1].clear();
            }

            buffer.UpdateBuffers (in, n);
            ASSERT_EQ (static_cast<std::int64_t> (buffer.input_buffers[0].size()), capacity);
            ASSERT_EQ (buffer.input_buffers[1].size(), buffer.input_buffers[0].size());
            for (std::size_t c = 0; c < 2; ++c)
            {
                // The receptive field before the block, then the block.
                for (int k = 0; k < row.receptive_field; ++k)
                {
                    const std::int64_t back = row.receptive_field - k; // samples before the block
                    // Frames older than everything fed since the last growth are expected to be
                    // silence.
                    const float expected = back <= static_cast<std::int64_t> (past[c].size()) ? past[c][past[c].size() - static_cast<std::size_t> (back)] : 0.0f;
                    ASSERT_EQ (buffer.input_buffers[c][static_cast<std::size_t> (buffer.input_buffer_offset - row.receptive_field + k)], expected)
                        << "step " << step << " channel " << c << " k " << k;
                }
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (buffer.input_buffers[c][static_cast<std::size_t> (buffer.input_buffer_offset + i)], block[c][static_cast<std::size_t> (i)]);
                ASSERT_EQ (buffer.output_buffers[c].size(), static_cast<std::size_t> (n));
            }
            buffer.AdvanceInputBufferStart (n);
            for (std::size_t c = 0; c < 2; ++c)
                past[c].insert (past[c].end(), block[c].begin(), block[c].end());
            // rewinds is cumulative, so its last value tells whether any rewind happened over the
            // 2000 steps.
            rewinds_seen = buffer.rewinds;
        }
        EXPECT_GT (rewinds_seen, 0);
    }
}

// Out-of-range receptive fields, and a total history size that is too large, are refused at
// construction with runtime_error.
TEST (Buffer, RefusesAbsurdSizes)
{
    EXPECT_THROW (TestBuffer (1, 1, -1), std::runtime_error);
    EXPECT_THROW (TestBuffer (1, 1, nam::limits::kMaxReceptiveField + 1), std::runtime_error);
    EXPECT_THROW (TestBuffer (1, 1, INT_MAX), std::runtime_error);
    // 64 channels of 32 x 2^20 samples would be 8 GiB.
    EXPECT_THROW (TestBuffer (nam::limits::kMaxModelChannels, 1, nam::limits::kMaxReceptiveField), std::runtime_error);
    // Built once more by hand to compare the exact message.
    try
    {
        TestBuffer buffer (1, 1, -1);
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Buffer: receptive field out of range");
    }
    TestBuffer buffer (1, 1, 4);
    // SetReceptiveField refuses a negative second argument and accepts 8 on a buffer built with 4.
    EXPECT_THROW (buffer.SetReceptiveField (4, -1), std::runtime_error);
    EXPECT_NO_THROW (buffer.SetReceptiveField (4, 8));
}

TEST (Buffer, NoAllocationOnceGrown)
{
    // The first 512-frame call needs 32 x 512 + 37 = 16421 samples and grows the history to 32768.
    // After that, no block up to 512 frames may allocate.
    TestBuffer buffer (2, 1, 37);
    constexpr int max_block = 512;
    std::vector<std::vector<float>> block (2, std::vector<float> (max_block, 0.5f));
    std::vector<float> out (max_block);
    float* in[] = { block[0].data(), block[1].data() };
    float* o[] = { out.data() };
    buffer.Process (in, o, max_block); // grows once, as a prewarm at the largest block would

    // The sizes mix the largest block, 1, 0 and odd lengths, so the offset reaches uneven places
    // before each rewind.
    const int sizes[] = { 512, 1, 0, 511, 64, 333, 512, 7 };
    vantor::test::AllocationCounter allocations;
    for (int round = 0; round < 200; ++round)
        for (int n : sizes)
            buffer.Process (in, o, n);
    EXPECT_EQ (allocations.count(), 0u);
    // Shows the 200 x 8 = 1600 calls did rewind, so the zero allocation count covers the rewind
    // path too.
    EXPECT_GT (buffer.rewinds, 0);
}

// A negative length leaves the offset at 2, sizes the output buffer to 0 and grows nothing: the
// history keeps its initial 32 x 2 = 64 samples.
TEST (Buffer, NegativeBlockCountsAsEmpty)
{
    TestBuffer buffer (1, 1, 2);
    std::vector<float> block (4, 1.0f);
    float* in[] = { block.data() };
    buffer.UpdateBuffers (in, -5);
    EXPECT_EQ (buffer.input_buffer_offset, 2);
    EXPECT_EQ (buffer.output_buffers[0].size(), 0u);
    EXPECT_EQ (buffer.input_buffers[0].size(), 64u);
}
} // namespace
