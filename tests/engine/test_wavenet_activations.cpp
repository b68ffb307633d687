// The vectorised activations of the WaveNet against the engine's value-by-value ones.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/wavenet_activations.h"

namespace
{
using nam::activations::ActivationType;

// Distance in representable floats; 0 for equal values, either zero sign.
std::int64_t ulps (float a, float b)
{
    // Equal values return 0 before any bit work, which also covers +0 against -0.
    if (a == b)
        return 0;
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof ia);
    std::memcpy (&ib, &b, sizeof ib);
    // Map the sign-magnitude bit patterns onto one ordered integer line.
    const auto ordered = [] (std::int32_t i) { return i < 0 ? std::int64_t { INT32_MIN } - i : std::int64_t { i }; };
    return std::llabs (ordered (ia) - ordered (ib));
}

// Every 1009th float from 1e-30 to 100, both signs: about two million values over every range.
std::vector<float> sweep()
{
    std::vector<float> values;
    float x = 1e-30f;
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // For positive floats the bit pattern grows with the value, so adding 1009 steps upward
    // through every exponent range until 100 is passed.
    for (; x < 100.0f; bits += 1009, std::memcpy (&x, &bits, sizeof x))
    {
        values.push_back (x);
        values.push_back (-x);
    }
    // Zeros, a subnormal, huge values and 0.625 are added outside the stepped range.
    values.insert (values.end(), { 0.0f, -0.0f, 0.625f, -0.625f, 1e-40f, -1e-40f, 1e30f, -1e30f });
    return values;
}

TEST (WaveNetActivations, WithinRoundingOfTheScalarForms)
{
    struct Case
    {
        ActivationType type;
        std::int64_t max_ulps;
    };
    const auto x = sweep();
    // Allowed ulp distance for each function; SiLU gets the widest.
    for (const Case c : { Case { ActivationType::Tanh, 3 }, Case { ActivationType::Sigmoid, 4 }, Case { ActivationType::SiLU, 5 } })
    {
        const auto config = nam::activations::make_activation_config (c.type);
        auto fast = x;
        auto scalar = x;
        // Each copy is transformed in place, one by the vectorised form and one by the scalar
        // form, over the same inputs.
        nam::wavenet::make_activation (config)->Apply (fast.data(), static_cast<long> (fast.size()));
        nam::activations::get_activation (config)->Apply (scalar.data(), static_cast<long> (scalar.size()));
        std::int64_t worst = 0;
        std::size_t at = 0;
        // Keeps the first index of the worst distance so that a failure names its input.
        for (std::size_t i = 0; i < x.size(); ++i)
            if (const auto d = ulps (fast[i], scalar[i]); d > worst)
            {
                worst = d;
                at = i;
            }
        EXPECT_LE (worst, c.max_ulps) << static_cast<int> (c.type) << " at " << x[at] << ": " << fast[at] << " vs " << scalar[at];
    }
}

TEST (WaveNetActivations, SpecialValues)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.0f };
    // tanh must keep NaN as NaN, saturate the infinities to exactly 1 and -1, and map 0 to 0.
    nam::wavenet::make_activation (nam::activations::make_activation_config (ActivationType::Tanh))->Apply (v.data(), 4);
    EXPECT_TRUE (std::isnan (v[0]));
    EXPECT_EQ (v[1], 1.0f);
    EXPECT_EQ (v[2], -1.0f);
    EXPECT_EQ (v[3], 0.0f);
}

TEST (WaveNetActivations, AValueDoesNotDependOnItsPlaceInTheRun)
{
    const auto tanh = nam::wavenet::make_activation (nam::activations::make_activation_config (ActivationType::Tanh));
    std::vector<float> x (37);
    // Inputs run from -6 to 7.32 in steps of 0.37.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.37f * static_cast<float> (i) - 6.0f;
    auto whole = x;
    tanh->Apply (whole.data(), static_cast<long> (whole.size()));
    // Every start offset, with runs of 1, 3 and 9 values cut at the array's end, puts the same
    // input at different positions within a run. Results must match the whole-array pass bit for
    // bit.
    for (std::size_t start = 0; start < x.size(); ++start)
        for (long count : { 1L, 3L, 9L })
        {
            auto part = x;
            const long n = std::min<long> (count, static_cast<long> (x.size() - start));
            tanh->Apply (part.data() + start, n);
            for (long i = 0; i < n; ++i)
                ASSERT_EQ (part[start + static_cast<std::size_t> (i)], whole[start + static_cast<std::size_t> (i)]) << start;
        }
}

TEST (WaveNetActivations, OtherKindsAreTheEngines)
{
    const auto relu = nam::activations::make_activation_config (ActivationType::ReLU);
    // The returned handles must be equal, so for ReLU the WaveNet factory hands back the engine's
    // own activation.
    EXPECT_EQ (nam::wavenet::make_activation (relu), nam::activations::get_activation (relu));
}
} // namespace
