#pragma once

// Size checks shared by the convolution layers. Each message begins with the layer's name,
// so a refusal says which kind of layer a model file asked for.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "nam/limits.h"

namespace nam::layer_checks
{
inline void check_positive (const char* layer, int value, const char* name)
{
    if (value < 1)
        throw std::runtime_error (std::string (layer) + ": " + name + " (" + std::to_string (value) + ") must be positive");
}

inline void check_buffer_floats (const char* layer, std::int64_t floats, const char* what)
{
    if (floats > limits::kMaxLayerBufferFloats)
        throw std::runtime_error (std::string (layer) + ": " + what + " of " + std::to_string (floats)
                                  + " floats exceeds the limit of " + std::to_string (limits::kMaxLayerBufferFloats));
}

/** Channel counts and groups of a grouped layer: every count positive, both channel
    counts divisible by the groups (a group count of 0 would divide by zero). */
inline void check_channels_and_groups (const char* layer, int in_channels, int out_channels, int groups)
{
    check_positive (layer, in_channels, "in_channels");
    check_positive (layer, out_channels, "out_channels");
    check_positive (layer, groups, "numGroups");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
}
} // namespace nam::layer_checks
