#pragma once

// Checked reading of values from untrusted model documents. Every architecture reads its
// integer sizes and counts through read_int, so a float, a huge number or a negative
// value in a file can never become an undefined conversion or a giant allocation.
// Errors are short std::runtime_error texts naming the key; wrong JSON types raise the
// JSON library's own type error, unchanged.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "limits.h"

namespace nam
{
/** The integer in value with the conversions of nlohmann's get<int>() (an integer as is,
    a float truncated toward zero, a bool as 0 or 1), refused with std::runtime_error
    "Model config: 'NAME' out of range [MIN, MAX]" when it lies outside min_value ..
    max_value. Other JSON types raise the library's "type must be number, but is ..."
    error. name is the key (or a short description) for the message. [any thread] */
int read_int_value (const nlohmann::json& value, std::string_view name, int min_value, int max_value);

/** read_int_value of object.at (key); a missing key raises the library's out_of_range
    error ("key 'KEY' not found"), an object that is not an object its type error. */
int read_int (const nlohmann::json& object, const char* key, int min_value, int max_value);

/** Like read_int, but default_value when the key is absent (as json::value does: a
    present null is a type error). */
int read_int_or (const nlohmann::json& object, const char* key, int default_value, int min_value, int max_value);

/** The value under key, or a null value when object is not an object or has no such key;
    never inserts into the caller's document (as operator[] on a const object would try to). */
const nlohmann::json& member_or_null (const nlohmann::json& object, const char* key);

/** Whether value converts to a finite float: not NaN, no infinity, and no larger in magnitude
    than the largest float (beyond it the conversion is undefined, and a weight of 3.5e38,
    finite as a double, became an infinity that silenced the chain). */
bool fits_float (double value);

/** value as float; nam::ModelRefused "WHAT is not a finite 32-bit float (VALUE)" when it
    does not fit (fits_float). `what` names the value for the message, for example
    "Model config: 'head_scale'". */
float to_float (double value, std::string_view what);

/** value in the short form messages quote numbers in ("-300", "3.5e+38", "inf"). */
std::string number_text (double value);

/** A JSON number (integer, unsigned or floating) as double; any other type, bool
    included, raises the library's type error "type must be number, but is ...". */
double read_number (const nlohmann::json& value);

/** text cut to limits::kMaxEchoedTextLength characters, ending in "..." when cut: use it
    for every string from a file that goes into a message. */
std::string short_text (std::string_view text, std::size_t max_length = limits::kMaxEchoedTextLength);

/** Throws std::runtime_error "JSON nesting deeper than N levels" when value nests arrays
    and objects more than max_depth levels deep (a scalar is 0 levels, [] is 1). Iterative,
    so it is safe on any document; run it before copying or walking a document
    recursively. */
void check_json_depth (const nlohmann::json& value, int max_depth = limits::kMaxJsonDepth);
} // namespace nam
