/*
 * Implements the network's element-wise activation functions and builds them from model JSON. Each
 * kind overrides Apply on a flat run of floats. The base helpers turn a matrix or view into one
 * Apply call when its columns touch, or into one call per column when they don't.
 * parse_activation_config turns a string or an object into an ActivationConfig, and get_activation
 * turns that config into a shared instance. Kinds without parameters, and a LeakyReLU with no
 * slope set, share function-local singletons held by non-deleting pointers; any configured slope
 * or bound gets a newly allocated object.
 */
#include "nam/activations.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "nam/fast_tanh.h"
#include "nam/json_read.h"

namespace nam::activations
{
// ---------------------------------------------------------------------------------------
// Base forms

void Activation::ApplyToView (float* data, Eigen::Index rows, Eigen::Index cols, Eigen::Index outer_stride) const
{
    // When the outer stride equals the row count, the columns have no gaps, so one Apply covers
    // rows × cols values; a single column is contiguous at any stride. Example: 8 rows at stride
    // 16 over 3 columns makes three calls of 8 values, starting at 0, 16 and 32, and leaves the
    // gap values untouched.
    if (outer_stride == rows || cols <= 1)
    {
        Apply (data, static_cast<long> (rows * cols));
        return;
    }
    for (Eigen::Index c = 0; c < cols; ++c)
        Apply (data + c * outer_stride, static_cast<long> (rows));
}

void Activation::ApplyBlock (BlockView block) const
{
    // Whole columns of a column-major matrix lie one after another.
    Apply (block.data(), static_cast<long> (block.rows() * block.cols()));
}

void Activation::ApplyBlockView (MatrixView view) const
{
    ApplyToView (view.data(), view.rows(), view.cols(), view.outerStride());
}

// PReLU supplies its own ApplyMatrix, because its slope depends on each value's position within
// its column.
void Activation::ApplyMatrix (MatrixView matrix) const
{
    ApplyToView (matrix.data(), matrix.rows(), matrix.cols(), matrix.outerStride());
}

// ---------------------------------------------------------------------------------------
// The kinds. Comparisons are strict, so 0 and NaN take the "else" branch. The loops other
// than those calling tanhf and expf are free of branches so that they vectorise.

namespace
{
// a where condition holds, else b, chosen through bit masks. Under the default
// -ftrapping-math the compiler keeps `condition ? a : b` on floats as a branch, which
// stops the loop from vectorising and mispredicts on audio.
inline float choose (bool condition, float a, float b)
{
    // A true condition gives 0 − 1, which has all bits set and keeps a's bits; false gives 0 and
    // keeps b's. Both a and b are computed for every value, whichever one is kept.
    const std::uint32_t mask = 0u - static_cast<std::uint32_t> (condition);
    return std::bit_cast<float> ((std::bit_cast<std::uint32_t> (a) & mask) | (std::bit_cast<std::uint32_t> (b) & ~mask));
}

inline float leaky (float v, float slope)
{
    // v * slope is computed even for positive v. Example with slope 0.01: v = −2 gives −0.02, v =
    // 3 gives 3, and v = 0 takes the else branch as 0 * slope.
    return choose (v > 0.0f, v, v * slope);
}
} // namespace

void ActivationTanh::Apply (float* data, long count) const
{
    for (long i = 0; i < count; ++i)
        data[i] = std::tanh (data[i]);
}

void ActivationHardTanh::Apply (float* data, long count) const
{
    // A NaN input becomes −1: std::max returns its first argument when the comparison is false,
    // and min then keeps −1.
    for (long i = 0; i < count; ++i)
        data[i] = std::min (1.0f, std::max (-1.0f, data[i]));
}

void ActivationFastTanh::Apply (float* data, long count) const
{
    long i = 0;
#if NAM_VECTOR_TYPES
    // Four at a time by hand: the compiler does not vectorise the loop through the bound's
    // minimum and maximum. Each lane gives the bits the single value does.
    for (; i + 4 <= count; i += 4)
    {
        kernels::vectors::V4 v;
        // Copying through memcpy needs no alignment of data + i and avoids type punning.
        __builtin_memcpy (&v, data + i, sizeof v);
        fast_tanh (v);
        __builtin_memcpy (data + i, &v, sizeof v);
    }
#endif
    // Handles the last count % 4 values, or all of them when NAM_VECTOR_TYPES is off; for example,
    // count 10 leaves values 8 and 9 for this loop.
    for (; i < count; ++i)
        fast_tanh (data[i]);
}

void ActivationReLU::Apply (float* data, long count) const
{
    // NaN fails the comparison and becomes 0.
    for (long i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::Apply (float* data, long count) const
{
    // Copied to a local because a store through data could alias the member, which would force a
    // reload on every pass.
    const float slope = negative_slope;
    for (long i = 0; i < count; ++i)
        data[i] = leaky (data[i], slope);
}

// One slope behaves like LeakyReLU with that slope.
ActivationPReLU::ActivationPReLU (float slope) : negative_slopes (1, slope) {}

ActivationPReLU::ActivationPReLU (std::vector<float> slopes) : negative_slopes (std::move (slopes))
{
    // The slope of a value is chosen modulo the list's length.
    if (negative_slopes.empty())
        throw std::invalid_argument ("ActivationPReLU: negative_slopes must not be empty");
}

void ActivationPReLU::Apply (float* data, long count) const
{
    const long num_slopes = static_cast<long> (negative_slopes.size());
    const float* slopes = negative_slopes.data();
    if (num_slopes == 1)
    {
        for (long i = 0; i < count; ++i)
            data[i] = leaky (data[i], slopes[0]);
        return;
    }
    // Walks the data one run of num_slopes values at a time, so no modulo is needed per value.
    for (long start = 0; start < count; start += num_slopes)
    {
        // Example with 3 slopes and count 7: runs start at 0, 3 and 6 with lengths 3, 3 and 1, so
        // value 6 takes slopes[0], since 6 mod 3 = 0.
        const long run = std::min (num_slopes, count - start);
        float* run_data = data + start;
        for (long i = 0; i < run; ++i)
            run_data[i] = leaky (run_data[i], slopes[i]);
    }
}

void ActivationPReLU::ApplyMatrix (MatrixView matrix) const
{
    // Each column is a run starting at slope 0, which is Apply's rule on one column. When
    // the slopes tile every column exactly, Apply over the whole matrix is the same rule.
    const auto num_slopes = static_cast<Eigen::Index> (negative_slopes.size());
    // Example: 4 slopes over contiguous 8-row columns take one Apply, because every column starts
    // at a multiple of 4. With 6 rows, column 1 would start on slope 6 mod 4 = 2 in a flat run, so
    // the columns are done one at a time.
    if (matrix.outerStride() == matrix.rows() && matrix.rows() % num_slopes == 0)
    {
        Apply (matrix.data(), static_cast<long> (matrix.size()));
        return;
    }
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
        Apply (matrix.data() + c * matrix.outerStride(), static_cast<long> (matrix.rows()));
}

void ActivationSigmoid::Apply (float* data, long count) const
{
    for (long i = 0; i < count; ++i)
        data[i] = 1.0f / (std::exp (-data[i]) + 1.0f);
}

void ActivationSwish::Apply (float* data, long count) const
{
    for (long i = 0; i < count; ++i)
        data[i] = (1.0f / (std::exp (-data[i]) + 1.0f)) * data[i];
}

void ActivationHardSwish::Apply (float* data, long count) const
{
    for (long i = 0; i < count; ++i)
    {
        const float v = data[i];
        // Clamps v + 3 to [0, 6]. Example: v = −1 gives c = 2 and a result of about −0.333; v at
        // or above 3 returns v, and v at or below −3 returns 0.
        const float c = v + 3.0f < 0.0f ? 0.0f : std::min (6.0f, v + 3.0f);
        // 0.16666667f is the float nearest 1/6; a multiplication, not a division by 6.
        data[i] = (c * v) * 0.16666667f;
    }
}

void ActivationLeakyHardTanh::Apply (float* data, long count) const
{
    for (long i = 0; i < count; ++i)
    {
        const float v = data[i];
        const float below = (v - min_val) * min_slope + min_val;
        const float above = (v - max_val) * max_slope + max_val;
        // below applies when v < min_val, above when v > max_val, and v otherwise; NaN passes
        // through. With the defaults (−1, 1, 0.01), v = 3 gives (3 − 1) × 0.01 + 1 = 1.02 and v =
        // −2 gives −1.01.
        data[i] = choose (v < min_val, below, choose (v > max_val, above, v));
    }
}

void ActivationSoftsign::Apply (float* data, long count) const
{
    // The divisor is at least 1 for any finite value, so the result lies in (−1, 1) and 0 stays 0.
    for (long i = 0; i < count; ++i)
        data[i] = data[i] / (std::abs (data[i]) + 1.0f);
}

// ---------------------------------------------------------------------------------------
// Look-up by name

namespace
{
using ActivationTable = std::unordered_map<std::string, std::shared_ptr<Activation>>;

// The singletons outlive every model, so the pointers must never delete them.
template <typename Kind>
std::shared_ptr<Activation> make_singleton_ptr (Kind& singleton)
{
    // The empty deleter makes the pointer non-owning: copies share a control block, but none ever
    // frees the static object.
    return std::shared_ptr<Activation> (&singleton, [] (Activation*) {});
}

// Built on first use (thread-safe) rather than as a namespace-scope static, so that a
// model built during another file's static initialisation still finds it complete.
const ActivationTable& activation_table()
{
    static ActivationTanh tanh_singleton;
    static ActivationHardTanh hardtanh_singleton;
    static ActivationFastTanh fasttanh_singleton;
    static ActivationReLU relu_singleton;
    static ActivationLeakyReLU leaky_relu_singleton (0.01f);
    static ActivationSigmoid sigmoid_singleton;
    static ActivationSwish silu_singleton;
    static ActivationHardSwish hardswish_singleton;
    static ActivationLeakyHardTanh leaky_hardtanh_singleton (-1.0f, 1.0f, 0.01f, 0.01f);
    static ActivationPReLU prelu_singleton (0.01f);
    static ActivationSoftsign softsign_singleton;

    // Each entry points at one static object, so every model that asks for, say, Tanh gets the
    // same instance.
    static const ActivationTable table {
        { "Tanh", make_singleton_ptr (tanh_singleton) },
        { "Hardtanh", make_singleton_ptr (hardtanh_singleton) },
        { "Fasttanh", make_singleton_ptr (fasttanh_singleton) },
        { "ReLU", make_singleton_ptr (relu_singleton) },
        { "LeakyReLU", make_singleton_ptr (leaky_relu_singleton) },
        { "Sigmoid", make_singleton_ptr (sigmoid_singleton) },
        { "SiLU", make_singleton_ptr (silu_singleton) },
        { "Hardswish", make_singleton_ptr (hardswish_singleton) },
        { "LeakyHardtanh", make_singleton_ptr (leaky_hardtanh_singleton) },
        { "PReLU", make_singleton_ptr (prelu_singleton) },
        { "Softsign", make_singleton_ptr (softsign_singleton) },
    };
    return table;
}

const std::unordered_map<std::string, ActivationType>& activation_type_names()
{
    // Both spellings map to LeakyHardtanh; otherwise lookup is case-sensitive, so "tanh" is
    // unknown and type_from_name throws.
    static const std::unordered_map<std::string, ActivationType> names {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    return names;
}

ActivationType type_from_name (const std::string& name)
{
    const auto& names = activation_type_names();
    const auto found = names.find (name);
    if (found == names.end())
        throw std::runtime_error ("Unknown activation type: " + short_text (name));
    return found->second;
}

float read_float (const nlohmann::json& object, const char* key, float default_value)
{
    // A missing key gives default_value; a key that is present must hold a number, or read_number
    // or to_float reports it.
    return object.contains (key) ? to_float (read_number (object[key]), std::string ("Activation config: '") + key + "'") : default_value;
}

std::vector<float> read_slopes (const nlohmann::json& slopes)
{
    // Throws the same nlohmann type_error, code 302, that a failed get would, so callers handle
    // one error type for a non-array.
    if (! slopes.is_array())
        throw nlohmann::json::type_error::create (302, "type must be array, but is " + std::string (slopes.type_name()),
                                                  &slopes);
    if (slopes.empty())
        throw std::runtime_error ("Invalid activation config: negative_slopes must not be empty");

    std::vector<float> values;
    values.reserve (slopes.size());
    for (const auto& slope : slopes)
        values.push_back (to_float (read_number (slope), "Activation config: 'negative_slopes'"));
    return values;
}

std::shared_ptr<Activation> table_entry (const char* name)
{
    // at throws std::out_of_range for an unlisted name; get_activation passes only names that are
    // in the table.
    return activation_table().at (name);
}
} // namespace

ActivationConfig make_activation_config (ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig parse_activation_config (const nlohmann::json& config)
{
    // A bare string sets only the type; get_activation then supplies defaults or a shared
    // singleton.
    if (config.is_string())
        return make_activation_config (type_from_name (config.get<std::string>()));

    if (! config.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    // An object without "type" names nothing: the library's missing-key error refuses it.
    ActivationConfig result = make_activation_config (type_from_name (config.at ("type").get<std::string>()));
    switch (result.type)
    {
        case ActivationType::PReLU:
            // negative_slope wins when both keys are present. With neither, both stay unset and
            // get_activation builds one slope of 0.01.
            if (config.contains ("negative_slope"))
                result.negative_slope = to_float (read_number (config["negative_slope"]), "Activation config: 'negative_slope'");
            else if (config.contains ("negative_slopes"))
                result.negative_slopes = read_slopes (config["negative_slopes"]);
            break;
        case ActivationType::LeakyReLU:
            // An object config always sets a slope here, so it gets its own instance; a string
            // config leaves the slope unset and gets the shared 0.01 singleton.
            result.negative_slope = read_float (config, "negative_slope", 0.01f);
            break;
        case ActivationType::LeakyHardtanh:
            // These defaults match the ones get_activation falls back to when the fields are
            // unset.
            result.min_val = read_float (config, "min_val", -1.0f);
            result.max_val = read_float (config, "max_val", 1.0f);
            result.min_slope = read_float (config, "min_slope", 0.01f);
            result.max_slope = read_float (config, "max_slope", 0.01f);
            break;
        default:
            break;
    }
    return result;
}

std::shared_ptr<Activation> get_activation (const ActivationConfig& config)
{
    switch (config.type)
    {
        case ActivationType::Tanh: return table_entry ("Tanh");
        case ActivationType::Hardtanh: return table_entry ("Hardtanh");
        case ActivationType::Fasttanh: return table_entry ("Fasttanh");
        case ActivationType::ReLU: return table_entry ("ReLU");
        case ActivationType::Sigmoid: return table_entry ("Sigmoid");
        case ActivationType::SiLU: return table_entry ("SiLU");
        case ActivationType::Hardswish: return table_entry ("Hardswish");
        case ActivationType::Softsign: return table_entry ("Softsign");

        case ActivationType::LeakyReLU:
            if (config.negative_slope.has_value())
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return table_entry ("LeakyReLU");

        case ActivationType::PReLU:
            // negative_slopes takes priority here; parse_activation_config never sets both fields.
            if (config.negative_slopes.has_value())
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (0.01f));

        case ActivationType::LeakyHardtanh:
            // Always allocates a new instance, filling any unset bound or slope with the same
            // defaults as the parser.
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f),
                                                              config.max_slope.value_or (0.01f));
    }
    // A type not handled above returns an empty pointer.
    return {};
}
} // namespace nam::activations
