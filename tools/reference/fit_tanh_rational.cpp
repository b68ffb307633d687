// Fits tanh(x) ~ x P(x^2) / Q(x^2) on [0, bound], Q(0) = 1, P of degree m and Q of degree n
// in x^2, nearly minimax in absolute error: weighted least squares of the linearised error
// x P - tanh(x) Q, reweighted by 1 / Q of the previous fit (Sanathanan-Koerner) and then by
// the error of each point (Lawson), in long double. Prints the largest error of the best fit
// in exact arithmetic and its coefficients in powers of x^2.
//
// The LSTM's AVX-512 block step (engine/nam/lstm.cpp) uses m = 6, n = 3, bound = 9:
//     g++ -O2 -o fit_tanh_rational tools/reference/fit_tanh_rational.cpp
//     ./fit_tanh_rational 6 3 9
// gives a largest error of 5.9e-9 (float rounding of the evaluation then dominates).
//
// A fifth argument "relative" fits the relative error instead (each point's row and error
// divided by tanh(x)); the fused tanh of the WaveNet kernels (engine/nam/kernel_lane_math.inl)
// uses m = 6, n = 3, bound = 9.02, relative: a largest relative error of 6.8e-9, and p0
// rounds to exactly 1, so tanh(x) = x for the smallest x.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Real = long double;

// The least-squares solution of A c = b, by Householder reflections.
std::vector<Real> least_squares (std::vector<std::vector<Real>> a, std::vector<Real> b)
{
    const std::size_t rows = a.size(), columns = a[0].size();
    for (std::size_t k = 0; k < columns; ++k)
    {
        Real norm = 0;
        for (std::size_t i = k; i < rows; ++i)
            norm += a[i][k] * a[i][k];
        norm = std::sqrt (norm);
        const Real alpha = a[k][k] > 0 ? -norm : norm;
        std::vector<Real> v (rows, 0);
        for (std::size_t i = k; i < rows; ++i)
            v[i] = a[i][k];
        v[k] -= alpha;
        Real vv = 0;
        for (std::size_t i = k; i < rows; ++i)
            vv += v[i] * v[i];
        if (vv == 0)
            continue;
        const auto reflect = [&] (auto&& column) {
            Real d = 0;
            for (std::size_t i = k; i < rows; ++i)
                d += v[i] * column (i);
            d = 2 * d / vv;
            for (std::size_t i = k; i < rows; ++i)
                column (i) -= d * v[i];
        };
        for (std::size_t j = k; j < columns; ++j)
            reflect ([&] (std::size_t i) -> Real& { return a[i][j]; });
        reflect ([&] (std::size_t i) -> Real& { return b[i]; });
    }
    std::vector<Real> c (columns);
    for (std::size_t k = columns; k-- > 0;)
    {
        Real sum = b[k];
        for (std::size_t j = k + 1; j < columns; ++j)
            sum -= a[k][j] * c[j];
        c[k] = sum / a[k][k];
    }
    return c;
}

int main (int argc, char** argv)
{
    if (argc != 4 && ! (argc == 5 && std::strcmp (argv[4], "relative") == 0))
    {
        std::fprintf (stderr, "usage: %s <degree of P> <degree of Q> <bound> [relative]\n", argv[0]);
        return 2;
    }
    const bool relative = argc == 5;
    const int m = std::atoi (argv[1]), n = std::atoi (argv[2]);
    const Real bound = std::strtold (argv[3], nullptr);
    const std::size_t points = 3000;
    const Real scale = bound * bound; // powers of x^2 / scale keep the system well conditioned

    std::vector<Real> x (points), t (points), weight (points, 1), previous_q (points, 1);
    for (std::size_t i = 0; i < points; ++i)
    {
        const Real theta = 3.14159265358979323846264338327950288L * (static_cast<Real> (i) + 0.5L) / points;
        x[i] = bound * (1 - std::cos (theta)) / 2; // denser near both ends
        t[i] = std::tanh (x[i]);
    }

    std::vector<Real> best_p, best_q;
    Real best = 1;
    for (int iteration = 0; iteration < 400; ++iteration)
    {
        std::vector<std::vector<Real>> a (points, std::vector<Real> (static_cast<std::size_t> (m + 1 + n)));
        std::vector<Real> b (points);
        for (std::size_t i = 0; i < points; ++i)
        {
            const Real u = x[i] * x[i] / scale, w = std::sqrt (weight[i]) / previous_q[i] / (relative ? t[i] : 1);
            Real power = 1;
            for (int k = 0; k <= m; ++k, power *= u)
                a[i][static_cast<std::size_t> (k)] = w * x[i] * power;
            power = u;
            for (int k = 1; k <= n; ++k, power *= u)
                a[i][static_cast<std::size_t> (m + k)] = -w * t[i] * power;
            b[i] = w * t[i];
        }
        const auto c = least_squares (a, b);
        std::vector<Real> p (c.begin(), c.begin() + m + 1), q { 1 };
        q.insert (q.end(), c.begin() + m + 1, c.end());

        std::vector<Real> error (points);
        Real largest = 0;
        for (std::size_t i = 0; i < points; ++i)
        {
            const Real u = x[i] * x[i] / scale;
            Real pu = 0, qu = 0;
            for (int k = m; k >= 0; --k)
                pu = pu * u + p[static_cast<std::size_t> (k)];
            for (int k = n; k >= 0; --k)
                qu = qu * u + q[static_cast<std::size_t> (k)];
            previous_q[i] = qu;
            error[i] = std::fabs (x[i] * pu / qu - t[i]) / (relative ? t[i] : 1);
            largest = std::max (largest, error[i]);
        }
        if (largest < best)
        {
            best = largest;
            best_p = p;
            best_q = q;
        }
        if (iteration > 20) // let the denominator settle first
        {
            Real total = 0;
            for (std::size_t i = 0; i < points; ++i)
                total += (weight[i] *= error[i] / largest + 1e-30L);
            for (auto& w : weight)
                w /= total;
        }
    }

    std::printf ("largest error %Lg on [0, %Lg]\n", best, bound);
    Real factor = 1;
    for (int k = 0; k <= m; ++k, factor /= scale)
        std::printf ("p%d %.12Le\n", k, best_p[static_cast<std::size_t> (k)] * factor);
    factor = 1;
    for (int k = 0; k <= n; ++k, factor /= scale)
        std::printf ("q%d %.12Le\n", k, best_q[static_cast<std::size_t> (k)] * factor);
}
