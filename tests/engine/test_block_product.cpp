// The product kernel of the convolutional layers, in every build this processor runs:
// against plain loops in double precision (row counts that fill whole vectors, leave a
// tail or need several panels; any frame count; outputs inside taller matrices, whose
// other rows and later columns must stay untouched; residuals; every fused activation, the
// rational tanh also where it saturates), and whole WaveNet and ConvNet models against their
// independent reference outputs.
// Builds the processor lacks are skipped with a message.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/block_product.h"
#include "nam/get_dsp.h"
#include "test_wavenet_util.h"

namespace
{
using nam::kernels::FusedActivation;
using nam::kernels::KernelSet;

class KernelBuild : public ::testing::TestWithParam<KernelSet>
{
protected:
    void SetUp() override
    {
        if (GetParam() > nam::kernels::widest_available())
            GTEST_SKIP() << "this processor or build does not run these kernels";
        nam::kernels::set_widest_allowed (GetParam());
    }
    void TearDown() override { nam::kernels::set_widest_allowed (KernelSet::avx512); }
};

/** One frame whose rows are the fused tanh of their bias. */
nam::kernels::BlockProduct tanh_of_bias (const float* bias, float* out, int rows)
{
    nam::kernels::BlockProduct product;
    product.rows = rows;
    product.frames = 1;
    product.bias = bias;
    product.activation = FusedActivation::tanh;
    product.out = out;
    product.out_stride = rows;
    return product;
}

double activated (double v, FusedActivation kind, double slope)
{
    switch (kind)
    {
        case FusedActivation::none: return v;
        case FusedActivation::tanh: return std::tanh (v);
        case FusedActivation::relu: return v > 0.0 ? v : 0.0;
        case FusedActivation::leaky_relu: return v > 0.0 ? v : v * slope;
        case FusedActivation::hardtanh: return std::min (1.0, std::max (-1.0, v));
        case FusedActivation::fast_tanh:
        {
            const double a = std::abs (v), q = v * v;
            return v * ((0.893229842 + 0.821226656 * a) * q + (2.45550752 + 2.45550752 * a))
                   / (2.44506645 + (2.44506645 + q) * std::abs (v + 0.814642727 * v * a));
        }
    }
    return v;
}

struct ProductCase
{
    int rows;
    int frames;
    int extra_out_rows; // the output is the top of a taller matrix
    bool residual;
    FusedActivation activation;
    float size = 1.0f; // of the inputs and the bias
};

TEST_P (KernelBuild, ProductMatchesPlainLoops)
{
    const ProductCase cases[] = {
        { 1, 1, 0, false, FusedActivation::none },     { 3, 7, 0, true, FusedActivation::tanh },
        { 4, 64, 0, false, FusedActivation::relu },    { 5, 9, 0, true, FusedActivation::leaky_relu },
        { 6, 64, 0, true, FusedActivation::tanh },     { 8, 17, 0, false, FusedActivation::hardtanh },
        { 12, 64, 0, true, FusedActivation::fast_tanh }, { 13, 3, 0, false, FusedActivation::tanh },
        { 16, 33, 0, true, FusedActivation::none },    { 20, 11, 0, true, FusedActivation::tanh },
        { 33, 10, 0, false, FusedActivation::relu },   { 70, 5, 0, true, FusedActivation::none },
        { 6, 13, 6, false, FusedActivation::tanh },    { 12, 8, 12, true, FusedActivation::none },
        { 3, 20, 1, true, FusedActivation::leaky_relu },
        // Sums of about 1e10, where the rational approximation saturates.
        { 12, 64, 0, true, FusedActivation::fast_tanh, 1e10f }, { 5, 9, 0, false, FusedActivation::fast_tanh, 1e30f },
    };
    constexpr float kSentinel = 1234.5f;
    constexpr float kSlope = 0.2f;

    std::mt19937 random (5);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    auto fill = [&] (std::vector<float>& v) {
        for (auto& x : v)
            x = value (random);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rows " + std::to_string (c.rows) + ", frames " + std::to_string (c.frames) + ", extra rows "
                      + std::to_string (c.extra_out_rows));
        // Two terms: 7 rows read out of a matrix of 9, and 3 rows of a matrix of 3.
        const int depths[2] = { 7, 3 };
        const int strides[2] = { 9, 3 };
        std::vector<float> weights[2], packed;
        std::vector<float> inputs[2];
        for (int j = 0; j < 2; ++j)
        {
            weights[j].resize (static_cast<std::size_t> (c.rows * depths[j]));
            fill (weights[j]);
            inputs[j].resize (static_cast<std::size_t> (strides[j] * c.frames));
            fill (inputs[j]);
            for (auto& x : inputs[j])
                x *= c.size;
        }
        nam::kernels::append_packed (weights[0].data(), c.rows, depths[0], packed);
        const std::size_t second = packed.size();
        nam::kernels::append_packed (weights[1].data(), c.rows, depths[1], packed);
        std::vector<float> bias (static_cast<std::size_t> (nam::kernels::padded_rows (c.rows)), 0.0f);
        std::vector<float> residual (static_cast<std::size_t> (c.rows * c.frames));
        for (int r = 0; r < c.rows; ++r)
            bias[static_cast<std::size_t> (r)] = c.size * value (random);
        fill (residual);

        const int out_stride = c.rows + c.extra_out_rows;
        std::vector<float> out (static_cast<std::size_t> (out_stride * (c.frames + 2)), kSentinel);

        const nam::kernels::ProductTerm terms[2] = { { packed.data(), inputs[0].data(), strides[0], depths[0] },
                                                     { packed.data() + second, inputs[1].data(), strides[1], depths[1] } };
        nam::kernels::BlockProduct product;
        product.rows = c.rows;
        product.frames = c.frames;
        product.bias = bias.data();
        product.terms = terms;
        product.num_terms = 2;
        product.activation = c.activation;
        product.slope = kSlope;
        product.residual = c.residual ? residual.data() : nullptr;
        product.residual_stride = c.rows;
        product.out = out.data();
        product.out_stride = out_stride;
        nam::kernels::run (product, nam::kernels::chosen());

        for (int t = 0; t < c.frames + 2; ++t)
            for (int r = 0; r < out_stride; ++r)
            {
                const float actual = out[static_cast<std::size_t> (t * out_stride + r)];
                if (t >= c.frames || r >= c.rows)
                {
                    ASSERT_EQ (actual, kSentinel) << "wrote outside the block at frame " << t << ", row " << r;
                    continue;
                }
                double sum = bias[static_cast<std::size_t> (r)];
                for (int j = 0; j < 2; ++j)
                    for (int d = 0; d < depths[j]; ++d)
                        sum += double (weights[j][static_cast<std::size_t> (d * c.rows + r)])
                               * inputs[j][static_cast<std::size_t> (t * strides[j] + d)];
                double expected = activated (sum, c.activation, kSlope);
                if (c.residual)
                    expected += residual[static_cast<std::size_t> (t * c.rows + r)];
                ASSERT_NEAR (actual, expected, 2e-6 * std::max (1.0, std::abs (expected))) << "frame " << t << ", row " << r;
            }
    }
}

TEST_P (KernelBuild, FusedTanhKeepsNaNAndSaturates)
{
    // The values enter as the bias, since a NaN in a product would reach every row.
    const float inputs[] = { std::nanf (""), 0.0f, -0.0f, 1e-30f, 0.3f, 0.625f, -2.0f, 9.0f, 40.0f, -200.0f };
    constexpr int rows = static_cast<int> (std::size (inputs));
    std::vector<float> bias (static_cast<std::size_t> (nam::kernels::padded_rows (rows)), 0.0f);
    std::copy (std::begin (inputs), std::end (inputs), bias.begin());
    float out[rows] = {};
    nam::kernels::run (tanh_of_bias (bias.data(), out, rows), nam::kernels::chosen());

    EXPECT_TRUE (std::isnan (out[0]));
    for (int r = 1; r < rows; ++r)
        EXPECT_NEAR (out[r], std::tanh (inputs[r]), 3e-7f * std::max (1.0f, std::abs (inputs[r]))) << inputs[r];
    EXPECT_EQ (out[8], 1.0f);
    EXPECT_EQ (out[9], -1.0f);
}

// Where its numerator and denominator overflow (from |v| = 4.51174042e9 on), the rational
// approximation holds its value at the float below, 1.00808203: the same bits in every build
// and in the plain loops, infinities included, NaN kept. Below that each build keeps its own
// rounding (the wide builds fuse multiply-adds), but every value stays finite and within the
// largest the approximation reaches, 1.00808227.
TEST_P (KernelBuild, FusedFasttanhSaturatesAsThePlainLoopDoes)
{
    constexpr float kBound = 0x1.0cebbp+32f, kOverflow = 4.51174042e9f;
    ASSERT_EQ (std::nextafter (kBound, kOverflow), kOverflow);
    const float huge[] = { kBound, kOverflow, 4.6e9f, 1e10f, 1e20f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity() };
    std::vector<float> values { std::nanf ("") };
    auto add = [&] (float x) {
        values.push_back (x);
        values.push_back (-x);
    };
    for (float x : huge)
        add (x);
    // Every 251st float from 1e6 up to infinity.
    for (std::uint32_t bits = std::bit_cast<std::uint32_t> (1e6f); bits < 0x7f800000u; bits += 251)
        add (std::bit_cast<float> (bits));

    const auto activation = nam::activations::get_activation (nam::activations::make_activation_config (
        nam::activations::ActivationType::Fasttanh));
    std::vector<float> plain = values;
    activation->Apply (plain.data(), static_cast<long> (plain.size()));
    float at_bound = std::numeric_limits<float>::infinity();
    activation->Apply (&at_bound, 1);
    ASSERT_EQ (std::bit_cast<std::uint32_t> (at_bound), 0x3f8108d5u);
    constexpr float kLargest = 0x1.0211aep+0f; // 1.00808227

    constexpr int rows = 4096;
    std::vector<float> bias (static_cast<std::size_t> (nam::kernels::padded_rows (rows)), 0.0f);
    std::vector<float> fused (values.size());
    for (std::size_t start = 0; start < values.size(); start += rows)
    {
        const std::size_t count = std::min<std::size_t> (rows, values.size() - start);
        std::copy_n (values.begin() + static_cast<std::ptrdiff_t> (start), count, bias.begin());
        auto product = tanh_of_bias (bias.data(), fused.data() + start, static_cast<int> (count));
        product.activation = FusedActivation::fast_tanh;
        nam::kernels::run (product, nam::kernels::chosen());
    }

    auto bits_of = [] (float v) { return std::bit_cast<std::uint32_t> (v); };
    EXPECT_TRUE (std::isnan (fused[0]));
    EXPECT_TRUE (std::isnan (plain[0]));
    EXPECT_TRUE (std::isnan (nam::kernels::apply_fused (values[0], FusedActivation::fast_tanh, 0.0f)));
    std::size_t wrong = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
    {
        const float x = values[i];
        const float y = fused[i];
        const bool in_bounds = std::abs (y) <= kLargest;
        const bool saturated = std::abs (x) < kBound
                               || (bits_of (y) == bits_of (std::copysign (at_bound, x)) && bits_of (y) == bits_of (plain[i])
                                   && bits_of (y) == bits_of (nam::kernels::apply_fused (x, FusedActivation::fast_tanh, 0.0f)));
        if ((! in_bounds || ! saturated) && wrong++ < 10)
            ADD_FAILURE() << x << " gives " << y << ", the plain loop " << plain[i];
    }
    EXPECT_EQ (wrong, 0u);
}

// The fused tanh against tanh in long double over every 1009th float up to 10, both signs: at
// most 6 units in the last place of the result (over every float: 5.2 with fused multiply-adds,
// 6.0 without), exactly +-1 from 9.0109139 on, where tanh rounds to 1.
TEST_P (KernelBuild, FusedTanhIsWithinSixUnitsInTheLastPlace)
{
    std::vector<float> values;
    for (std::uint32_t bits = 1; bits < 0x41200000u; bits += 1009) // up to 10
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        values.push_back (x);
        values.push_back (-x);
    }
    constexpr int rows = 256;
    std::vector<float> bias (static_cast<std::size_t> (nam::kernels::padded_rows (rows)), 0.0f);
    float out[rows] = {};
    const auto product = tanh_of_bias (bias.data(), out, rows);

    double worst = 0.0;
    float worst_at = 0.0f;
    for (std::size_t start = 0; start < values.size(); start += rows)
    {
        const std::size_t count = std::min<std::size_t> (rows, values.size() - start);
        std::copy_n (values.begin() + static_cast<std::ptrdiff_t> (start), count, bias.begin());
        nam::kernels::run (product, nam::kernels::chosen());
        for (std::size_t i = 0; i < count; ++i)
        {
            const float x = bias[i];
            const long double exact = std::tanh (static_cast<long double> (x));
            const float rounded = static_cast<float> (exact);
            if (std::abs (x) >= 9.01091385f)
            {
                ASSERT_EQ (out[i], rounded) << x;
            }
            const long double ulp = std::nextafter (std::abs (rounded), 2.0f) - std::abs (rounded);
            const double error = static_cast<double> (std::abs (out[i] - exact) / ulp);
            if (error > worst)
            {
                worst = error;
                worst_at = x;
            }
        }
    }
    EXPECT_LE (worst, 6.0) << "at " << worst_at;
}

// Each build must reproduce the independent reference outputs on its own.
TEST_P (KernelBuild, ModelsMatchTheirReferences)
{
    using namespace vantor::test::wavenet;
    const std::pair<const char*, const char*> fixtures[] = {
        { "wavenet", "two_arrays_legacy" }, { "wavenet", "gated_blended" }, { "wavenet", "film" },
        { "wavenet", "condition_head" },    { "wavenet", "depthwise" },     { "convnet", "plain" },
        { "convnet", "batchnorm" },         { "convnet", "groups" },        { "convnet", "groups_no_batchnorm" },
    };
    for (const auto& [folder, name] : fixtures)
    {
        const auto f = load_reference_fixture (folder, name);
        auto model = fresh_model (f, f.block_size);
        const auto output = run_fixed_blocks (*model, f.input, f.block_size);
        EXPECT_LE (max_difference (output, f.expected), 5e-6f * std::max (1.0f, peak (f.expected))) << folder << "/" << name;
    }
}

INSTANTIATE_TEST_SUITE_P (Builds, KernelBuild, ::testing::Values (KernelSet::portable, KernelSet::avx2, KernelSet::avx512),
                          [] (const auto& info) { return std::string (name_of (info.param)); });
} // namespace
