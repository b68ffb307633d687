#include "SplitFft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

SplitFft::SplitFft (int size)
    : n (size),
      scratchRe ((size_t) size),
      scratchIm ((size_t) size)
{
    assert (size >= 4 && (size & (size - 1)) == 0);
    for (int length = n; length >= 2; length /= 2)
        for (int p = 0; p < length / 2; ++p)
        {
            const double angle = -2.0 * std::numbers::pi * p / length;
            twiddleRe.push_back ((float) std::cos (angle));
            twiddleIm.push_back ((float) std::sin (angle));
        }
}

namespace
{
// One stage: `length`-point transforms, `stride` of them interleaved. Element q + stride x j of
// the input is point j of transform q; the output holds the sum and the twiddled difference of
// points p and p + length / 2 at 2p and 2p + 1, the two halves of the next stage's transforms.
void stage (const float* __restrict xr, const float* __restrict xi, float* __restrict yr, float* __restrict yi,
            const float* __restrict wr, const float* __restrict wi, int length, int stride) noexcept
{
    const int half = length / 2;
    if (stride == 1)
    {
        for (int p = 0; p < half; ++p)
        {
            const float ar = xr[p], ai = xi[p], br = xr[p + half], bi = xi[p + half];
            const float dr = ar - br, di = ai - bi;
            yr[2 * p] = ar + br;
            yi[2 * p] = ai + bi;
            yr[2 * p + 1] = dr * wr[p] - di * wi[p];
            yi[2 * p + 1] = dr * wi[p] + di * wr[p];
        }
        return;
    }
    for (int p = 0; p < half; ++p)
    {
        const float cr = wr[p], ci = wi[p];
        const float* ar = xr + stride * p;
        const float* ai = xi + stride * p;
        const float* br = ar + stride * half;
        const float* bi = ai + stride * half;
        float* sr = yr + stride * 2 * p;
        float* si = yi + stride * 2 * p;
        float* dr = sr + stride;
        float* di = si + stride;
        for (int q = 0; q < stride; ++q)
        {
            const float er = ar[q] - br[q], ei = ai[q] - bi[q];
            sr[q] = ar[q] + br[q];
            si[q] = ai[q] + bi[q];
            dr[q] = er * cr - ei * ci;
            di[q] = er * ci + ei * cr;
        }
    }
}
} // namespace

void SplitFft::forward (float* re, float* im) noexcept
{
    float* xr = re;
    float* xi = im;
    float* yr = scratchRe.data();
    float* yi = scratchIm.data();
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    for (int length = n, stride = 1; length >= 2; length /= 2, stride *= 2)
    {
        stage (xr, xi, yr, yi, wr, wi, length, stride);
        wr += length / 2;
        wi += length / 2;
        std::swap (xr, yr);
        std::swap (xi, yi);
    }
    if (xr != re)
    {
        std::copy_n (xr, n, re);
        std::copy_n (xi, n, im);
    }
}
