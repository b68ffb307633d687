#pragma once

#include <array>

/** Largest sub-block the audio thread ever processes: every work buffer holds this many samples. */
constexpr int maxSubBlock = 4096;

/** One sub-block of samples. */
using SubBlock = std::array<float, maxSubBlock>;
