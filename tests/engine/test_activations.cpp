#include <gtest/gtest.h>

#include <cmath>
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

std::shared_ptr<Activation> Make (const std::string& config_text)
{
    return nam::activations::get_activation (nam::activations::parse_activation_config (json::parse (config_text)));
}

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

TEST (Activations, EveryFormAppliesTheSameFunction)
{
    const char* configs[] = {
        R"("Tanh")",    R"("Hardtanh")", R"("Fasttanh")", R"("ReLU")", R"("LeakyReLU")", R"("Sigmoid")",
        R"("SiLU")",    R"("Hardswish")", R"("LeakyHardtanh")", R"("Softsign")",
        R"({"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3]})",
    };
    Eigen::MatrixXf values (3, 5);
    for (Eigen::Index i = 0; i < values.size(); ++i)
        values.data()[i] = -4.0f + 0.6f * static_cast<float> (i);

    for (const char* config : configs)
    {
        const auto activation = Make (config);
        Eigen::MatrixXf by_apply = values;
        activation->Apply (by_apply.data(), static_cast<long> (by_apply.size()));

        Eigen::MatrixXf by_block = values, by_view = values, by_matrix = values;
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
        activation->ApplyBlockView (band.topRows (2));
        EXPECT_EQ (band.row (2), values.row (2)) << config;
        Eigen::MatrixXf band_columns = values.topRows (2);
        for (Eigen::Index c = 0; c < band_columns.cols(); ++c)
            activation->Apply (band_columns.col (c).data(), 2);
        EXPECT_EQ (band.topRows (2), band_columns) << config;
    }
}

TEST (Activations, PReLUGivesEachChannelItsSlope)
{
    const auto prelu = Make (R"({"type": "PReLU", "negative_slopes": [0.1, 0.2]})");
    Eigen::MatrixXf expected (2, 3);
    expected << -0.1f, -0.1f, -0.1f, //
        -0.2f, -0.2f, -0.2f;

    Eigen::MatrixXf m = Eigen::MatrixXf::Constant (2, 3, -1.0f);
    prelu->Apply (m.data(), 6);
    EXPECT_EQ (m, expected);

    m.setConstant (-1.0f);
    prelu->ApplyMatrix (m);
    EXPECT_EQ (m, expected);

    // More rows than slopes wrap round the list instead of reading past it.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant (3, 2, -1.0f);
    prelu->ApplyMatrix (tall);
    EXPECT_EQ (tall.col (1), Eigen::Vector3f (-0.1f, -0.2f, -0.1f));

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
        EXPECT_EQ (a.use_count(), 1) << text;
    }
    EXPECT_EQ (Applied (*Make (R"({"type": "PReLU"})"), { -1.0f })[0], -0.01f);
    EXPECT_EQ (Applied (*Make (R"({"type": "LeakyReLU"})"), { -1.0f })[0], -0.01f);

    EXPECT_EQ (nam::activations::get_activation (nam::activations::make_activation_config (static_cast<ActivationType> (42))),
               nullptr);
}

TEST (ActivationConfig, ParsesNamesAndParameters)
{
    EXPECT_EQ (nam::activations::parse_activation_config ("LeakyHardTanh").type, ActivationType::LeakyHardtanh);
    EXPECT_EQ (nam::activations::parse_activation_config ("LeakyHardtanh").type, ActivationType::LeakyHardtanh);

    const auto both = nam::activations::parse_activation_config (
        json::parse (R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [0.1, 0.3]})"));
    EXPECT_EQ (both.negative_slope, 0.2f);
    EXPECT_FALSE (both.negative_slopes.has_value());

    const auto plain = nam::activations::parse_activation_config ("PReLU");
    EXPECT_FALSE (plain.negative_slope.has_value());
    EXPECT_FALSE (plain.negative_slopes.has_value());

    // Parameters of kinds that take none are ignored, whatever they hold.
    EXPECT_EQ (nam::activations::parse_activation_config (json::parse (R"({"type": "Tanh", "negative_slope": "x"})")).type,
               ActivationType::Tanh);

    const auto sigmoid = nam::activations::make_activation_config (ActivationType::Sigmoid);
    EXPECT_EQ (sigmoid.type, ActivationType::Sigmoid);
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
