// The Linear model against a plain FIR sum computed here in double precision, for every
// row of the dispatch table (and the partitioned form forced below and at the head size),
// in random block sizes and two channels; the partition layout table; selection,
// configuration refusals and real-time safety.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "nam/linear.h"
#include "test_wavenet_util.h"

namespace
{
using namespace vantor::test::wavenet;
using nam::linear::LinearImplementation;

// Gaussian noise is scaled by exp(-j / decay) with decay = max(1, count / 3), so the last tap's
// envelope is about e^-3 of the first's. Dividing by the root of the summed squares leaves the
// taps with total energy 1.
std::vector<float> random_taps (int count, unsigned seed)
{
    // Decaying noise, like a cabinet's impulse response, normalised so the output stays
    // near unit size whatever the length.
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> taps (static_cast<std::size_t> (count));
    const double decay = std::max (1.0, count / 3.0);
    double energy = 0.0;
    for (int j = 0; j < count; ++j)
    {
        taps[static_cast<std::size_t> (j)] = noise (random) * static_cast<float> (std::exp (-j / decay));
        // The energy is summed in double, so the many small tail terms of a long filter are added
        // without single-precision rounding.
        energy += double (taps[static_cast<std::size_t> (j)]) * taps[static_cast<std::size_t> (j)];
    }
    for (auto& t : taps)
        t = static_cast<float> (t / std::sqrt (energy));
    return taps;
}

// Weights are the taps in order, with the bias appended last when asked for. receptive_field is
// always the tap count, so only deliberate edits make the weight count disagree.
nlohmann::json linear_document (const std::vector<float>& taps, bool with_bias, float bias_value, const std::string& implementation,
                                int in_channels = 1, int out_channels = 1)
{
    std::vector<float> weights (taps);
    if (with_bias)
        weights.push_back (bias_value);
    return { { "version", "0.5.0" },
             { "architecture", "Linear" },
             { "config",
               { { "receptive_field", static_cast<int> (taps.size()) },
                 { "bias", with_bias },
                 { "in_channels", in_channels },
                 { "out_channels", out_channels },
                 { "implementation", implementation } } },
             { "weights", weights } };
}

/** y[t] = bias + sum over j of taps[j] x[t - j], silence before the signal, at frame t. */
double fir_at (const std::vector<float>& taps, float bias, const std::vector<float>& x, std::size_t t)
{
    double sum = bias;
    // min(taps.size(), t + 1) drops taps that would reach before frame 0; at t = 2 only taps 0 to
    // 2 contribute.
    const std::size_t count = std::min (taps.size(), t + 1);
    for (std::size_t j = 0; j < count; ++j)
        sum += double (taps[j]) * x[t - j];
    return sum;
}

// One parameter row holds the implementation string put in the document and the form the model
// must report choosing. It also holds the channel counts and how many frames to run beyond the
// receptive field.
struct FirCase
{
    const char* name;
    int receptive_field;
    const char* implementation;
    LinearImplementation expected_form;
    int in_channels;
    int out_channels;
    int extra_frames; // after the receptive field, so the last partitions fill and are used
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo (const FirCase& c, std::ostream* os) { *os << c.name; }

class LinearAgainstFir : public ::testing::TestWithParam<FirCase>
{
};

TEST_P (LinearAgainstFir, MatchesTheFirSumInAnyBlocking)
{
    const auto& p = GetParam();
    const auto taps = random_taps (p.receptive_field, 11);
    const float bias = 0.125f;
    const auto document = linear_document (taps, true, bias, p.implementation, p.in_channels, p.out_channels);

    // Each input channel gets its own signal from seed 100 + c, so mixing up channels changes the
    // result.
    const int frames = p.receptive_field + p.extra_frames;
    Signal input;
    for (int c = 0; c < p.in_channels; ++c)
        input.push_back (test_signal (frames, 100u + static_cast<unsigned> (c)));

    // Every frame of the first 3000 and the last 300 (which see every partition), a prime
    // stride in between (wider for the longest filters, whose sums are the slowest here).
    std::vector<std::size_t> checked;
    const int stride = p.receptive_field > 50000 ? 211 : 37;
    for (int t = 0; t < frames; t += (t < 3000 || t >= frames - 300) ? 1 : stride)
        checked.push_back (static_cast<std::size_t> (t));
    // Outputs are compared only on channels with an input of the same index. With 2 inputs and 1
    // output, only channel 0 is checked; with 1 input and 2 outputs, channel 1 must be silent.
    const int filtered = std::min (p.in_channels, p.out_channels);
    std::vector<std::vector<double>> expected (static_cast<std::size_t> (filtered));
    // The expected values are computed once and shared by both runs.
    for (int c = 0; c < filtered; ++c)
        for (auto t : checked)
            expected[static_cast<std::size_t> (c)].push_back (fir_at (taps, bias, input[static_cast<std::size_t> (c)], t));

    // Single-precision transforms of partitions up to 16384 points: the differences seen
    // stay below 3e-6 on outputs of about unit size. A partition shifted by one sample,
    // even in the faint tail of the filter, is off by more than 1e-3.
    constexpr double kTolerance = 5e-5;

    struct Run
    {
        const char* name;
        int max_block;
        std::function<int (int)> next;
    };
    // The first run's lambda draws block sizes of 1 to 300 from this generator, captured by
    // reference. The second run alternates 1 and 97 through its own mutable flag.
    std::mt19937 random (5);
    const Run runs[] = {
        { "random blocks up to 300", 300, [&] (int left) { return std::min (left, std::uniform_int_distribution<int> (1, 300) (random)); } },
        { "blocks of 1 and 97", 97, [toggle = false] (int left) mutable { toggle = ! toggle; return std::min (left, toggle ? 1 : 97); } },
    };
    for (const auto& run : runs)
    {
        // A fresh model for each run, so the second run also starts from silence like the expected
        // sums.
        auto model = nam::create_dsp (document, false);
        // Reset gets the largest block the run will pass, before any processing. The selected form
        // is read after it.
        model->Reset (48000.0, run.max_block);
        EXPECT_EQ (static_cast<nam::Linear&> (*model).GetSelectedImplementation(), p.expected_form);
        const auto output = run_blocks (*model, input, run.next);
        ASSERT_EQ (output.size(), static_cast<std::size_t> (p.out_channels));
        for (int c = 0; c < filtered; ++c)
            for (std::size_t k = 0; k < checked.size(); ++k)
                ASSERT_NEAR (output[static_cast<std::size_t> (c)][checked[k]], expected[static_cast<std::size_t> (c)][k], kTolerance)
                    << run.name << ", channel " << c << ", frame " << checked[k];
        // Outputs without a matching input must be exactly zero, not just within tolerance.
        for (int c = filtered; c < p.out_channels; ++c)
            EXPECT_EQ (peak (Signal { output[static_cast<std::size_t> (c)] }), 0.0f) << run.name << ": channel " << c << " is not silent";
    }
}

constexpr auto kDirect = LinearImplementation::Direct;
constexpr auto kFft = LinearImplementation::PartitionedFft;

// auto picks Direct at 1024 taps and PartitionedFft from 1025 up. The other strings force a form
// and are read without regard to case. 50 taps is below the head, and 129 is one tap past a
// 128-sample head.
INSTANTIATE_TEST_SUITE_P (
    DispatchRows, LinearAgainstFir,
    ::testing::Values (FirCase { "row1_direct", 1024, "auto", kDirect, 2, 2, 2000 },
                       FirCase { "row1_forced_fft", 1024, "FFT", kFft, 2, 2, 2000 },
                       FirCase { "forced_fft_below_head", 50, "partitioned-fft", kFft, 2, 2, 500 },
                       FirCase { "forced_fft_one_tap_past_head", 129, "fft", kFft, 2, 2, 1000 },
                       FirCase { "forced_direct_long", 3000, "legacy", kDirect, 1, 1, 1000 },
                       FirCase { "row2", 1025, "auto", kFft, 2, 2, 3000 },
                       FirCase { "row3", 4096, "auto", kFft, 2, 2, 3000 },
                       FirCase { "row4", 8192, "auto", kFft, 2, 1, 5000 },
                       FirCase { "row5", 48000, "auto", kFft, 2, 2, 20000 },
                       FirCase { "row6", 100000, "auto", kFft, 1, 2, 20000 },
                       FirCase { "row7", 240001, "auto", kFft, 1, 1, 20000 }),
    [] (const auto& info) { return std::string (info.param.name); });

/** One channel of a 16- or 24-bit PCM WAV file as floats in -1 .. 1; empty when the file
    is not such a file. Enough for the real impulse responses of the test data. */
std::vector<float> read_wav_channel (const std::filesystem::path& path, int channel)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // These read little-endian values; u32 joins two u16 reads.
    auto u16 = [&] (std::size_t at) { return static_cast<unsigned> (bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&] (std::size_t at) { return static_cast<std::uint32_t> (u16 (at) | u16 (at + 2) << 16); };
    // Anything shorter than the 12-byte RIFF header, or not starting with RIFF, yields an empty
    // result.
    if (bytes.size() < 12 || std::string (bytes.begin(), bytes.begin() + 4) != "RIFF")
        return {};
    unsigned channels = 0, bits = 0;
    // Walks the chunks after the header. Each chunk has a 4-byte id and a 4-byte size, and a body
    // running past the end of the file ends the read with nothing.
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (bytes.begin() + static_cast<long> (at), bytes.begin() + static_cast<long> (at) + 4);
        const std::size_t size = u32 (at + 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size())
            return {};
        if (id == "fmt ")
        {
            // Format tag 1 is integer PCM, and any other tag gives an empty result. The channel
            // count sits 2 bytes into the body and the bits per sample 14 bytes in.
            if (u16 (body) != 1)
                return {};
            channels = u16 (body + 2);
            bits = u16 (body + 14);
        }
        else if (id == "data" && channels > 0 && (bits == 16 || bits == 24))
        {
            // A data chunk counts only once a fmt chunk with 16 or 24 bits has been seen. Each
            // frame is width x channels bytes, and the wanted channel starts width x channel bytes
            // into it.
            const std::size_t width = bits / 8, frame = width * channels;
            std::vector<float> samples;
            for (std::size_t f = body + width * static_cast<std::size_t> (channel); f + width <= body + size; f += frame)
            {
                std::int32_t v = 0;
                for (std::size_t b = 0; b < width; ++b)
                    v |= static_cast<std::int32_t> (bytes[f + b]) << (8 * (b + 4 - width));
                samples.push_back (static_cast<float> (v / 2147483648.0)); // sign from the top byte
            }
            return samples;
        }
        // Odd-sized chunks carry one pad byte, which adding size & 1 skips.
        at = body + size + (size & 1);
    }
    return {};
}

// Impulse responses people load: a short cabinet (row 4 of the table) and a 3.3 s room
// (row 6), one set of taps filtering two different channels.
TEST (Linear, RealImpulseResponsesMatchTheFirSum)
{
    // The folder comes from the VANTOR2_REALDATA_DIR macro. Without that folder the test is
    // skipped, not failed.
    const std::filesystem::path folder (VANTOR2_REALDATA_DIR);
    if (! std::filesystem::is_directory (folder))
        GTEST_SKIP() << "real-data folder absent: " << folder;

    for (const char* name : { "cabinet-stereo-44k1.wav", "room-stereo-48k-24bit.wav" })
    {
        const auto taps = read_wav_channel (folder / name, 0);
        // More than 4000 taps guards against a file that read back empty or short.
        ASSERT_GT (taps.size(), 4000u) << name;
        // No bias, and two channels filtered with the same taps.
        auto model = nam::create_dsp (linear_document (taps, false, 0.0f, "auto", 2, 2), false);
        model->Reset (48000.0, 512);
        EXPECT_EQ (static_cast<nam::Linear&> (*model).GetSelectedImplementation(), kFft) << name;

        const int frames = static_cast<int> (taps.size()) + 5000;
        const Signal input { test_signal (frames, 21), test_signal (frames, 22) };
        const auto output = run_random_blocks (*model, input, 512, 6);

        double scale = 0.0; // bound of the output: sum of |taps| x largest |input|
        for (float t : taps)
            scale += std::abs (t);
        scale *= std::max (peak (Signal { input[0] }), peak (Signal { input[1] }));
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t t = 0; t < static_cast<std::size_t> (frames); t += (t < 2000 ? 1 : 211))
                ASSERT_NEAR (output[c][t], fir_at (taps, 0.0f, input[c], t), 1e-6 * scale) << name << ", channel " << c << ", frame " << t;
    }
}

// plan_partitions must give each receptive field's head size, group list and ring size. In the
// rows shown, each group starts where the one before it ends: for 1024, 128 + 3 x 128 = 512 and
// 512 + 2 x 256 = 1024. The ring is four times the largest of the head and partition sizes.
TEST (Linear, PartitionLayoutTable)
{
    using G = nam::linear::PartitionGroupLayout;
    const std::vector<G> up_to_4096 { { 64, 64, 3 }, { 256, 128, 2 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 }, { 4096, 2048, 2 } };
    // with returns a copy of groups with more appended, so up_to_4096 stays as written for both
    // rows.
    auto with = [] (std::vector<G> groups, std::initializer_list<G> more) {
        groups.insert (groups.end(), more);
        return groups;
    };
    const struct
    {
        int receptive_field;
        int head;
        std::vector<G> groups;
        int ring_size;
    } cases[] = {
        { 1024, 128, { { 128, 128, 3 }, { 512, 256, 2 } }, 1024 },
        { 2048, 128, { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 2 } }, 2048 },
        { 8192, 128, { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 }, { 4096, 2048, 2 } }, 8192 },
        { 48000, 64, with (up_to_4096, { { 8192, 4096, 10 } }), 16384 },
        { 240000, 64, with (up_to_4096, { { 8192, 4096, 2 }, { 16384, 8192, 28 } }), 32768 },
        { 100, 100, {}, 400 }, // below the head: no groups
    };
    for (const auto& c : cases)
    {
        const auto layout = nam::linear::plan_partitions (c.receptive_field);
        EXPECT_EQ (layout.head_size, c.head) << c.receptive_field;
        EXPECT_EQ (layout.groups, c.groups) << c.receptive_field;
        EXPECT_EQ (layout.ring_size, c.ring_size) << c.receptive_field;
        // After the first group, each group begins at twice its partition size, as in { 1024, 512,
        // 2 }.
        for (std::size_t g = 1; g < layout.groups.size(); ++g)
            EXPECT_EQ (layout.groups[g].start_tap, 2 * layout.groups[g].partition_size) << c.receptive_field;
    }
}

// Case is ignored. direct, legacy and old all mean Direct, and the FFT form accepts fft and
// partitioned with either an underscore or a hyphen.
TEST (Linear, ImplementationNamesIgnoreCase)
{
    const struct
    {
        const char* text;
        LinearImplementation expected;
    } cases[] = { { "auto", LinearImplementation::Auto },        { "AUTO", LinearImplementation::Auto },
                  { "direct", LinearImplementation::Direct },    { "Legacy", LinearImplementation::Direct },
                  { "old", LinearImplementation::Direct },       { "fft", LinearImplementation::PartitionedFft },
                  { "Partitioned_FFT", kFft },                   { "PARTITIONED-FFT", kFft } };
    for (const auto& c : cases)
        EXPECT_EQ (nam::linear::parse_linear_implementation (c.text), c.expected) << c.text;

    // A space instead of a separator, the empty string and a longer word are all refused, with the
    // text quoted at the end of the message.
    for (const char* bad : { "Partitioned FFT", "", "ffts" })
    {
        try
        {
            nam::linear::parse_linear_implementation (bad);
            ADD_FAILURE() << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), std::string ("Unsupported Linear implementation: ") + bad);
        }
    }
}

// Each case changes one field of a valid 8-tap document with bias and must fail with the exact
// message.
TEST (Linear, RefusesBadConfigurations)
{
    const auto taps = random_taps (8, 1);
    const auto good = linear_document (taps, true, 0.0f, "auto");
    EXPECT_NO_THROW (nam::create_dsp (good));

    // Copies good before editing, so every case starts from the valid document.
    auto changed = [&] (auto edit) {
        auto d = good;
        edit (d);
        return d;
    };
    const struct
    {
        const char* name;
        nlohmann::json document;
        const char* message;
    } cases[] = {
        { "one weight short", changed ([] (auto& d) { d["weights"].erase (d["weights"].size() - 1); }),
          "Params vector does not match expected size based on architecture parameters" },
        { "one weight too many", changed ([] (auto& d) { d["weights"].push_back (1.0f); }),
          "Params vector does not match expected size based on architecture parameters" },
        { "receptive field 0", changed ([] (auto& d) { d["config"]["receptive_field"] = 0; }),
          "Model config: 'receptive_field' out of range [1, 1048576]" },
        { "absurd receptive field", changed ([] (auto& d) { d["config"]["receptive_field"] = 1e15; }),
          "Model config: 'receptive_field' out of range [1, 1048576]" },
        { "unknown implementation", changed ([] (auto& d) { d["config"]["implementation"] = "fast"; }),
          "Unsupported Linear implementation: fast" },
    };
    for (const auto& c : cases)
    {
        try
        {
            nam::create_dsp (c.document);
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.message) << c.name;
        }
    }

    // The channel counts are refused first, also when the weights are wrong too.
    try
    {
        // Two weights for four taps would also be wrong, but the constructor reports the zero
        // output count first.
        nam::Linear (1, 0, 4, false, { 1.0f, 2.0f }, 48000.0, LinearImplementation::Auto);
        ADD_FAILURE() << "no outputs accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Channel counts must be positive");
    }

    // A non-boolean bias and missing keys surface as the JSON library's own type_error and
    // out_of_range.
    EXPECT_THROW (nam::create_dsp (changed ([] (auto& d) { d["config"]["bias"] = 1; })), nlohmann::json::type_error);
    EXPECT_THROW (nam::create_dsp (changed ([] (auto& d) { d["config"].erase ("bias"); })), nlohmann::json::out_of_range);
    EXPECT_THROW (nam::create_dsp (changed ([] (auto& d) { d["config"].erase ("receptive_field"); })), nlohmann::json::out_of_range);
}

// Both forms run with 6000 taps over two channels after a Reset for blocks of 256. Blocks of 256,
// 1 and 77 must then not allocate.
TEST (Linear, ProcessAllocatesNothingInEitherForm)
{
    for (const char* implementation : { "direct", "fft" })
    {
        const auto document = linear_document (random_taps (6000, 3), false, 0.0f, implementation, 2, 2);
        auto model = nam::create_dsp (document, false);
        model->Reset (48000.0, 256);
        const Signal input { test_signal (256, 1), test_signal (256, 2) };
        Signal output (2, std::vector<float> (256));
        std::vector<float*> in { const_cast<float*> (input[0].data()), const_cast<float*> (input[1].data()) };
        std::vector<float*> out { output[0].data(), output[1].data() };

        vantor::test::AllocationCounter counter;
        // Long enough for every group to finish blocks and for the input history to rewind.
        for (int i = 0; i < 1000; ++i)
            for (int n : { 256, 1, 77 })
                model->Process (in.data(), out.data(), n);
        EXPECT_EQ (counter.count(), 0u) << implementation;
    }
}

TEST (Linear, ResetRestartsThePartitionsFromSilenceAndKeepsTheHead)
{
    // After Reset only the head (taps 0 .. 127 here) still sees the earlier input: an
    // impulse just before the Reset reaches the output through the head taps only.
    const auto taps = random_taps (2048, 9);
    auto model = nam::create_dsp (linear_document (taps, false, 0.0f, "auto"), false);
    // Linear asks for no prewarm, so Reset runs nothing through the model and any output after it
    // comes from kept state.
    EXPECT_EQ (model->PrewarmSampleCount(), 0);
    model->Reset (48000.0, 64);
    std::vector<float> impulse (64, 0.0f);
    // The impulse is the last frame before the second Reset, so frame t after it lies t + 1
    // samples later.
    impulse[63] = 1.0f;
    run_fixed_blocks (*model, mono (impulse), 64);
    model->Reset (48000.0, 64);
    const auto after = run_fixed_blocks (*model, mono (std::vector<float> (1000, 0.0f)), 64);
    // Frame t shows taps[t + 1] while t + 1 is under the 128-tap head, and zero beyond it: t = 0
    // gives taps[1], t = 126 gives taps[127], and t = 127 gives 0.
    for (std::size_t t = 0; t < 1000; ++t)
        ASSERT_NEAR (after[0][t], t + 1 < 128 ? taps[t + 1] : 0.0f, 1e-6) << t;
}
} // namespace
