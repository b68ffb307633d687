// The LSTM against an independent numpy reference (tools/reference/
// make_lstm_convnet_fixtures.py, double precision) with 0, 1 and 2 layers, starting from
// the file's initial states; blocking, prewarm counts, refusals and real-time safety.

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/block_product.h"
#include "nam/get_dsp.h"
#include "nam/limits.h"
#include "nam/lstm.h"
#include "test_wavenet_util.h"

namespace
{
using namespace vantor::test::wavenet;

// Eigen's vectorised tanh and logistic are within a few units in the last place; the
// recurrence carries such errors along, and 400 samples stay below 1e-6 of the peak.
// 2e-5 of the peak still catches a swapped gate, a wrong state or a misplaced weight,
// each of which moves the output by orders of magnitude more.
constexpr float kRelativeTolerance = 2e-5f;

using Fixture = ReferenceFixture;

Fixture load (const std::string& name) { return load_reference_fixture ("lstm", name); }

class LstmReference : public ::testing::TestWithParam<const char*>
{
};

TEST_P (LstmReference, MatchesTheReferenceFromTheInitialStates)
{
    expect_matches_reference (load (GetParam()), kRelativeTolerance);
}

TEST_P (LstmReference, BlockingDoesNotChangeTheOutput)
{
    // One sample at a time whatever the blocking: the results are bit for bit the same.
    expect_blocking_keeps_the_output (load (GetParam()), 0.0f);
}

TEST_P (LstmReference, ProcessAllocatesNothing)
{
    const auto f = load (GetParam());
    auto model = fresh_model (f, f.block_size);
    FixtureBuffers buffers (f);

    vantor::test::AllocationCounter counter;
    for (int n : { f.block_size, 1, 17, 0 })
        model->Process (buffers.in.data(), buffers.out.data(), n);
    EXPECT_EQ (counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, LstmReference, ::testing::Values ("passthrough", "one_layer", "two_layers"),
                          [] (const auto& info) { return std::string (info.param); });

nlohmann::json lstm_document (nlohmann::json config, std::size_t weight_count, double sample_rate = 48000.0)
{
    return { { "version", "0.5.0" },
             { "architecture", "LSTM" },
             { "sample_rate", sample_rate },
             { "config", std::move (config) },
             { "weights", std::vector<float> (weight_count, 0.1f) } };
}

// Hidden size 1, every gate weight 0: one step from (h0, c0) gives
// c' = sigmoid(b_i) tanh(b_g) + sigmoid(b_f) c0 and h' = sigmoid(b_o) tanh(c'),
// so the gate order (input, forget, candidate, output) shows in the first sample.
TEST (Lstm, GateOrderIsInputForgetCandidateOutput)
{
    const float bi = 0.3f, bf = -0.7f, bg = 1.1f, bo = 0.4f, h0 = 0.2f, c0 = -0.6f, head = 1.5f, head_bias = 0.05f;
    std::vector<float> weights { 0, 0, 0, 0, 0, 0, 0, 0, bi, bf, bg, bo, h0, c0, head, head_bias };
    nam::lstm::LSTM model (1, 1, 1, 1, 1, weights, 48000.0);
    model.SetPrewarmOnReset (false);
    model.Reset (48000.0, 4);

    auto sigmoid = [] (double x) { return 1.0 / (1.0 + std::exp (-x)); };
    const double c1 = sigmoid (bi) * std::tanh (bg) + sigmoid (bf) * c0;
    const double h1 = sigmoid (bo) * std::tanh (c1);
    const double c2 = sigmoid (bi) * std::tanh (bg) + sigmoid (bf) * c1;
    const double h2 = sigmoid (bo) * std::tanh (c2);

    const auto y = run_fixed_blocks (model, mono ({ 5.0f, -3.0f }), 2); // input weights are 0: no effect
    EXPECT_NEAR (y[0][0], head * h1 + head_bias, 1e-6);
    EXPECT_NEAR (y[0][1], head * h2 + head_bias, 1e-6);
}

TEST (Lstm, PrewarmIsHalfASecondOfTheModelsRate)
{
    const struct
    {
        double rate;
        int expected;
    } cases[] = { { 48000.0, 24000 }, { 44100.0, 22050 }, { 44101.0, 22050 }, { -1.0, 1 }, { 1.0, 1 },
                  { 0.0, 1 }, { std::numeric_limits<double>::quiet_NaN(), 1 } };
    for (const auto& c : cases)
    {
        std::vector<float> weights (16, 0.0f);
        const nam::lstm::LSTM model (1, 1, 1, 1, 1, weights, c.rate);
        EXPECT_EQ (model.PrewarmSampleCount(), c.expected) << c.rate;
    }
    std::vector<float> weights (16, 0.0f);
    EXPECT_EQ (nam::lstm::LSTM (1, 1, 1, 1, 1, weights, 1e300).PrewarmSampleCount(), std::numeric_limits<int>::max());
}

TEST (Lstm, RefusesBadConfigurationsBeforeReadingWeights)
{
    const nlohmann::json base { { "num_layers", 2 }, { "input_size", 1 }, { "hidden_size", 4 } };
    // 4*4*(1+4) + 24 + 4*4*8 + 24 + 4 + 1 = 104 + 152 + 5
    const std::size_t needed = 261;
    EXPECT_NO_THROW (nam::create_dsp (lstm_document (base, needed)));
    EXPECT_NO_THROW (nam::create_dsp (lstm_document (base, needed + 5))); // surplus is ignored

    const struct
    {
        const char* name;
        nlohmann::json config;
        std::size_t weights;
        const char* message;
    } cases[] = {
        { "one weight short", base, needed - 1, "LSTM: the configuration needs 261 weights but the file has 260" },
        { "no weights", base, 0, "LSTM: the configuration needs 261 weights but the file has 0" },
        { "input size is not the channel count", { { "num_layers", 1 }, { "input_size", 2 }, { "hidden_size", 4 } }, 1000,
          "LSTM: input_size (2) must equal in_channels (1)" },
        { "negative layer count", { { "num_layers", -1 }, { "input_size", 1 }, { "hidden_size", 4 } }, 1000,
          "Model config: 'num_layers' out of range [0, 1024]" },
        { "hidden size 0", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 0 } }, 1000,
          "Model config: 'hidden_size' out of range [1, 1024]" },
        { "absurd hidden size", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 1e12 } }, 1000,
          "Model config: 'hidden_size' out of range [1, 1024]" },
        // The largest stack within the size limits needs billions of weights and more work
        // per sample than any core can do: refused by its work, in 64 bits, before any matrix
        // is allocated or any weight is counted.
        { "largest stack", { { "num_layers", 1024 }, { "input_size", 1 }, { "hidden_size", 1024 } }, 10,
          "Model work of 8594199616 multiply-adds per sample exceeds the limit of 1048576" },
    };
    for (const auto& c : cases)
    {
        try
        {
            nam::create_dsp (lstm_document (c.config, c.weights));
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.message) << c.name;
        }
    }

    // A missing size is the JSON library's error for the key.
    EXPECT_THROW (nam::create_dsp (lstm_document ({ { "num_layers", 1 }, { "input_size", 1 } }, 100)), nlohmann::json::out_of_range);
}

// The compiled shapes against the general layers, with the same random weights.
TEST (Lstm, FixedShapesAgreeWithTheGeneralPath)
{
    const struct
    {
        int layers;
        int hidden;
        bool fixed;
        float input_gain = 1.0f; // on the first layer's input weights
    } cases[] = { { 1, 8, true },  { 1, 16, true }, { 1, 24, true }, { 1, 32, true }, { 2, 8, true },
                  { 2, 16, true }, { 2, 24, true }, { 2, 32, true }, { 1, 12, false }, { 3, 16, false },
                  // Gates driven far into saturation, past where the fast activations stop at +-1
                  // or 0 and 1: a wrong end value or a clamp that lets a huge value through shows.
                  { 1, 16, true, 100.0f }, { 1, 32, true, 100.0f } };
    std::mt19937 random (3);
    const auto input = mono (test_signal (2000));
    using nam::kernels::KernelSet;
    for (KernelSet kernels : { KernelSet::avx512, KernelSet::avx2, KernelSet::portable })
    {
        if (kernels > nam::kernels::widest_available())
        {
            std::cout << "this processor does not run the " << static_cast<int> (kernels) << " kernels; skipped\n";
            continue;
        }
        for (const auto& c : cases)
        {
            nam::kernels::set_widest_allowed (kernels); // the step of each build (SSE for the portable one)
            const auto count = nam::lstm::LSTM::RequiredWeightCount (c.layers, 1, c.hidden, 1);
            std::normal_distribution<float> weight (0.0f, 1.0f / std::sqrt (static_cast<float> (c.hidden)));
            std::vector<float> weights (static_cast<std::size_t> (count));
            for (auto& w : weights)
                w = weight (random);
            for (int row = 0; row < 4 * c.hidden; ++row) // rows of 1 + H: the input's weight first
                weights[static_cast<std::size_t> (row * (1 + c.hidden))] *= c.input_gain;
            std::vector<float> copy = weights;

            nam::lstm::LSTM fast (1, 1, c.layers, 1, c.hidden, weights, 48000.0);
            nam::lstm::LSTM general (1, 1, c.layers, 1, c.hidden, copy, 48000.0);
            EXPECT_EQ (fast.UsesFixedShape(), c.fixed) << c.layers << "x" << c.hidden;
            general.UseGeneralPath();
            EXPECT_FALSE (general.UsesFixedShape());
            for (auto* model : { &fast, &general })
            {
                model->SetPrewarmOnReset (false);
                model->Reset (48000.0, 64);
            }
            const auto expected = run_fixed_blocks (general, input, 64);
            // Summation order, fused multiply-adds and the AVX2 and AVX-512 activations: below 2e-6 of the
            // peak seen; a wrong gate or state is off by orders of magnitude more.
            EXPECT_LE (max_difference (run_random_blocks (fast, input, 64, 4), expected), 1e-5f * std::max (1.0f, peak (expected)))
                << c.layers << "x" << c.hidden << " input gain " << c.input_gain << " in kernel build " << static_cast<int> (kernels);
        }
    }
    nam::kernels::set_widest_allowed (KernelSet::avx512);
}

// Shapes whose layer count and hidden size once combined into the key of a fixed shape
// (0 x 1008 as 1 x 8, 1 x 1016 as 2 x 16): the fixed path then read layers the model does
// not have and crashed. Each runs the general layers and gives what they give.
TEST (Lstm, ShapesNearTheFixedOnesRunTheGeneralPath)
{
    const struct
    {
        int layers;
        int hidden;
    } cases[] = { { 0, 1008 }, { 0, 1016 }, { 0, 1024 }, { 1, 1008 }, { 1, 1016 }, { 1, 1024 } };
    for (const auto& c : cases)
    {
        if (nam::lstm::LSTM::WorkPerSample (c.layers, 1, c.hidden, 1) > nam::limits::kMaxWorkPerSample)
        {
            // One layer of a thousand is more work than the engine takes at all.
            std::vector<float> none;
            EXPECT_THROW (nam::lstm::LSTM (1, 1, c.layers, 1, c.hidden, none, -1.0), std::runtime_error);
            continue;
        }
        const auto count = static_cast<std::size_t> (nam::lstm::LSTM::RequiredWeightCount (c.layers, 1, c.hidden, 1));
        std::vector<float> weights (count, 0.0f);
        nam::lstm::LSTM model (1, 1, c.layers, 1, c.hidden, weights, -1.0);
        EXPECT_FALSE (model.UsesFixedShape()) << c.layers << "x" << c.hidden;
        model.SetPrewarmOnReset (false);
        model.Reset (48000.0, 64);
        // No layers pass the input through; zero weights give a silent head otherwise.
        const auto output = run_fixed_blocks (model, mono (test_signal (64)), 64);
        EXPECT_EQ (max_difference (output, c.layers == 0 ? mono (test_signal (64)) : mono (std::vector<float> (64, 0.0f))), 0.0f)
            << c.layers << "x" << c.hidden;
    }

    // The file that crashed the loader, as a document.
    auto model = nam::create_dsp (lstm_document ({ { "num_layers", 0 }, { "input_size", 1 }, { "hidden_size", 1008 } }, 1009));
    model->Reset (48000.0, 64);
    EXPECT_EQ (max_difference (run_fixed_blocks (*model, mono (test_signal (64)), 64), mono (test_signal (64))), 0.0f);
}

TEST (Lstm, ResetDoesNotRestoreTheInitialState)
{
    const auto f = load ("one_layer");
    auto model = fresh_model (f, 64);
    const auto first = run_fixed_blocks (*model, f.input, 64);
    model->Reset (48000.0, 64); // no prewarm: the model goes on from where it stopped
    const auto second = run_fixed_blocks (*model, f.input, 64);
    EXPECT_GT (max_difference (first, second), 1e-4f);
}
} // namespace
