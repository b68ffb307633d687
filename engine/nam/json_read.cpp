/*
 * Reads values from parsed model documents with range and type checks before any conversion.
 * Integer sizes go through read_int_value; floats go through fits_float and to_float. Messages
 * built here quote file strings through short_text and numbers through number_text.
 * check_json_depth bounds nesting before any other code walks a document recursively.
 */
#include "json_read.h"

#include "model_refused.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nam
{
namespace
{
// Shared message for every branch of read_int_value, so each refusal names the key and both
// bounds.
[[noreturn]] void throw_out_of_range (std::string_view name, int min_value, int max_value)
{
    throw std::runtime_error ("Model config: '" + short_text (name) + "' out of range [" + std::to_string (min_value) + ", "
                              + std::to_string (max_value) + "]");
}
} // namespace

int read_int_value (const nlohmann::json& value, std::string_view name, int min_value, int max_value)
{
    // Each branch compares in the value's own type before converting, so no conversion
    // is ever out of range (a double or a 64-bit integer beyond int is undefined or wraps).
    if (value.is_number_unsigned())
    {
        const auto v = value.get<std::uint64_t>();
        // A negative max_value refuses any unsigned value; otherwise v is at most max_value, so
        // the cast to int64 is exact and the comparison with min_value is meaningful.
        if (max_value < 0 || v > static_cast<std::uint64_t> (max_value) || static_cast<std::int64_t> (v) < min_value)
            throw_out_of_range (name, min_value, max_value);
        return static_cast<int> (v);
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        if (v < min_value || v > max_value)
            throw_out_of_range (name, min_value, max_value);
        return static_cast<int> (v);
    }
    if (value.is_number_float())
    {
        // 3.9 becomes 3 and -0.5 becomes -0, which then passes a range of [0, 10] as 0.
        const double truncated = std::trunc (value.get<double>()); // as get<int>() would
        // Written as a negated conjunction because NaN fails both comparisons, so it lands in the
        // refusal.
        if (! (truncated >= min_value && truncated <= max_value)) // also refuses NaN
            throw_out_of_range (name, min_value, max_value);
        return static_cast<int> (truncated);
    }
    if (value.is_boolean())
    {
        // true reads as 1, so a range starting at 2 refuses it like any other number.
        const int v = value.get<bool>() ? 1 : 0;
        if (v < min_value || v > max_value)
            throw_out_of_range (name, min_value, max_value);
        return v;
    }
    // Any other type: let the library raise its own "type must be number" error.
    (void) value.get<int>();
    // Reached only if the library's get<int>() accepted a type not handled above.
    throw std::logic_error ("read_int_value: unreachable");
}

int read_int (const nlohmann::json& object, const char* key, int min_value, int max_value)
{
    return read_int_value (object.at (key), key, min_value, max_value);
}

int read_int_or (const nlohmann::json& object, const char* key, int default_value, int min_value, int max_value)
{
    // A non-object falls through to read_int, whose at() raises the library's type error instead
    // of returning the default.
    if (object.is_object() && ! object.contains (key))
        return default_value;
    return read_int (object, key, min_value, max_value);
}

const nlohmann::json& member_or_null (const nlohmann::json& object, const char* key)
{
    // A function-local static, so the returned reference outlives the call.
    static const nlohmann::json null_value;
    if (! object.is_object())
        return null_value;
    const auto it = object.find (key);
    return it == object.end() ? null_value : *it;
}

bool fits_float (double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    return value >= -largest && value <= largest; // false for NaN too
}

float to_float (double value, std::string_view what)
{
    if (! fits_float (value))
        throw ModelRefused (std::string (what) + " is not a finite 32-bit float (" + number_text (value) + ")",
                            { .reason = ModelRefused::Reason::number_beyond_float, .key = std::string (what), .value = value });
    return static_cast<float> (value);
}

std::string number_text (double value)
{
    char text[32];
    // Large and tiny magnitudes print in exponent form within the buffer.
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

double read_number (const nlohmann::json& value)
{
    // Checked first because get<double>() would turn a bool into 0 or 1.
    if (! value.is_number())
        throw nlohmann::json::type_error::create (302, "type must be number, but is " + std::string (value.type_name()), &value);
    return value.get<double>();
}

std::string short_text (std::string_view text, std::size_t max_length)
{
    if (text.size() <= max_length)
        return std::string (text);
    return std::string (text.substr (0, max_length)) + "...";
}

void check_json_depth (const nlohmann::json& value, int max_depth)
{
    if (! value.is_structured())
        return;
    if (max_depth < 1)
        throw std::runtime_error ("JSON nesting deeper than " + std::to_string (max_depth) + " levels");

    // Depth-first walk with an explicit stack of (container, next child), so the walk
    // itself never recurses and its memory is bounded by max_depth.
    std::vector<std::pair<const nlohmann::json*, nlohmann::json::const_iterator>> stack;
    stack.reserve (64);
    stack.emplace_back (&value, value.cbegin());
    while (! stack.empty())
    {
        // The reference to the top entry is used only before any emplace_back, which may
        // reallocate the stack.
        auto& [container, next] = stack.back();
        if (next == container->cend())
        {
            stack.pop_back();
            continue;
        }
        const nlohmann::json& child = *next;
        ++next;
        if (child.is_structured())
        {
            // stack.size() counts the levels already open, so a structured child adds one: with
            // max_depth 1, [[]] throws while [] passes.
            if (static_cast<int> (stack.size()) >= max_depth)
                throw std::runtime_error ("JSON nesting deeper than " + std::to_string (max_depth) + " levels");
            // An empty container has no children to visit, so it counts toward depth but is not
            // pushed.
            if (! child.empty())
                stack.emplace_back (&child, child.cbegin());
        }
    }
}
} // namespace nam
