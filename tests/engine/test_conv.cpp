/*
 * Checks the Conv1x1 and Conv1D layers against NaiveConv, a plain double-precision loop that reads
 * the same flat weight list in the order the layers consume it. Shape describes one layer and
 * counts its weights. RandomValues and RandomMatrix make inputs that repeat for a given seed.
 * RunInBlocks feeds a signal through a layer in blocks of varying size, and ExpectClose compares
 * the result with a relative tolerance. Every test sets weights first, then calls
 * SetMaxBufferSize, then Process, and only then reads GetOutput. The history and prewarm tests
 * rely on SetMaxBufferSize clearing the past.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "alloc_counter.h"
#include "nam/conv1d.h"
#include "nam/conv1x1.h"

namespace
{
struct Shape
{
    // Only used to label failure messages.
    const char* name;
    // groups must divide both in and out; TapWeight's index arithmetic relies on it.
    int in, out, kernel, dilation, groups;
    bool bias;

    // One channel per group with equal input and output counts, which is the form whose weights
    // are stored one kernel per channel.
    bool Depthwise() const { return in == groups && in == out; }
    // Both branches agree when depthwise, since out * in * kernel / groups reduces to in * kernel
    // when in == out == groups. For example, 16 in, 16 groups and kernel 1 give 16 tap weights,
    // and 4 to 6 in 2 groups give 6 * 4 / 2 = 12.
    int TapWeights() const { return Depthwise() ? in * kernel : out * in * kernel / groups; }
    // Bias values come after all taps, one per output. NaiveConv reads them at TapWeights() + o.
    int WeightCount() const { return TapWeights() + (bias ? out : 0); }
};

// Uniform in [-1, 1). The same count and seed always give the same list, so two layers built from
// one seed share their weights exactly.
std::vector<float> RandomValues (int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> values (static_cast<size_t> (count));
    for (auto& v : values)
        v = dist (rng);
    return values;
}

// Eigen's default column-major layout puts the first rows values in column 0.
Eigen::MatrixXf RandomMatrix (int rows, int cols, unsigned seed)
{
    const auto values = RandomValues (rows * cols, seed);
    // Converting the Map to the returned MatrixXf copies the data before the local vector is
    // destroyed.
    return Eigen::Map<const Eigen::MatrixXf> (values.data(), rows, cols);
}

// Where the flat weight list keeps W_k(o, i): groups, then output row, then input
// column, then tap fastest. A depthwise layer is the case of one channel per group.
double TapWeight (const Shape& s, const std::vector<float>& w, int k, int o, int i)
{
    // Worked case for 4 inputs, 6 outputs and 2 groups: out_per_group 3, in_per_group 2, and
    // output 4 falls in group 1.
    const int out_per_group = s.out / s.groups;
    const int in_per_group = s.in / s.groups;
    const int g = o / out_per_group;
    // An input outside the output's group has no weight at all and contributes zero, so NaiveConv
    // can loop over every input.
    if (i / in_per_group != g)
        return 0.0;
    // g * out_per_group + o % out_per_group equals o, so this is (o * in_per_group + i %
    // in_per_group) * kernel + k. For o 4, i 3, kernel 1 it gives (4 * 2 + 1) * 1 = 9, the weight
    // 10 in the grouped Conv1x1 test.
    const int index = ((g * out_per_group + o % out_per_group) * in_per_group + i % in_per_group) * s.kernel + k;
    return w[static_cast<size_t> (index)];
}

// The whole signal at once, in double, with silence before frame 0.
Eigen::MatrixXd NaiveConv (const Shape& s, const std::vector<float>& w, const Eigen::MatrixXf& x)
{
    // One double accumulator per output and frame avoids the single-precision rounding the layers
    // themselves have.
    Eigen::MatrixXd y = Eigen::MatrixXd::Zero (s.out, x.cols());
    for (Eigen::Index t = 0; t < x.cols(); ++t)
        for (int o = 0; o < s.out; ++o)
        {
            double sum = s.bias ? w[static_cast<size_t> (s.TapWeights() + o)] : 0.0;
            for (int k = 0; k < s.kernel; ++k)
            {
                // Tap k looks back kernel - 1 - k dilation steps, so the last tap reads the
                // current frame. With kernel 3 and dilation 4, taps 0, 1 and 2 read t - 8, t - 4
                // and t.
                const Eigen::Index source = t - static_cast<Eigen::Index> (s.kernel - 1 - k) * s.dilation;
                // A frame before 0 counts as silence, which is the history a layer has just after
                // SetMaxBufferSize.
                if (source < 0)
                    continue;
                for (int i = 0; i < s.in; ++i)
                    sum += TapWeight (s, w, k, o, i) * x (i, source);
            }
            y (o, t) = sum;
        }
    return y;
}

// ASSERT_* inside a void helper returns from the helper only, so the first bad value ends the
// comparison but not the calling test.
void ExpectClose (const Eigen::MatrixXf& actual, const Eigen::MatrixXd& expected, const std::string& what)
{
    ASSERT_EQ (actual.rows(), expected.rows()) << what;
    ASSERT_EQ (actual.cols(), expected.cols()) << what;
    // The bound is 1e-5 relative plus 1e-5 absolute. An expected 0 allows 1e-5, and an expected
    // 100 allows about 1.01e-3.
    for (Eigen::Index t = 0; t < actual.cols(); ++t)
        for (Eigen::Index r = 0; r < actual.rows(); ++r)
            ASSERT_NEAR (actual (r, t), expected (r, t), 1e-5 * (1.0 + std::abs (expected (r, t))))
                << what << " at row " << r << ", frame " << t;
}

// SetSizeAndWeights advances the iterator past what it reads. The count check proves that Shape's
// formula and the layer agree on how many weights it takes.
nam::Conv1D MakeConv (const Shape& s, std::vector<float>& weights)
{
    nam::Conv1D conv;
    auto it = weights.begin();
    conv.SetSizeAndWeights (s.in, s.out, s.kernel, s.dilation, s.bias, s.groups, it);
    EXPECT_EQ (it - weights.begin(), s.WeightCount()) << s.name;
    return conv;
}

// Runs x through the layer in blocks of the given sizes (repeated until x is used up).
Eigen::MatrixXf RunInBlocks (nam::Conv1D& conv, const Eigen::MatrixXf& x, const std::vector<int>& sizes)
{
    // Sized to the whole signal; each block fills its own slice of columns.
    Eigen::MatrixXf y (conv.GetOutChannels(), x.cols());
    Eigen::Index start = 0;
    // b cycles through sizes, so a short list repeats. At least one entry must be positive or
    // start never grows.
    for (size_t b = 0; start < x.cols(); ++b)
    {
        // The last block is clipped to the frames that remain. A size of 0 is passed to Process as
        // an empty block.
        const int n = static_cast<int> (std::min<Eigen::Index> (sizes[b % sizes.size()], x.cols() - start));
        conv.Process (x.middleCols (start, n), n);
        // GetOutput is as wide as the last SetMaxBufferSize, so only its first n columns belong to
        // this call.
        y.middleCols (start, n) = conv.GetOutput().leftCols (n);
        start += n;
    }
    return y;
}

// Returns the message of a std::runtime_error; any other exception type passes through. A call
// that does not throw yields "(no error)", which fails the comparison with its expected message.
std::string ErrorText (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------------------
// Conv1x1

TEST (Conv1x1, GroupedWeightsFillOnlyTheirBlocksInReadingOrder)
{
    // 4 inputs, 6 outputs, no bias, 2 groups. Each group maps 2 inputs to 3 outputs, so 12 weights
    // are read.
    nam::Conv1x1 conv (4, 6, false, 2);
    std::vector<float> weights { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99 };
    auto it = weights.begin();
    conv.SetWeights (it);
    // The iterator stops on the sentinel 99, which shows that exactly 12 weights were read and the
    // bias flag adds none.
    EXPECT_EQ (*it, 99.0f);

    conv.SetMaxBufferSize (4);
    const Eigen::MatrixXf identity = Eigen::MatrixXf::Identity (4, 4);
    // With an identity input, output column j is weight column j, so the output shows the weight
    // matrix itself. The values land row by row within each group's block.
    conv.Process (identity, 4);

    Eigen::MatrixXf expected (6, 4);
    expected << 1, 2, 0, 0, //
        3, 4, 0, 0,         //
        5, 6, 0, 0,         //
        0, 0, 7, 8,         //
        0, 0, 9, 10,        //
        0, 0, 11, 12;
    // Each entry is a single weight times 1 plus zeros, so exact equality holds.
    EXPECT_EQ (conv.GetOutput(), expected);
}

TEST (Conv1x1, MatchesNaiveLoopForEveryForm)
{
    const Shape shapes[] = {
        { "dense with bias", 3, 5, 1, 1, 1, true },   { "grouped", 4, 6, 1, 1, 2, false },
        { "depthwise", 16, 16, 1, 1, 16, true },      { "grouped square", 8, 8, 1, 1, 2, true },
        { "depthwise no bias", 3, 3, 1, 1, 3, false }, { "one input", 1, 4, 1, 1, 1, true },
    };
    for (const auto& s : shapes)
    {
        // One extra value gives the iterator room to over-read by one, which the count check below
        // then reports.
        auto weights = RandomValues (s.WeightCount() + 1, 7);
        nam::Conv1x1 conv (s.in, s.out, s.bias, s.groups);
        auto it = weights.begin();
        conv.SetWeights (it);
        EXPECT_EQ (it - weights.begin(), s.WeightCount()) << s.name;
        EXPECT_EQ (conv.GetOutChannels(), s.out) << s.name;

        // The input is a band of rows of a larger matrix, as the layers above pass it,
        // and only its first 5 of 9 columns are processed.
        const Eigen::MatrixXf host = RandomMatrix (s.in + 3, 9, 11);
        conv.SetMaxBufferSize (9);
        // Processing only 5 of the 9 columns checks that the frame count, not the input's width,
        // limits the work.
        conv.Process (host.topRows (s.in), 5);

        ExpectClose (conv.GetOutput().leftCols (5), NaiveConv (s, weights, host.topRows (s.in).leftCols (5)), s.name);
    }
}

// ---------------------------------------------------------------------------------------
// Conv1D

TEST (Conv1D, TapOrderAndBiasFollowTheWeightList)
{
    // W_0(0,0), W_1(0,0), W_2(0,0), W_0(0,1), ..., then the bias.
    std::vector<float> weights { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 200 };
    // Weight index is (o * 2 + i) * 3 + k. Output 0 takes 1, 2, 3 from input 0 and 4, 5, 6 from
    // input 1; output 1 takes 7, 8, 9 and 10, 11, 12. The biases are 100 and 200.
    const Shape s { "2x2 K3", 2, 2, 3, 1, 1, true };
    auto conv = MakeConv (s, weights);
    conv.SetMaxBufferSize (4);

    Eigen::MatrixXf impulses = Eigen::MatrixXf::Zero (2, 4);
    impulses (0, 0) = 1.0f; // input 0 at frame 0: tap 2 now, tap 1 next frame, tap 0 after.
    conv.Process (impulses, 4);
    Eigen::MatrixXf expected (2, 4);
    // Frame 0 sees tap 2 (3 + 100), frame 1 tap 1, frame 2 tap 0, and frame 3 only the bias. Row 1
    // follows 9, 8, 7 with bias 200.
    expected << 103, 102, 101, 100, //
        209, 208, 207, 200;
    EXPECT_EQ (conv.GetOutput(), expected);

    impulses.setZero();
    impulses (1, 0) = 1.0f;
    // Sizing again clears the history, so the first impulse cannot leak into this run.
    conv.SetMaxBufferSize (4);
    conv.Process (impulses, 4);
    // From input 1 the taps are 4, 5, 6 for output 0 and 10, 11, 12 for output 1, again read
    // newest tap first.
    expected << 106, 105, 104, 100, //
        212, 211, 210, 200;
    EXPECT_EQ (conv.GetOutput(), expected);
}

TEST (Conv1D, ImpulseThroughDilatedKernel)
{
    // The output is the kernel reversed and spread by the dilation: 3 at frame 0, -2 at frame 4,
    // 0.5 at frame 8.
    std::vector<float> weights { 0.5f, -2.0f, 3.0f };
    const Shape s { "dilated", 1, 1, 3, 4, 1, false };
    auto conv = MakeConv (s, weights);
    conv.SetMaxBufferSize (64);

    Eigen::MatrixXf x = Eigen::MatrixXf::Zero (1, 64);
    x (0, 0) = 1.0f;
    conv.Process (x, 64);

    Eigen::MatrixXf expected = Eigen::MatrixXf::Zero (1, 64);
    expected (0, 0) = 3.0f;
    expected (0, 4) = -2.0f;
    expected (0, 8) = 0.5f;
    EXPECT_EQ (conv.GetOutput(), expected);
}

TEST (RingBuffer, SizesAndRewinds)
{
    // Look-back 8 (three taps, dilation 4) with blocks of 64.
    nam::RingBuffer ring;
    // (3 - 1) taps times dilation 4 gives a look-back of 8.
    ring.SetMaxLookback (8);
    ring.Reset (1, 64);
    // 80 here is the 64-frame block plus 16 more. Writing starts at column 8, leaving the
    // look-back region as silence.
    EXPECT_EQ (ring.GetCapacity(), 80);
    EXPECT_EQ (ring.GetWritePosition(), 8);

    Eigen::MatrixXf block (1, 64);
    for (int n = 0; n < 64; ++n)
        block (0, n) = static_cast<float> (n);
    // Frames 0 to 63 land in columns 8 to 71.
    ring.Write (block, 64);
    ring.Advance (64);
    // 72 + 64 would pass the capacity of 80. So the 8 newest frames, 56 to 63, are copied to the
    // front and writing resumes at column 8.
    ring.Write (block, 64); // does not fit: the last 8 frames move to the front
    EXPECT_EQ (ring.GetWritePosition(), 8);
    // The 8 frames just before the write position are the ones carried over.
    const Eigen::MatrixXf past = ring.Read (8, 8);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ (past (0, n), 56.0f + n);

    // Without look-back the ring holds exactly one block and starts again at column 0.
    nam::RingBuffer single;
    single.Reset (1, 4);
    EXPECT_EQ (single.GetCapacity(), 4);
    // Writes values 0, 1 and 2.
    single.Write (block, 3);
    single.Advance (3);
    // 3 + 3 exceeds the capacity of 4, so writing restarts at column 0. There is no look-back to
    // carry over.
    single.Write (block.rightCols (3), 3);
    EXPECT_EQ (single.GetWritePosition(), 0);
    // The read returns 61, 62 and 63, the frames just written.
    EXPECT_EQ (Eigen::MatrixXf (single.Read (3, 0)), block.rightCols (3));
}

TEST (Conv1D, BlockSizesDoNotChangeTheOutput)
{
    const Shape shapes[] = {
        { "dense", 3, 4, 3, 2, 1, true },           { "grouped", 4, 6, 2, 8, 2, true },
        { "depthwise", 5, 5, 3, 3, 5, true },      { "kernel 1", 3, 2, 1, 1, 1, true },
        { "long look-back", 2, 2, 4, 40, 1, false }, { "depthwise kernel 1", 4, 4, 1, 7, 4, false },
    };
    const int frames = 1500;
    // Six rows cover the widest input among the shapes below.
    const Eigen::MatrixXf signal_all = RandomMatrix (6, frames, 3);

    // Random sizes from 0 to the maximum of 37 force a rewind every few blocks.
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> size_dist (0, 37);
    std::vector<int> random_sizes (200);
    for (auto& n : random_sizes)
        n = size_dist (rng);

    for (const auto& s : shapes)
    {
        auto weights = RandomValues (s.WeightCount(), 13);
        const Eigen::MatrixXf x = signal_all.topRows (s.in);
        // The reference is computed once per shape and shared by all three runs.
        const auto expected = NaiveConv (s, weights, x);

        auto whole = MakeConv (s, weights);
        // A single block of the whole signal gives the plain case that the block-size tests are
        // compared against.
        whole.SetMaxBufferSize (frames);
        ExpectClose (RunInBlocks (whole, x, { frames }), expected, std::string (s.name) + ", one block");

        auto pieces = MakeConv (s, weights);
        // 37 matches the upper bound of size_dist, so no block exceeds the prepared size. The long
        // look-back shape, kernel 4 with dilation 40, looks back 120 frames, which is more than
        // three such blocks.
        pieces.SetMaxBufferSize (37);
        ExpectClose (RunInBlocks (pieces, x, random_sizes), expected, std::string (s.name) + ", random blocks");

        // Sizing again forgets the past: the signal starts from silence once more.
        pieces.SetMaxBufferSize (64);
        // The same layer, after being sized again, must reproduce the reference from its very
        // first frame.
        ExpectClose (RunInBlocks (pieces, x, { 64 }), expected, std::string (s.name) + ", after resizing");
    }
}

TEST (Conv1D, RestoredSnapshotActsAsIfTheFrameHadPlayedForEver)
{
    const Shape s { "grouped dilated", 4, 4, 3, 5, 2, true };
    auto weights = RandomValues (s.WeightCount(), 17);
    auto conv = MakeConv (s, weights);
    // No snapshot exists until SnapshotPrewarmState is called.
    EXPECT_FALSE (conv.HasPrewarmSnapshot());
    conv.SetMaxBufferSize (16);

    // Settle on a constant frame, as a prewarm does, and save it. The random block before
    // leaves other frames in the ring, so only the newest one is the right frame.
    Eigen::MatrixXf frame = RandomMatrix (4, 1, 19);
    // The look-back is (3 - 1) * 5 = 10 frames. After these 16 equal frames the whole history
    // holds only the steady frame.
    const Eigen::MatrixXf steady = frame.replicate (1, 16);
    // The random block first puts other frames in the history, so a snapshot taken too early would
    // contain them.
    conv.Process (RandomMatrix (4, 16, 21), 16);
    conv.Process (steady, 16);
    conv.SnapshotPrewarmState();
    EXPECT_TRUE (conv.HasPrewarmSnapshot());

    // Resizing clears the history but keeps the snapshot; restoring brings the past back.
    conv.SetMaxBufferSize (16);
    EXPECT_TRUE (conv.HasPrewarmSnapshot());
    // Overwrites the history with noise, so only the restore can bring the steady past back.
    conv.Process (RandomMatrix (4, 16, 23), 16);
    conv.RestorePrewarmState();
    conv.Process (steady, 7);

    // In a 40-frame constant run, each of the last 7 frames reaches back no more than 10 frames
    // and sees no silence. These frames are the steady output.
    const Eigen::MatrixXd expected = NaiveConv (s, weights, frame.replicate (1, 40)).rightCols (7);
    ExpectClose (conv.GetOutput().leftCols (7), expected, "restored");

    auto it = weights.begin();
    // Setting weights again, even to the same values, drops the snapshot.
    conv.SetWeights (it);
    EXPECT_FALSE (conv.HasPrewarmSnapshot());
}

TEST (ConvLayers, LargeLayersMatchNaiveLoop)
{
    // Big enough that products are split in rows, depth and frames.
    const Shape s { "large", 160, 260, 2, 3, 1, true };
    auto weights = RandomValues (s.WeightCount(), 47);
    const Eigen::MatrixXf x = RandomMatrix (s.in, 300, 53);

    auto conv = MakeConv (s, weights);
    conv.SetMaxBufferSize (300);
    // GetOutput of the 1x1 layer below is compared whole: with SetMaxBufferSize(300) it is exactly
    // 300 columns wide.
    ExpectClose (RunInBlocks (conv, x, { 300 }), NaiveConv (s, weights, x), "Conv1D");

    const Shape pointwise { "large 1x1", 160, 260, 1, 1, 1, true };
    auto pointwise_weights = RandomValues (pointwise.WeightCount(), 59);
    nam::Conv1x1 conv1x1 (160, 260, true, 1);
    auto it = pointwise_weights.begin();
    conv1x1.SetWeights (it);
    conv1x1.SetMaxBufferSize (300);
    conv1x1.Process (x, 300);
    ExpectClose (conv1x1.GetOutput(), NaiveConv (pointwise, pointwise_weights, x), "Conv1x1");
}

// ---------------------------------------------------------------------------------------
// Refusals

TEST (ConvLayers, RefuseBadSizesWithTheirMessages)
{
    struct Case
    {
        const char* name;
        std::function<void()> build;
        std::string message;
    };
    // The limit 16777216 is 2^24. The "1x1 huge" count is (2^20)^2, and "1x1 huge output" is 65536
    // outputs by 65536 frames. "1D huge weights" reports 1024 * 1024 * 256, not divided by the 512
    // groups. "1D huge history" equals 64 channels times (2 * 255 * 65536 + 4096), the same
    // twice-look-back-plus-block rule that gives the ring its capacity of 80.
    const Case cases[] = {
        { "1x1 inputs not divisible", [] { nam::Conv1x1 (3, 4, false, 2); }, "in_channels (3) must be divisible by numGroups (2)" },
        { "1x1 outputs not divisible", [] { nam::Conv1x1 (4, 3, false, 2); }, "out_channels (3) must be divisible by numGroups (2)" },
        { "1D inputs not divisible", [] { nam::Conv1D (3, 4, 3, true, 1, 2); }, "in_channels (3) must be divisible by numGroups (2)" },
        { "1D outputs not divisible", [] { nam::Conv1D (4, 3, 3, true, 1, 2); }, "out_channels (3) must be divisible by numGroups (2)" },
        { "1x1 zero groups", [] { nam::Conv1x1 (4, 4, false, 0); }, "Conv1x1: numGroups (0) must be positive" },
        { "1x1 negative inputs", [] { nam::Conv1x1 (-4, 4, false, 2); }, "Conv1x1: in_channels (-4) must be positive" },
        { "1x1 no outputs", [] { nam::Conv1x1 (4, 0, false, 1); }, "Conv1x1: out_channels (0) must be positive" },
        { "1x1 huge", [] { nam::Conv1x1 (1 << 20, 1 << 20, false, 1); },
          "Conv1x1: weight matrix of 1099511627776 floats exceeds the limit of 16777216" },
        { "1x1 huge output", [] { nam::Conv1x1 (1, 1 << 16, false, 1).SetMaxBufferSize (1 << 16); },
          "Conv1x1: output of 4294967296 floats exceeds the limit of 16777216" },
        { "1x1 negative block", [] { nam::Conv1x1 (1, 1, false, 1).SetMaxBufferSize (-1); },
          "Conv1x1: max buffer size (-1) must not be negative" },
        { "1D zero groups", [] { nam::Conv1D (4, 4, 3, true, 1, 0); }, "Conv1D: numGroups (0) must be positive" },
        { "1D negative groups", [] { nam::Conv1D (4, 4, 3, true, 1, -2); }, "Conv1D: numGroups (-2) must be positive" },
        { "1D no inputs", [] { nam::Conv1D (0, 4, 3, true, 1, 1); }, "Conv1D: in_channels (0) must be positive" },
        { "1D no taps", [] { nam::Conv1D (4, 4, 0, true, 1, 1); }, "Conv1D: kernel_size (0) must be between 1 and 256" },
        { "1D too many taps", [] { nam::Conv1D (4, 4, 257, true, 1, 1); }, "Conv1D: kernel_size (257) must be between 1 and 256" },
        { "1D zero dilation", [] { nam::Conv1D (4, 4, 3, true, 0, 1); }, "Conv1D: dilation (0) must be between 1 and 65536" },
        { "1D negative dilation", [] { nam::Conv1D (4, 4, 3, true, -3, 1); }, "Conv1D: dilation (-3) must be between 1 and 65536" },
        { "1D huge weights", [] { nam::Conv1D (1024, 1024, 256, true, 1, 512); },
          "Conv1D: weights of 268435456 floats exceeds the limit of 16777216" },
        { "1D huge history", [] { nam::Conv1D (64, 64, 256, true, 65536, 64).SetMaxBufferSize (4096); },
          "Conv1D: history of 2139357184 floats exceeds the limit of 16777216" },
        { "1D negative block", [] { nam::Conv1D (1, 1, 2, true, 1, 1).SetMaxBufferSize (-5); },
          "Conv1D: max buffer size (-5) must not be negative" },
    };
    // Messages are compared in full, so a change in wording or in a reported number fails here.
    for (const auto& c : cases)
        EXPECT_EQ (ErrorText (c.build), c.message) << c.name;
}

TEST (Conv1D, RefusedSizeLeavesTheLayerWorking)
{
    const Shape s { "dense", 2, 3, 2, 3, 1, true };
    auto weights = RandomValues (s.WeightCount(), 29);
    auto conv = MakeConv (s, weights);
    conv.SetMaxBufferSize (32);

    // Three inputs are not divisible by 2 groups. The following call refuses dilation 0.
    EXPECT_THROW (conv.SetSize (3, 3, 2, true, 1, 2), std::runtime_error);
    EXPECT_THROW (conv.SetSize (2, 3, 2, true, 0, 1), std::runtime_error);
    // After both refusals, the sizes from MakeConv are unchanged.
    EXPECT_EQ (conv.GetInChannels(), 2);
    EXPECT_EQ (conv.GetKernelSize(), 2);
    EXPECT_EQ (conv.GetDilation(), 3);

    const Eigen::MatrixXf x = RandomMatrix (2, 32, 31);
    // The old weights and history still produce the reference output.
    ExpectClose (RunInBlocks (conv, x, { 32 }), NaiveConv (s, weights, x), "after refusals");
}

// ---------------------------------------------------------------------------------------
// Real time

TEST (ConvLayers, ProcessAllocatesNothing)
{
    const int block = 4096;
    // 512 rows cover the widest layer input among the shapes below.
    const Eigen::MatrixXf x = RandomMatrix (512, block, 37);

    const Shape conv_shapes[] = {
        { "dense", 16, 16, 3, 8, 1, true },
        { "wide", 32, 32, 6, 512, 1, true },
        { "grouped", 16, 32, 3, 2, 4, true },
        { "depthwise", 16, 16, 3, 4, 16, true },
        { "kernel 1", 8, 8, 1, 1, 1, false },
        { "very wide", 256, 256, 3, 1, 1, true },
    };
    for (const auto& s : conv_shapes)
    {
        auto weights = RandomValues (s.WeightCount(), 41);
        auto conv = MakeConv (s, weights);
        conv.SetMaxBufferSize (block);
        // Counting starts after SetMaxBufferSize, so only the allocations made inside Process are
        // counted.
        vantor::test::AllocationCounter counter;
        // Sizes of 0 and 1, odd sizes and repeated full blocks exercise the empty case and force
        // history rewinds.
        for (int n : { block, 1, 511, block, block, 0, 17 })
            conv.Process (x.topRows (s.in), n);
        EXPECT_EQ (counter.count(), 0u) << s.name;
    }

    const Shape pointwise_shapes[] = {
        { "dense", 16, 32, 1, 1, 1, true },
        { "grouped", 32, 16, 1, 1, 2, false },
        { "depthwise", 16, 16, 1, 1, 16, true },
        { "very wide", 512, 1024, 1, 1, 1, true },
    };
    for (const auto& s : pointwise_shapes)
    {
        auto weights = RandomValues (s.WeightCount(), 43);
        nam::Conv1x1 conv (s.in, s.out, s.bias, s.groups);
        auto it = weights.begin();
        conv.SetWeights (it);
        conv.SetMaxBufferSize (block);
        vantor::test::AllocationCounter counter;
        // The same size mix is used without the history-heavy repeats, since a 1x1 layer keeps no
        // past.
        for (int n : { block, 1, 511, 0 })
            conv.Process (x.topRows (s.in), n);
        EXPECT_EQ (counter.count(), 0u) << s.name;
    }
}
} // namespace
