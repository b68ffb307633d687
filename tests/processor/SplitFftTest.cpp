/*
 * Checks SplitFft, which transforms split real and imaginary float arrays in place. For each size,
 * seeded Gaussian input goes through forward and is compared bin by bin with a direct O(n²) DFT
 * computed in double precision. The result then goes through inverse and is divided by the size to
 * recover the input. The test therefore expects inverse to be unscaled and forward to use the
 * negative-exponent convention.
 */
#include "SplitFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

// Against a direct transform in double precision, at the sizes the convolvers use and the
// smallest ones, where each of the stage loops runs its shortest form; and back.
TEST (SplitFft, MatchesTheDirectTransformAndInvertsIt)
{
    for (int size : { 4, 8, 32, 64, 1024, 2048 })
    {
        SplitFft fft (size);
        // Seeding with the size makes each size's input the same on every run.
        std::mt19937 random ((unsigned) size);
        std::normal_distribution<float> normal;
        std::vector<float> re ((size_t) size), im ((size_t) size);
        for (int i = 0; i < size; ++i)
        {
            re[(size_t) i] = normal (random);
            im[(size_t) i] = normal (random);
        }
        // Copy of the input, taken before forward overwrites re and im.
        const auto x = std::make_pair (re, im);

        fft.forward (re.data(), im.data());
        double worst = 0.0, peak = 0.0;
        for (int k = 0; k < size; ++k)
        {
            std::complex<double> sum = 0.0;
            // The product t*k is reduced modulo size in 64-bit before it becomes an angle, so the
            // angle stays within one turn and keeps its precision; at 2048 points t*k reaches
            // 2047*2047 = 4,190,209.
            for (int t = 0; t < size; ++t)
                sum += std::complex<double> (x.first[(size_t) t], x.second[(size_t) t])
                       * std::polar (1.0, -2.0 * std::numbers::pi * (double) ((std::int64_t) t * k % size) / size);
            worst = std::max (worst, std::abs (sum - std::complex<double> (re[(size_t) k], im[(size_t) k])));
            peak = std::max (peak, std::abs (sum));
        }
        // The bound grows with the largest bin and with log2 of the size: at 1024 points the worst
        // error may be 1e-5 times the peak magnitude.
        EXPECT_LE (worst, 1e-6 * peak * std::log2 (size)) << size << " points";

        fft.inverse (re.data(), im.data());
        for (int i = 0; i < size; ++i)
        {
            // The absolute tolerance of 1e-5 applies after dividing by size.
            ASSERT_NEAR (re[(size_t) i] / (float) size, x.first[(size_t) i], 1e-5) << size << " points, sample " << i;
            ASSERT_NEAR (im[(size_t) i] / (float) size, x.second[(size_t) i], 1e-5) << size << " points, sample " << i;
        }
    }
}
