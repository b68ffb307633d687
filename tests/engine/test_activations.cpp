/*
 * Tests the NAM activation functions made from JSON configurations: values at chosen points,
 * agreement of the flat-array and Eigen forms without heap allocation, and Fasttanh matching its
 * rational formula to the bit across the whole float range and where it saturates. It also checks
 * PReLU's per-row slopes, which kinds are shared singletons, and what the parser accepts and
 * refuses. Make turns text into an activation through parse_activation_config and get_activation;
 * Applied runs Apply on a copy and returns it. In expected values NaN demands a NaN result and
 * kAny skips the point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "nam/activations.h"

using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nlohmann::json;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Marks a result the test leaves open.
constexpr float kAny = std::numeric_limits<float>::infinity();

// Throws on text that is not JSON or not a valid configuration; gives null for a type
// get_activation does not know, as the end of SharedSingletonsAndOwnedInstances checks.
std::shared_ptr<Activation> Make (const std::string& config_text)
{
    return nam::activations::get_activation (nam::activations::parse_activation_config (json::parse (config_text)));
}

// Takes the values by copy, so the caller's vector is left as it was; Apply works in place over
// all of them.
std::vector<float> Applied (const Activation& activation, std::vector<float> values)
{
    activation.Apply (values.data(), static_cast<long> (values.size()));
    return values;
}

struct ValueCase
{
    const char* config;
    std::vector<float> inputs;
    std::vector<float> expected;
    float tolerance = 3e-7f; // relative, and absolute below 1; 0 asks for the exact float
};

TEST (Activations, ValuesAtNamedPoints)
{
    const std::vector<float> x { -3.0f, -0.5f, 0.0f, 0.5f, 3.0f, kNaN };
    // Worked examples: LeakyReLU's default slope 0.01 gives -3 × 0.01 = -0.03; with both PReLU
    // keys the scalar 0.2 wins, so -3 → -0.6; Hardswish at -0.5 is -0.5 × 2.5 / 6 = -0.2083;
    // LeakyHardtanh with min -2 and slope 0.5 maps -3 to -2 + 0.5 × (-1) = -2.5, and with max 0.25
    // and slope 2 maps 3 to 0.25 + 2 × 2.75 = 5.75. Either capital T in LeakyHardtanh is accepted.
    const ValueCase cases[] = {
        { R"("Tanh")", x, { -0.99505475f, -0.46211716f, 0.0f, 0.46211716f, 0.99505475f, kNaN } },
        { R"("Hardtanh")", x, { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, kAny } },
        { R"("Fasttanh")",
          { -3.0f, -2.0f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, kNaN },
          { -0.9951084f, -0.9637174f, -0.7618435f, -0.4617346f, 0.0f, 0.4617346f, 0.7618435f, 0.9637174f, 0.9951084f, kNaN } },
        // Zero and NaN take the negative branch.
        { R"("ReLU")", x, { 0.0f, 0.0f, 0.0f, 0.5f, 3.0f, 0.0f } },
        { R"("LeakyReLU")", x, { -0.03f, -0.005f, 0.0f, 0.5f, 3.0f, kNaN } },
        { R"({"type": "LeakyReLU", "negative_slope": 0.2})", x, { -0.6f, -0.1f, 0.0f, 0.5f, 3.0f, kNaN } },
        { R"("PReLU")", x, { -0.03f, -0.005f, 0.0f, 0.5f, 3.0f, kNaN } },
        { R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [0.1, 0.3]})", x,
          { -0.6f, -0.1f, 0.0f, 0.5f, 3.0f, kNaN } },
        { R"("Sigmoid")", x, { 0.047425873f, 0.37754067f, 0.5f, 0.62245933f, 0.95257413f, kNaN } },
        { R"("SiLU")", x, { -0.14227762f, -0.18877033f, 0.0f, 0.31122967f, 2.8577224f, kNaN } },
        { R"("Hardswish")", { -4.0f, -3.0f, -0.5f, 0.0f, 0.5f, 3.0f, 4.0f, kNaN },
          { 0.0f, 0.0f, -0.20833333f, 0.0f, 0.29166667f, 3.0f, 4.0f, kNaN } },
        // Multiplying by 0.16666667f rounds differently from dividing by 6 here.
        { R"("Hardswish")", { -2.9993f }, { -0.000349916809f }, 0.0f },
        { R"("LeakyHardtanh")", x, { -1.02f, -0.5f, 0.0f, 0.5f, 1.02f, kNaN } },
        { R"({"type": "LeakyHardtanh", "max_val": 2})", x, { -1.02f, -0.5f, 0.0f, 0.5f, 2.01f, kNaN } },
        { R"({"type": "LeakyHardTanh", "min_val": -2, "max_val": 0.25, "min_slope": 0.5, "max_slope": 2})", x,
          { -2.5f, -0.5f, 0.0f, 0.75f, 5.75f, kNaN } },
        { R"("Softsign")", x, { -0.75f, -0.33333334f, 0.0f, 0.33333334f, 0.75f, kNaN } },
    };

    for (const auto& c : cases)
    {
        const auto activation = Make (c.config);
        ASSERT_NE (activation, nullptr) << c.config;
        const auto y = Applied (*activation, c.inputs);
        for (size_t i = 0; i < y.size(); ++i)
        {
            // The allowed error scales with the expected value only above 1: e = 3 with the
            // default 3e-7 allows 9e-7, e = 0.5 allows 3e-7, and a tolerance of 0 allows none.
            const float e = c.expected[i];
            if (std::isinf (e))
                continue;
            if (std::isnan (e))
                EXPECT_TRUE (std::isnan (y[i])) << c.config << " at " << c.inputs[i];
            else
                EXPECT_NEAR (y[i], e, c.tolerance * std::max (1.0f, std::abs (e))) << c.config << " at " << c.inputs[i];
        }
    }
}

// Each configuration goes through Apply on a flat array and through ApplyBlock, ApplyBlockView and
// ApplyMatrix, which must give the same floats exactly.
TEST (Activations, EveryFormAppliesTheSameFunction)
{
    // PReLU gets three slopes for the three rows, so in column-major storage a flat index modulo
    // three is the row and Apply agrees with the matrix forms.
    const char* configs[] = {
        R"("Tanh")",    R"("Hardtanh")", R"("Fasttanh")", R"("ReLU")", R"("LeakyReLU")", R"("Sigmoid")",
        R"("SiLU")",    R"("Hardswish")", R"("LeakyHardtanh")", R"("Softsign")",
        R"({"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3]})",
    };
    // Fifteen values from -4 to 4.4 in steps of 0.6, filled in storage order, so each kink at -3,
    // -1, 0, 1 and 3 has points on both sides.
    Eigen::MatrixXf values (3, 5);
    for (Eigen::Index i = 0; i < values.size(); ++i)
        values.data()[i] = -4.0f + 0.6f * static_cast<float> (i);

    for (const char* config : configs)
    {
        const auto activation = Make (config);
        Eigen::MatrixXf by_apply = values;
        activation->Apply (by_apply.data(), static_cast<long> (by_apply.size()));

        Eigen::MatrixXf by_block = values, by_view = values, by_matrix = values;
        // The copies are made before the counter exists, so only the three block calls are
        // counted.
        vantor::test::AllocationCounter counter;
        activation->ApplyBlock (by_block.leftCols (5));
        activation->ApplyBlockView (by_view);
        activation->ApplyMatrix (by_matrix);
        EXPECT_EQ (counter.count(), 0u) << config;

        EXPECT_EQ (by_block, by_apply) << config;
        EXPECT_EQ (by_view, by_apply) << config;
        EXPECT_EQ (by_matrix, by_apply) << config;

        // A band of rows is applied where it lies and nowhere else.
        Eigen::MatrixXf band = values;
        // In the two-row copy below each column's two floats are contiguous, so Apply per column
        // gives what the band must hold; row 2 must stay untouched.
        activation->ApplyBlockView (band.topRows (2));
        EXPECT_EQ (band.row (2), values.row (2)) << config;
        Eigen::MatrixXf band_columns = values.topRows (2);
        for (Eigen::Index c = 0; c < band_columns.cols(); ++c)
            activation->Apply (band_columns.col (c).data(), 2);
        EXPECT_EQ (band.topRows (2), band_columns) << config;
    }
}

// The rational approximation without its saturation: wherever this is finite the activation
// must give its value to the bit.
float unsaturated_fast_tanh (float v)
{
    // a is |v| and q is v²; at v = 0 the numerator is 0 and the denominator 2.44506645, so zero
    // maps to zero.
    const float a = std::abs (v), q = v * v;
    const float numerator = v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a));
    return numerator / (2.44506645f + (2.44506645f + q) * std::abs (v + 0.814642727f * v * a));
}

// Every float from 1e6 up and every 13th below, both signs. The ratio's numerator and
// denominator overflow from |v| = 4.51174042e9 on (to an infinity, then to a NaN); from there
// the activation holds its value at the float below, 1.00808203, so the large end does not
// step. That is not the largest value: the ratio wanders by a few units in the last place
// around its limit of 0.821226656 / 0.814642727 (as far down as |v| = 1e3), up to 1.00808227.
TEST (Activations, FasttanhKeepsItsValuesAndSaturatesWhereTheRatioOverflows)
{
    const auto activation = Make (R"("Fasttanh")");
    // Inputs go through Apply 65536 at a time, which bounds the buffers.
    constexpr std::size_t kChunk = 1 << 16;
    constexpr std::uint32_t kInfinity = 0x7f800000u, kSign = 0x80000000u;
    // Bit patterns below that of 1e6 are stepped by 13, the rest one by one.
    const std::uint32_t dense = std::bit_cast<std::uint32_t> (1e6f);
    std::vector<std::uint32_t> inputs (kChunk);
    std::vector<float> before (kChunk), positive (kChunk), negative (kChunk);

    // Bit patterns of non-negative floats order as the floats do (and NaN above infinity).
    std::uint64_t changed = 0, not_finite = 0, uneven = 0;
    std::uint32_t largest_before = 0; // of the unsaturated ratio, where it is finite
    std::uint32_t largest = 0;        // of the activation's magnitude
    std::uint32_t overflow = ~0u;     // the smallest magnitude whose ratio is not finite
    std::uint32_t lowest_after = ~0u, highest_after = 0; // the activation's values there
    // next is 64-bit, so stepping past the pattern of infinity cannot wrap; the last input is
    // +infinity itself.
    for (std::uint64_t next = 0; next <= kInfinity;)
    {
        std::size_t count = 0;
        for (; count < kChunk && next <= kInfinity; next += next < dense ? 13 : 1)
            inputs[count++] = static_cast<std::uint32_t> (next);
        for (std::size_t i = 0; i < count; ++i)
        {
            positive[i] = std::bit_cast<float> (inputs[i]);
            negative[i] = -positive[i];
            before[i] = unsaturated_fast_tanh (positive[i]);
        }
        activation->Apply (positive.data(), static_cast<long> (count));
        activation->Apply (negative.data(), static_cast<long> (count));
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto y = std::bit_cast<std::uint32_t> (positive[i]);
            const auto old = std::bit_cast<std::uint32_t> (before[i]);
            // A magnitude pattern below infinity's is a finite float; NaN and infinity patterns
            // lie at or above it.
            const bool finite_before = (old & ~kSign) < kInfinity;
            changed += finite_before && y != old;
            largest_before = std::max (largest_before, finite_before ? old : 0u);
            // overflow, lowest_after and highest_after only take values from inputs whose formula
            // is not finite; ~0u and 0u are neutral for the others.
            overflow = std::min (overflow, finite_before ? ~0u : inputs[i]);
            lowest_after = std::min (lowest_after, finite_before ? ~0u : y);
            highest_after = std::max (highest_after, finite_before ? 0u : y);
            not_finite += (y & ~kSign) >= kInfinity;
            largest = std::max (largest, y & ~kSign);
            // Each negative input must give exactly the positive result with its sign bit flipped.
            uneven += std::bit_cast<std::uint32_t> (negative[i]) != (y ^ kSign);
        }
    }

    EXPECT_EQ (changed, 0u);
    EXPECT_EQ (not_finite, 0u);
    EXPECT_EQ (uneven, 0u);
    EXPECT_EQ (overflow, 0x4f8675d9u); // 4.51174042e9
    // From the overflow on, up to infinity, one value: the one at the float below.
    constexpr std::uint32_t kAtBound = 0x3f8108d5u; // 1.00808203
    // The float one below the overflow point is the largest tested input whose formula is still
    // finite.
    EXPECT_EQ (std::bit_cast<std::uint32_t> (Applied (*activation, { std::bit_cast<float> (overflow - 1) })[0]), kAtBound);
    EXPECT_EQ (lowest_after, kAtBound);
    EXPECT_EQ (highest_after, kAtBound);
    // The largest output comes from where the formula is finite, not from the saturated region.
    EXPECT_EQ (largest, largest_before);
    EXPECT_EQ (largest, 0x3f8108d7u); // 1.00808227

    // NaN stays NaN, whatever its sign or payload.
    for (const std::uint32_t nan_bits : { 0x7fc00000u, 0xffc00000u, 0x7f800001u, 0xffbfffffu })
        EXPECT_TRUE (std::isnan (Applied (*activation, { std::bit_cast<float> (nan_bits) })[0])) << std::hex << nan_bits;
}

TEST (Activations, PReLUGivesEachChannelItsSlope)
{
    const auto prelu = Make (R"({"type": "PReLU", "negative_slopes": [0.1, 0.2]})");
    Eigen::MatrixXf expected (2, 3);
    expected << -0.1f, -0.1f, -0.1f, //
        -0.2f, -0.2f, -0.2f;

    Eigen::MatrixXf m = Eigen::MatrixXf::Constant (2, 3, -1.0f);
    // Flat index i takes slope i mod 2; with two rows stored column by column that is the row, so
    // rows get -0.1 and -0.2.
    prelu->Apply (m.data(), 6);
    EXPECT_EQ (m, expected);

    m.setConstant (-1.0f);
    prelu->ApplyMatrix (m);
    EXPECT_EQ (m, expected);

    // More rows than slopes wrap round the list instead of reading past it.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant (3, 2, -1.0f);
    prelu->ApplyMatrix (tall);
    EXPECT_EQ (tall.col (1), Eigen::Vector3f (-0.1f, -0.2f, -0.1f));

    // A PReLU built directly with no slopes throws.
    EXPECT_THROW (nam::activations::ActivationPReLU (std::vector<float> {}), std::invalid_argument);
}

TEST (Activations, SharedSingletonsAndOwnedInstances)
{
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign", "LeakyReLU" })
    {
        const std::string text = std::string ("\"") + name + "\"";
        auto first = Make (text);
        const Activation* address = first.get();
        first.reset(); // must not delete the singleton
        EXPECT_EQ (Make (text).get(), address) << name;
        // LeakyReLU as an object is a new instance each time (it is in the list below), so only
        // its string form is compared.
        if (std::string (name) != "LeakyReLU")
        {
            EXPECT_EQ (Make (std::string (R"({"type": ")") + name + "\"}").get(), address) << name;
        }
    }

    // Kinds with parameters from an object are new objects each time.
    for (const char* text : { R"("PReLU")", R"({"type": "PReLU"})", R"("LeakyHardtanh")", R"({"type": "LeakyReLU"})" })
    {
        const auto a = Make (text);
        const auto b = Make (text);
        EXPECT_NE (a.get(), b.get()) << text;
        // The caller holds the only reference, unlike the singletons.
        EXPECT_EQ (a.use_count(), 1) << text;
    }
    // With no slope given, PReLU and LeakyReLU default to 0.01: -1 → -0.01.
    EXPECT_EQ (Applied (*Make (R"({"type": "PReLU"})"), { -1.0f })[0], -0.01f);
    EXPECT_EQ (Applied (*Make (R"({"type": "LeakyReLU"})"), { -1.0f })[0], -0.01f);

    // A type outside the enumeration yields null rather than throwing.
    EXPECT_EQ (nam::activations::get_activation (nam::activations::make_activation_config (static_cast<ActivationType> (42))),
               nullptr);
}

TEST (ActivationConfig, ParsesNamesAndParameters)
{
    EXPECT_EQ (nam::activations::parse_activation_config ("LeakyHardTanh").type, ActivationType::LeakyHardtanh);
    EXPECT_EQ (nam::activations::parse_activation_config ("LeakyHardtanh").type, ActivationType::LeakyHardtanh);

    const auto both = nam::activations::parse_activation_config (
        json::parse (R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [0.1, 0.3]})"));
    // With both keys the scalar slope is kept and the list dropped.
    EXPECT_EQ (both.negative_slope, 0.2f);
    EXPECT_FALSE (both.negative_slopes.has_value());

    const auto plain = nam::activations::parse_activation_config ("PReLU");
    // Plain PReLU carries neither slope; the 0.01 seen above comes from the activation, not the
    // parser.
    EXPECT_FALSE (plain.negative_slope.has_value());
    EXPECT_FALSE (plain.negative_slopes.has_value());

    // Parameters of kinds that take none are ignored, whatever they hold.
    EXPECT_EQ (nam::activations::parse_activation_config (json::parse (R"({"type": "Tanh", "negative_slope": "x"})")).type,
               ActivationType::Tanh);

    const auto sigmoid = nam::activations::make_activation_config (ActivationType::Sigmoid);
    EXPECT_EQ (sigmoid.type, ActivationType::Sigmoid);
    // A configuration made from a type alone has all optional parameters empty.
    EXPECT_FALSE (sigmoid.negative_slope || sigmoid.negative_slopes || sigmoid.min_val || sigmoid.max_val
                  || sigmoid.min_slope || sigmoid.max_slope);
}

TEST (ActivationConfig, RefusesBadConfigurations)
{
    struct Case
    {
        std::string config;
        std::string message;
        bool exact;
    };
    // Exact cases are the parser's own messages; the rest come from nlohmann::json's type errors,
    // whose text carries a library prefix, so only a substring is checked. Names are
    // case-sensitive, and a 200-character name is cut to 64 characters followed by "...".
    const Case cases[] = {
        { R"("leakyrelu")", "Unknown activation type: leakyrelu", true },
        { R"({"type": "tanh"})", "Unknown activation type: tanh", true },
        { "\"" + std::string (200, 'x') + "\"", "Unknown activation type: " + std::string (64, 'x') + "...", true },
        { "3", "Invalid activation config: expected string or object", true },
        { "null", "Invalid activation config: expected string or object", true },
        { R"(["Tanh"])", "Invalid activation config: expected string or object", true },
        { "true", "Invalid activation config: expected string or object", true },
        { R"({"type": 3})", "type must be string, but is number", false },
        { R"({"negative_slope": 0.1})", "key 'type' not found", false },
        { R"({"type": "PReLU", "negative_slopes": 0.1})", "type must be array, but is number", false },
        { R"({"type": "PReLU", "negative_slopes": []})", "Invalid activation config: negative_slopes must not be empty", true },
        { R"({"type": "PReLU", "negative_slopes": [0.1, "a"]})", "type must be number, but is string", false },
        { R"({"type": "PReLU", "negative_slope": [0.1]})", "type must be number, but is array", false },
        { R"({"type": "LeakyReLU", "negative_slope": true})", "type must be number, but is boolean", false },
        { R"({"type": "LeakyHardtanh", "max_slope": null})", "type must be number, but is null", false },
    };
    for (const auto& c : cases)
    {
        // Stays as written when nothing throws, so a missing error shows in the failure message.
        std::string what = "(no error)";
        try
        {
            nam::activations::parse_activation_config (json::parse (c.config));
        }
        catch (const std::exception& e)
        {
            what = e.what();
        }
        if (c.exact)
            EXPECT_EQ (what, c.message) << c.config;
        else
            EXPECT_NE (what.find (c.message), std::string::npos) << c.config << ": " << what;
    }
}
} // namespace
