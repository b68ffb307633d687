#include "nam/lstm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "nam/block_product.h"
#include "nam/json_read.h"
#include "nam/limits.h"

// The fixed shapes have AVX2 and AVX-512 forms of their step (gate product, activations and
// state update), picked at run time by the engine's kernel choice (block_product.h); the
// build itself stays runnable on any x86-64 processor.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    #define NAM_LSTM_WIDE_PRODUCT 1
    #include <immintrin.h>
#else
    #define NAM_LSTM_WIDE_PRODUCT 0
#endif

namespace nam::lstm
{
namespace
{
std::string number (std::int64_t value) { return std::to_string (value); }

// Every size is checked before the weight count is worked out, so the count is exact in
// 64 bits and nothing is allocated for a configuration that will be refused.
void check_sizes (int in_channels, int num_layers, int input_size, int hidden_size)
{
    if (num_layers < 0 || num_layers > limits::kMaxLayers)
        throw std::runtime_error ("LSTM: num_layers (" + number (num_layers) + ") must be between 0 and "
                                  + number (limits::kMaxLayers));
    if (hidden_size < 1 || hidden_size > limits::kMaxLayerChannels)
        throw std::runtime_error ("LSTM: hidden_size (" + number (hidden_size) + ") must be between 1 and "
                                  + number (limits::kMaxLayerChannels));
    // One input value per input channel and sample: any other input size would leave
    // values unset or channels unread.
    if (input_size != in_channels)
        throw std::runtime_error ("LSTM: input_size (" + number (input_size) + ") must equal in_channels ("
                                  + number (in_channels) + ")");
}
} // namespace

//==============================================================================
std::int64_t LSTMCell::WeightCount (std::int64_t input_size, std::int64_t hidden_size)
{
    return 4 * hidden_size * (input_size + hidden_size) + 6 * hidden_size;
}

LSTMCell::LSTMCell (int input_size_, int hidden_size_, std::vector<float>::iterator& weights)
    : input_size (input_size_),
      hidden_size (hidden_size_),
      gate_weight (4 * hidden_size_, input_size_ + hidden_size_),
      gate_bias (4 * hidden_size_),
      xh (input_size_ + hidden_size_),
      gates (4 * hidden_size_),
      cell_state (hidden_size_)
{
    for (Eigen::Index row = 0; row < gate_weight.rows(); ++row)
        for (Eigen::Index column = 0; column < gate_weight.cols(); ++column)
            gate_weight (row, column) = *weights++;
    for (Eigen::Index k = 0; k < gate_bias.size(); ++k)
        gate_bias (k) = *weights++;

    xh.setZero();
    for (int k = 0; k < hidden_size; ++k)
        xh (input_size + k) = *weights++;
    for (int k = 0; k < hidden_size; ++k)
        cell_state (k) = *weights++;
    gates.setZero();
}

bool LSTMCell::CopyStateFrom (const LSTMCell& other)
{
    if (other.input_size != input_size || other.hidden_size != hidden_size)
        return false;
    xh.tail (hidden_size) = other.xh.tail (hidden_size);
    cell_state = other.cell_state;
    return true;
}

void LSTMCell::Process (const float* input)
{
    const Eigen::Index h = hidden_size;
    xh.head (input_size) = Eigen::Map<const Eigen::VectorXf> (input, input_size);

    gates = gate_bias;
    gates.noalias() += gate_weight * xh;

    // Eigen's vectorised logistic and tanh: within a few units in the last place of
    // 1 / (1 + exp(-x)) and tanh(x) in single precision, and several times faster than
    // the C library called value by value, which would dominate the cost of small layers.
    auto a = gates.array();
    a.head (2 * h) = a.head (2 * h).logistic(); // input and forget gates
    a.segment (2 * h, h) = a.segment (2 * h, h).tanh();
    a.tail (h) = a.tail (h).logistic();

    auto c = cell_state.array();
    c = a.head (h) * a.segment (2 * h, h) + a.segment (h, h) * c;
    xh.tail (h).array() = a.tail (h) * c.tanh();
}

//==============================================================================
// Rows of the gate product summed together in registers: eight SSE or four AVX vectors.
constexpr int kBand = 32;

std::atomic<bool> wide_kernels_enabled { true };

#if NAM_LSTM_WIDE_PRODUCT
bool wide_product_supported()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();
    return supported;
}

// gates = bias + input_weight x input + hidden_weight x hidden, both matrices column-major
// with `rows` rows, a multiple of kBand. Fused multiply-adds of eight lanes: a quarter of
// the instructions of the SSE form.
[[gnu::target ("avx2,fma")]] void gate_product_wide (const float* input_weight, const float* input, int inputs,
                                                      const float* hidden_weight, const float* hidden, int hidden_size,
                                                      const float* bias, int rows, float* gates)
{
    for (int r = 0; r < rows; r += kBand)
    {
        __m256 s0 = _mm256_loadu_ps (bias + r);
        __m256 s1 = _mm256_loadu_ps (bias + r + 8);
        __m256 s2 = _mm256_loadu_ps (bias + r + 16);
        __m256 s3 = _mm256_loadu_ps (bias + r + 24);
        const auto stride = static_cast<std::size_t> (rows);
        for (int i = 0; i < inputs; ++i)
        {
            const float* w = input_weight + static_cast<std::size_t> (i) * stride + r;
            const __m256 v = _mm256_set1_ps (input[i]);
            s0 = _mm256_fmadd_ps (_mm256_loadu_ps (w), v, s0);
            s1 = _mm256_fmadd_ps (_mm256_loadu_ps (w + 8), v, s1);
            s2 = _mm256_fmadd_ps (_mm256_loadu_ps (w + 16), v, s2);
            s3 = _mm256_fmadd_ps (_mm256_loadu_ps (w + 24), v, s3);
        }
        for (int j = 0; j < hidden_size; ++j)
        {
            const float* w = hidden_weight + static_cast<std::size_t> (j) * stride + r;
            const __m256 v = _mm256_set1_ps (hidden[j]);
            s0 = _mm256_fmadd_ps (_mm256_loadu_ps (w), v, s0);
            s1 = _mm256_fmadd_ps (_mm256_loadu_ps (w + 8), v, s1);
            s2 = _mm256_fmadd_ps (_mm256_loadu_ps (w + 16), v, s2);
            s3 = _mm256_fmadd_ps (_mm256_loadu_ps (w + 24), v, s3);
        }
        _mm256_storeu_ps (gates + r, s0);
        _mm256_storeu_ps (gates + r + 8, s1);
        _mm256_storeu_ps (gates + r + 16, s2);
        _mm256_storeu_ps (gates + r + 24, s3);
    }
}

// e^x for x in -87 .. 88 (clamped there): x = n ln2 + r with |r| <= ln2 / 2, e^r by its
// Taylor polynomial of degree 6 (truncation below 1.3e-7 relative), scaled by 2^n through
// the exponent bits. Within about two units in the last place.
[[gnu::target ("avx2,fma")]] inline __m256 exp_wide (__m256 x)
{
    x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-87.0f)), _mm256_set1_ps (88.0f));
    const __m256 n = _mm256_round_ps (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 in two parts, the first exact in few bits, so n x ln2 loses nothing.
    __m256 r = _mm256_fnmadd_ps (n, _mm256_set1_ps (0.693359375f), x);
    r = _mm256_fnmadd_ps (n, _mm256_set1_ps (-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps (1.0f / 720.0f);
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.0f / 120.0f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.0f / 24.0f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.0f / 6.0f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (0.5f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.0f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.0f));
    const __m256i scale = _mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (127)), 23);
    return _mm256_mul_ps (p, _mm256_castsi256_ps (scale));
}

// 1 / d for d >= 1: the processor's 12-bit estimate refined by one Newton step to about
// 23 bits, a few times cheaper than a division.
[[gnu::target ("avx2,fma")]] inline __m256 reciprocal_wide (__m256 d)
{
    const __m256 y = _mm256_rcp_ps (d);
    return _mm256_mul_ps (y, _mm256_fnmadd_ps (d, y, _mm256_set1_ps (2.0f)));
}

[[gnu::target ("avx2,fma")]] inline __m256 sigmoid_wide (__m256 x)
{
    return reciprocal_wide (_mm256_add_ps (_mm256_set1_ps (1.0f), exp_wide (_mm256_sub_ps (_mm256_setzero_ps(), x))));
}

// 1 - 2 / (e^2x + 1): exact at both ends; near 0 the absolute error stays at the rounding
// of values near 1 (about 1e-7), far below what the recurrence can tell apart.
[[gnu::target ("avx2,fma")]] inline __m256 tanh_wide (__m256 x)
{
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 e = exp_wide (_mm256_add_ps (x, x));
    return _mm256_fnmadd_ps (_mm256_set1_ps (2.0f), reciprocal_wide (_mm256_add_ps (e, one)), one);
}

// The activations and state update of one layer after gate_product_wide: gates holds the
// four runs of H (a multiple of 8) pre-activations; cell_state and hidden are updated.
[[gnu::target ("avx2,fma")]] void cell_update_wide (const float* gates, int hidden_size, float* cell_state, float* hidden)
{
    const auto h = static_cast<std::size_t> (hidden_size);
    for (std::size_t k = 0; k < h; k += 8)
    {
        const __m256 i = sigmoid_wide (_mm256_loadu_ps (gates + k));
        const __m256 f = sigmoid_wide (_mm256_loadu_ps (gates + h + k));
        const __m256 g = tanh_wide (_mm256_loadu_ps (gates + 2 * h + k));
        const __m256 o = sigmoid_wide (_mm256_loadu_ps (gates + 3 * h + k));
        const __m256 c = _mm256_fmadd_ps (f, _mm256_loadu_ps (cell_state + k), _mm256_mul_ps (i, g));
        _mm256_storeu_ps (cell_state + k, c);
        _mm256_storeu_ps (hidden + k, _mm256_mul_ps (o, tanh_wide (c)));
    }
}

// The AVX-512 form: every gate row of the layer in registers at once (4H is at most 128
// rows here, eight of the 32 registers), the columns alternating between two sets of sums
// so that short layers are not held up by the latency of the multiply-adds.
#define NAM_LSTM_512 gnu::target ("avx512f,avx512vl,avx2,fma")
// GCC 12 flags the deliberately undefined pass-through operand inside its own AVX-512
// intrinsics as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <int N>
[[NAM_LSTM_512, gnu::always_inline]] inline void accumulate_512 (__m512 (&a)[N], __m512 (&b)[N], const float* w,
                                                                  const float* x, int count)
{
    constexpr int rows = 16 * N;
    int k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const __m512 x0 = _mm512_set1_ps (x[k]);
        const __m512 x1 = _mm512_set1_ps (x[k + 1]);
        for (int n = 0; n < N; ++n)
        {
            a[n] = _mm512_fmadd_ps (_mm512_loadu_ps (w + k * rows + 16 * n), x0, a[n]);
            b[n] = _mm512_fmadd_ps (_mm512_loadu_ps (w + (k + 1) * rows + 16 * n), x1, b[n]);
        }
    }
    if (k < count)
    {
        const __m512 x0 = _mm512_set1_ps (x[k]);
        for (int n = 0; n < N; ++n)
            a[n] = _mm512_fmadd_ps (_mm512_loadu_ps (w + k * rows + 16 * n), x0, a[n]);
    }
}

template <int Rows>
[[NAM_LSTM_512]] void gate_product_512 (const float* input_weight, const float* input, int inputs,
                                         const float* hidden_weight, const float* hidden, int hidden_size,
                                         const float* bias, float* gates)
{
    constexpr int N = Rows / 16;
    __m512 a[N], b[N];
    for (int n = 0; n < N; ++n)
    {
        a[n] = _mm512_loadu_ps (bias + 16 * n);
        b[n] = _mm512_setzero_ps();
    }
    accumulate_512 (a, b, input_weight, input, inputs);
    accumulate_512 (a, b, hidden_weight, hidden, hidden_size);
    for (int n = 0; n < N; ++n)
        _mm512_storeu_ps (gates + 16 * n, _mm512_add_ps (a[n], b[n]));
}

// exp_wide, reciprocal_wide, sigmoid_wide and tanh_wide in sixteen lanes.
[[NAM_LSTM_512]] inline __m512 exp_512 (__m512 x)
{
    x = _mm512_min_ps (_mm512_max_ps (x, _mm512_set1_ps (-87.0f)), _mm512_set1_ps (88.0f));
    const __m512 n = _mm512_roundscale_ps (_mm512_mul_ps (x, _mm512_set1_ps (1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps (n, _mm512_set1_ps (0.693359375f), x);
    r = _mm512_fnmadd_ps (n, _mm512_set1_ps (-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps (1.0f / 720.0f);
    p = _mm512_fmadd_ps (p, r, _mm512_set1_ps (1.0f / 120.0f));
    p = _mm512_fmadd_ps (p, r, _mm512_set1_ps (1.0f / 24.0f));
    p = _mm512_fmadd_ps (p, r, _mm512_set1_ps (1.0f / 6.0f));
    p = _mm512_fmadd_ps (p, r, _mm512_set1_ps (0.5f));
    p = _mm512_fmadd_ps (p, r, _mm512_set1_ps (1.0f));
    p = _mm512_fmadd_ps (p, r, _mm512_set1_ps (1.0f));
    const __m512i scale = _mm512_slli_epi32 (_mm512_add_epi32 (_mm512_cvtps_epi32 (n), _mm512_set1_epi32 (127)), 23);
    return _mm512_mul_ps (p, _mm512_castsi512_ps (scale));
}

[[NAM_LSTM_512]] inline __m512 reciprocal_512 (__m512 d)
{
    const __m512 y = _mm512_rcp14_ps (d);
    return _mm512_mul_ps (y, _mm512_fnmadd_ps (d, y, _mm512_set1_ps (2.0f)));
}

[[NAM_LSTM_512]] inline __m512 sigmoid_512 (__m512 x)
{
    return reciprocal_512 (_mm512_add_ps (_mm512_set1_ps (1.0f), exp_512 (_mm512_sub_ps (_mm512_setzero_ps(), x))));
}

[[NAM_LSTM_512]] inline __m512 tanh_512 (__m512 x)
{
    const __m512 one = _mm512_set1_ps (1.0f);
    const __m512 e = exp_512 (_mm512_add_ps (x, x));
    return _mm512_fnmadd_ps (_mm512_set1_ps (2.0f), reciprocal_512 (_mm512_add_ps (e, one)), one);
}

// cell_update_wide for H a multiple of 16.
[[NAM_LSTM_512]] void cell_update_512 (const float* gates, int hidden_size, float* cell_state, float* hidden)
{
    const auto h = static_cast<std::size_t> (hidden_size);
    for (std::size_t k = 0; k < h; k += 16)
    {
        const __m512 i = sigmoid_512 (_mm512_loadu_ps (gates + k));
        const __m512 f = sigmoid_512 (_mm512_loadu_ps (gates + h + k));
        const __m512 g = tanh_512 (_mm512_loadu_ps (gates + 2 * h + k));
        const __m512 o = sigmoid_512 (_mm512_loadu_ps (gates + 3 * h + k));
        const __m512 c = _mm512_fmadd_ps (f, _mm512_loadu_ps (cell_state + k), _mm512_mul_ps (i, g));
        _mm512_storeu_ps (cell_state + k, c);
        _mm512_storeu_ps (hidden + k, _mm512_mul_ps (o, tanh_512 (c)));
    }
}

// tanh(x) as x P(x^2) / Q(x^2), a rational fit of degree 13 over 6 on |x| <= 9 (beyond it
// tanh(x) is 1 within 3e-8), from tools/reference/fit_tanh_rational.cpp. Exact arithmetic
// would be within 6e-9 of tanh; in single precision, with its own rounding, within 3.1e-7
// absolute everywhere and 3.6e-7 relative below |x| = 1 (checked against long double over
// [-30, 30]). No exponential, no range reduction: about half the latency of 1 - 2 / (e^2x + 1),
// and each sample of the step below waits on two of these in a row.
constexpr float kTanhP[] = { 9.999999689276e-01f, 1.307915707613e-01f,  3.098646933878e-03f, 1.110174538605e-05f,
                             -2.002924530321e-08f, 5.192542720510e-11f, -8.290934333829e-14f };
constexpr float kTanhQ[] = { 1.0f, 4.641247732431e-01f, 2.447373220751e-02f, 2.538590372692e-04f };

// The coefficients for tanh (p0 .. p6, q0 .. q3), or for the sigmoid those of P(s / 4) / 4
// and Q(s / 4): scaled by powers of 2, so exactly the same fit.
template <bool Sigmoid>
constexpr std::array<float, 11> rational_coefficients()
{
    std::array<float, 11> c {};
    for (std::size_t k = 0; k < 11; ++k)
    {
        c[k] = k < 7 ? kTanhP[k] : kTanhQ[k - 7];
        const std::size_t power = k < 7 ? k : k - 7;
        const std::size_t quarterings = Sigmoid ? (k < 7 ? power + 1 : power) : 0;
        for (std::size_t n = 0; n < quarterings; ++n)
            c[k] *= 0.25f;
    }
    return c;
}

[[NAM_LSTM_512, gnu::always_inline]] inline __m512 splat (float value) { return _mm512_set1_ps (value); }

// Sigmoid = false: tanh(x). Sigmoid = true: 1 / (1 + e^-x) = 1/2 + tanh(x/2) / 2, which is
// (x P(x^2/4) / 4 + Q(x^2/4) / 2) / Q(x^2/4): the tanh's latency and one multiply-add more.
template <bool Sigmoid>
[[NAM_LSTM_512, gnu::always_inline]] inline __m512 rational_512 (__m512 x)
{
    static constexpr auto c = rational_coefficients<Sigmoid>();
    constexpr float bound = Sigmoid ? 18.0f : 9.0f;
    // x^2 is clamped on its own, so that the polynomials need not wait for x's clamp. Beyond
    // the bound both give exactly what clamping x first gives; a NaN becomes -bound and its
    // square bound^2 (vmaxps and vminps return their second operand), so no NaN reaches the
    // division.
    const __m512 s = _mm512_min_ps (_mm512_mul_ps (x, x), splat (bound * bound));
    x = _mm512_min_ps (_mm512_max_ps (x, splat (-bound)), splat (bound));
    const __m512 s2 = _mm512_mul_ps (s, s);
    const __m512 s4 = _mm512_mul_ps (s2, s2);
    // Estrin's order: P = (p0 + p1 s) + s^2 (p2 + p3 s) + s^4 (p4 + p5 s + p6 s^2).
    const __m512 p01 = _mm512_fmadd_ps (s, splat (c[1]), splat (c[0]));
    const __m512 p23 = _mm512_fmadd_ps (s, splat (c[3]), splat (c[2]));
    const __m512 p456 = _mm512_fmadd_ps (s2, splat (c[6]), _mm512_fmadd_ps (s, splat (c[5]), splat (c[4])));
    const __m512 num = _mm512_fmadd_ps (s4, p456, _mm512_fmadd_ps (s2, p23, p01));
    const __m512 q01 = _mm512_fmadd_ps (s, splat (c[8]), splat (c[7]));
    const __m512 den = _mm512_fmadd_ps (s2, _mm512_fmadd_ps (s, splat (c[10]), splat (c[9])), q01);
    if constexpr (Sigmoid)
        return _mm512_div_ps (_mm512_fmadd_ps (x, num, _mm512_mul_ps (den, splat (0.5f))), den);
    else
        return _mm512_div_ps (_mm512_mul_ps (x, num), den);
}

// Sums of all 4H / 16 gate vectors of a layer of H (each H / 16 apart are one gate) for one
// sample: the bias and input column, then every hidden column, spread over P partial sums
// per vector.
template <int H, int P>
[[NAM_LSTM_512, gnu::always_inline]] inline void gate_sums_512 (const float* input_weight, const float* hidden_weight,
                                                                 const float* bias, const float* hidden, __m512 x,
                                                                 __m512* out)
{
    constexpr int N = 4 * H / 16;
    constexpr std::size_t rows = 4 * H;
    __m512 part[N][P];
    for (int g = 0; g < N; ++g)
    {
        part[g][0] = _mm512_fmadd_ps (_mm512_loadu_ps (input_weight + 16 * g), x, _mm512_loadu_ps (bias + 16 * g));
        for (int q = 1; q < P; ++q)
            part[g][q] = _mm512_setzero_ps();
    }
    static_assert (H % P == 0);
    for (int j = 0; j < H; j += P)
    {
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q)
        {
            const __m512 h = _mm512_set1_ps (hidden[j + q]);
            const float* w = hidden_weight + static_cast<std::size_t> (j + q) * rows;
#pragma GCC unroll 8
            for (int g = 0; g < N; ++g)
                part[g][q] = _mm512_fmadd_ps (_mm512_loadu_ps (w + 16 * g), h, part[g][q]);
        }
    }
    for (int g = 0; g < N; ++g)
    {
        if constexpr (P == 4)
            out[g] = _mm512_add_ps (_mm512_add_ps (part[g][0], part[g][1]), _mm512_add_ps (part[g][2], part[g][3]));
        else
            out[g] = _mm512_add_ps (part[g][0], part[g][1]);
    }
}

// A whole block of a one-layer LSTM of H (a multiple of 16) with one input and one output,
// one sample after the other, with the cell state in registers from the first sample to
// the last. Only the hidden state goes through memory, where the next sample's product
// broadcasts it from. Each sample's sums start from the bias and input column, which do
// not wait on the recurrence; the hidden columns are spread over several partial sums so
// that none waits long on the one before. All four gates are summed in one pass before any
// activation: summing the output gate's rows after the other gates' activations, to overlap
// the two, left those rows on four chains of H / 2 multiply-adds each and was about 15%
// slower for H = 32 here.
template <int H>
[[NAM_LSTM_512]] void run_block_512 (const float* input_weight, const float* hidden_weight, const float* bias,
                                      const float* head, float head_bias, const float* input, float* output,
                                      int num_frames, float* cell_state, float* hidden_state)
{
    static_assert (H % 16 == 0);
    constexpr int V = H / 16;         // vectors of one gate
    constexpr int P = V == 1 ? 4 : 2; // partial sums of each gate vector

    alignas (64) float hidden[H];
    __m512 c[V];
    for (int v = 0; v < V; ++v)
    {
        c[v] = _mm512_loadu_ps (cell_state + 16 * v);
        _mm512_store_ps (hidden + 16 * v, _mm512_loadu_ps (hidden_state + 16 * v));
    }

    for (int t = 0; t < num_frames; ++t)
    {
        __m512 gates[4 * V];
        gate_sums_512<H, P> (input_weight, hidden_weight, bias, hidden, _mm512_set1_ps (input[t]), gates);
        __m512 out = _mm512_setzero_ps();
        for (int v = 0; v < V; ++v)
        {
            const __m512 i = rational_512<true> (gates[v]);
            const __m512 f = rational_512<true> (gates[V + v]);
            const __m512 g = rational_512<false> (gates[2 * V + v]);
            c[v] = _mm512_fmadd_ps (f, c[v], _mm512_mul_ps (i, g));
            const __m512 h = _mm512_mul_ps (rational_512<true> (gates[3 * V + v]), rational_512<false> (c[v]));
            _mm512_store_ps (hidden + 16 * v, h);
            out = _mm512_fmadd_ps (h, _mm512_loadu_ps (head + 16 * v), out);
        }
        output[t] = head_bias + _mm512_reduce_add_ps (out);
    }

    for (int v = 0; v < V; ++v)
    {
        _mm512_storeu_ps (cell_state + 16 * v, c[v]);
        _mm512_storeu_ps (hidden_state + 16 * v, _mm512_load_ps (hidden + 16 * v));
    }
}
#pragma GCC diagnostic pop
#undef NAM_LSTM_512
#endif

class LSTM::FixedShape
{
public:
    virtual ~FixedShape() = default;
    virtual float Step (float input) = 0;
    virtual void Process (const float* input, float* output, int num_frames) = 0;
    // False when other is another shape.
    virtual bool CopyStateFrom (const FixedShape& other) = 0;
};

namespace
{
// A layer with its sizes known at compile time. The gate product runs in bands of kBand
// rows whose sums stay in vector registers over all columns (a whole 4H-row gate vector
// would not fit, and would be loaded and stored once per column), and the hidden state
// is kept apart from the input so that every activation works on aligned vectors.
template <int I, int H>
class FixedCell
{
public:
    static_assert ((4 * H) % kBand == 0);

    void Load (const LSTMCell& cell)
    {
        const auto& w = cell.GetGateWeight();
        input_weight = w.leftCols (I);
        hidden_weight = w.rightCols (H);
        gate_bias = cell.GetGateBias();
        cell_state = cell.GetCellState();
        hidden = cell.GetHiddenState();
#if NAM_LSTM_WIDE_PRODUCT
        const auto kernels = nam::kernels::chosen();
        wide = wide_kernels_enabled.load() && wide_product_supported() && kernels >= nam::kernels::KernelSet::avx2;
        widest = wide && kernels == nam::kernels::KernelSet::avx512;
#endif
    }

    void Step (const float* input)
    {
#if NAM_LSTM_WIDE_PRODUCT
        if (widest)
        {
            gate_product_512<4 * H> (input_weight.data(), input, I, hidden_weight.data(), hidden.data(), H,
                                     gate_bias.data(), gates.data());
            if constexpr (H % 16 == 0)
                cell_update_512 (gates.data(), H, cell_state.data(), hidden.data());
            else
                cell_update_wide (gates.data(), H, cell_state.data(), hidden.data());
            return;
        }
        if (wide)
        {
            gate_product_wide (input_weight.data(), input, I, hidden_weight.data(), hidden.data(), H, gate_bias.data(),
                               4 * H, gates.data());
            cell_update_wide (gates.data(), H, cell_state.data(), hidden.data());
            return;
        }
#endif
        NarrowProduct (input);

        auto a = gates.array();
        a.template head<2 * H>() = a.template head<2 * H>().logistic();
        a.template segment<H> (2 * H) = a.template segment<H> (2 * H).tanh();
        a.template tail<H>() = a.template tail<H>().logistic();
        auto c = cell_state.array();
        c = a.template head<H>() * a.template segment<H> (2 * H) + a.template segment<H> (H) * c;
        hidden.array() = a.template tail<H>() * c.tanh();
    }

    const float* Hidden() const { return hidden.data(); }

    /** True when ProcessBlock runs this cell (one input, AVX-512, H a multiple of 16). */
    bool RunsWholeBlocks() const
    {
#if NAM_LSTM_WIDE_PRODUCT
        return I == 1 && H % 16 == 0 && widest;
#else
        return false;
#endif
    }

    /** The cell and a head of one output over num_frames samples. Only when
        RunsWholeBlocks. [audio thread] */
    void ProcessBlock (const float* input, const float* head, float head_bias, float* output, int num_frames)
    {
#if NAM_LSTM_WIDE_PRODUCT
        if constexpr (I == 1 && H % 16 == 0)
            run_block_512<H> (input_weight.data(), hidden_weight.data(), gate_bias.data(), head, head_bias, input, output,
                              num_frames, cell_state.data(), hidden.data());
#else
        (void) input, (void) head, (void) head_bias, (void) output, (void) num_frames;
#endif
    }

    void CopyStateFrom (const FixedCell& other)
    {
        hidden = other.hidden;
        cell_state = other.cell_state;
    }

private:
    void NarrowProduct (const float* input)
    {
        for (int r = 0; r < 4 * H; r += kBand)
        {
            Eigen::Matrix<float, kBand, 1> sum = gate_bias.template segment<kBand> (r);
            for (int i = 0; i < I; ++i)
                sum += input_weight.template block<kBand, 1> (r, i) * input[i];
            for (int j = 0; j < H; ++j)
                sum += hidden_weight.template block<kBand, 1> (r, j) * hidden (j);
            gates.template segment<kBand> (r) = sum;
        }
    }

    // On cache-line boundaries: every column of the product is then whole lines, and no
    // 64-byte load of the AVX-512 step straddles two (which made 1 x 32 up to a third slower).
    alignas (64) Eigen::Matrix<float, 4 * H, I> input_weight;
    alignas (64) Eigen::Matrix<float, 4 * H, H> hidden_weight;
    alignas (64) Eigen::Matrix<float, 4 * H, 1> gate_bias;
    Eigen::Matrix<float, 4 * H, 1> gates;
    Eigen::Matrix<float, H, 1> hidden;
    Eigen::Matrix<float, H, 1> cell_state;
    bool wide = false;
    bool widest = false;
};

// One input, one output, L layers of H.
template <int L, int H>
class FixedStack final : public LSTM::FixedShape
{
public:
    FixedStack (const std::vector<LSTMCell>& cells, const Eigen::MatrixXf& head_weight, const Eigen::VectorXf& head_bias)
    {
        first.Load (cells[0]);
        for (int layer = 1; layer < L; ++layer)
            rest[static_cast<std::size_t> (layer - 1)].Load (cells[static_cast<std::size_t> (layer)]);
        head = head_weight.row (0).transpose();
        bias = head_bias (0);
    }

    float Step (float input) override
    {
        first.Step (&input);
        const float* h = first.Hidden();
        for (auto& cell : rest)
        {
            cell.Step (h);
            h = cell.Hidden();
        }
        return bias + head.dot (Eigen::Map<const Eigen::Matrix<float, H, 1>, Eigen::Aligned16> (h));
    }

    void Process (const float* input, float* output, int num_frames) override
    {
        if constexpr (L == 1)
        {
            if (first.RunsWholeBlocks())
            {
                first.ProcessBlock (input, head.data(), bias, output, num_frames);
                return;
            }
        }
        for (int j = 0; j < num_frames; ++j)
            output[j] = Step (input[j]);
    }

    bool CopyStateFrom (const FixedShape& other) override
    {
        const auto* from = dynamic_cast<const FixedStack*> (&other);
        if (from == nullptr)
            return false;
        first.CopyStateFrom (from->first);
        for (std::size_t layer = 0; layer < rest.size(); ++layer)
            rest[layer].CopyStateFrom (from->rest[layer]);
        return true;
    }

private:
    FixedCell<1, H> first;
    std::array<FixedCell<H, H>, L - 1> rest;
    alignas (64) Eigen::Matrix<float, H, 1> head;
    float bias = 0.0f;
};

template <int L, int H>
std::unique_ptr<LSTM::FixedShape> make_fixed (const std::vector<LSTMCell>& cells, const Eigen::MatrixXf& head_weight,
                                              const Eigen::VectorXf& head_bias)
{
    return std::make_unique<FixedStack<L, H>> (cells, head_weight, head_bias);
}

// The shapes of common mono captures. Matched on the pair, never on a combined key: a
// key such as layers x 1000 + hidden size gives 0 layers of 1008 the key of 1 layer of 8,
// and the fixed path would read layers the model does not have.
std::unique_ptr<LSTM::FixedShape> fixed_shape_for (int num_layers, int hidden_size, const std::vector<LSTMCell>& cells,
                                                   const Eigen::MatrixXf& head_weight, const Eigen::VectorXf& head_bias)
{
    if (static_cast<int> (cells.size()) != num_layers)
        return nullptr;
    if (num_layers == 1)
    {
        switch (hidden_size)
        {
            case 8: return make_fixed<1, 8> (cells, head_weight, head_bias);
            case 16: return make_fixed<1, 16> (cells, head_weight, head_bias);
            case 24: return make_fixed<1, 24> (cells, head_weight, head_bias);
            case 32: return make_fixed<1, 32> (cells, head_weight, head_bias);
            default: return nullptr;
        }
    }
    if (num_layers == 2)
    {
        switch (hidden_size)
        {
            case 8: return make_fixed<2, 8> (cells, head_weight, head_bias);
            case 16: return make_fixed<2, 16> (cells, head_weight, head_bias);
            case 24: return make_fixed<2, 24> (cells, head_weight, head_bias);
            case 32: return make_fixed<2, 32> (cells, head_weight, head_bias);
            default: return nullptr;
        }
    }
    return nullptr;
}
} // namespace

//==============================================================================
std::int64_t LSTM::RequiredWeightCount (int num_layers, int input_size, int hidden_size, int out_channels)
{
    const std::int64_t h = hidden_size;
    std::int64_t count = 0;
    if (num_layers > 0)
        count += LSTMCell::WeightCount (input_size, h) + (num_layers - 1) * LSTMCell::WeightCount (h, h);
    return count + std::int64_t { out_channels } * h + out_channels;
}

std::int64_t LSTM::WorkPerSample (int num_layers, int input_size, int hidden_size, int out_channels)
{
    if (num_layers == 0)
        return limits::kWorkPerLayer;
    // The gate product of each layer, its 4H activations and state update, then the head.
    const std::int64_t h = hidden_size;
    const std::int64_t layer = 4 * h * h + 8 * h + limits::kWorkPerLayer;
    return num_layers * (layer + 4 * h * h) + 4 * h * (input_size - h) + out_channels * h + limits::kWorkPerLayer;
}

LSTM::LSTM (int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
            std::vector<float>& weights, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    check_sizes (in_channels_, num_layers, input_size, hidden_size);
    // The work of a sample here, before anything is allocated; create_dsp weighs the prewarm.
    work_per_sample = WorkPerSample (num_layers, input_size, hidden_size, out_channels_);
    check_model_work (work_per_sample, 0);
    const std::int64_t needed = RequiredWeightCount (num_layers, input_size, hidden_size, out_channels_);
    if (static_cast<std::int64_t> (weights.size()) < needed)
        throw std::runtime_error ("LSTM: the configuration needs " + number (needed) + " weights but the file has "
                                  + number (static_cast<std::int64_t> (weights.size())));

    input_vector.setZero (input_size);
    output_vector.setZero (out_channels_);

    auto it = weights.begin();
    cells.reserve (static_cast<std::size_t> (num_layers));
    for (int layer = 0; layer < num_layers; ++layer)
        cells.emplace_back (layer == 0 ? input_size : hidden_size, hidden_size, it);

    head_weight.resize (out_channels_, hidden_size);
    for (Eigen::Index row = 0; row < head_weight.rows(); ++row)
        for (Eigen::Index column = 0; column < head_weight.cols(); ++column)
            head_weight (row, column) = *it++;
    head_bias.resize (out_channels_);
    for (Eigen::Index k = 0; k < head_bias.size(); ++k)
        head_bias (k) = *it++;

    if (in_channels_ == 1 && out_channels_ == 1)
        fixed_shape = fixed_shape_for (num_layers, hidden_size, cells, head_weight, head_bias);
}

LSTM::~LSTM() = default;

void set_wide_kernels_enabled (bool enabled) { wide_kernels_enabled.store (enabled); }

void LSTM::UseGeneralPath() { fixed_shape.reset(); }

bool LSTM::CopyStateFrom (const DSP& other)
{
    const auto* from = dynamic_cast<const LSTM*> (&other);
    if (from == nullptr || from->cells.size() != cells.size() || (from->fixed_shape == nullptr) != (fixed_shape == nullptr))
        return false;
    if (fixed_shape != nullptr)
        return fixed_shape->CopyStateFrom (*from->fixed_shape);
    for (std::size_t layer = 0; layer < cells.size(); ++layer)
        if (! cells[layer].CopyStateFrom (from->cells[layer]))
            return false;
    return true;
}

void LSTM::ProcessSample()
{
    if (fixed_shape != nullptr)
    {
        output_vector (0) = fixed_shape->Step (input_vector (0));
        return;
    }
    if (cells.empty())
    {
        const int common = std::min (in_channels, out_channels);
        output_vector.setZero();
        output_vector.head (common) = input_vector.head (common);
        return;
    }

    cells.front().Process (input_vector.data());
    for (std::size_t layer = 1; layer < cells.size(); ++layer)
        cells[layer].Process (cells[layer - 1].HiddenData());

    output_vector = head_bias;
    output_vector.noalias() += head_weight * cells.back().GetHiddenState();
}

void LSTM::Process (float** input, float** output, int num_frames)
{
    if (fixed_shape != nullptr)
    {
        fixed_shape->Process (input[0], output[0], std::max (num_frames, 0));
        return;
    }
    for (int j = 0; j < num_frames; ++j)
    {
        for (int c = 0; c < in_channels; ++c)
            input_vector (c) = input[c][j];
        ProcessSample();
        for (int c = 0; c < out_channels; ++c)
            output[c][j] = output_vector (c);
    }
}

int LSTM::PrewarmSampleCount() const
{
    // The rate comes from the file: compare in double so that no value (NaN, infinity,
    // a huge rate) reaches an undefined conversion to int. create_dsp refuses counts
    // above the engine's prewarm limit.
    const double half_second = std::trunc (expected_sample_rate * 0.5);
    if (! (half_second >= 1.0))
        return 1;
    if (half_second >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int> (half_second);
}

//==============================================================================
std::unique_ptr<DSP> LSTMConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                   expected_sample_rate);
}

std::unique_ptr<ModelConfig> create_lstm_config (const nlohmann::json& config, double)
{
    auto parsed = std::make_unique<LSTMConfig>();
    parsed->num_layers = read_int (config, "num_layers", 0, limits::kMaxLayers);
    parsed->input_size = read_int (config, "input_size", 1, limits::kMaxModelChannels);
    parsed->hidden_size = read_int (config, "hidden_size", 1, limits::kMaxLayerChannels);
    parsed->in_channels = read_int_or (config, "in_channels", 1, 1, limits::kMaxModelChannels);
    parsed->out_channels = read_int_or (config, "out_channels", 1, 1, limits::kMaxModelChannels);
    return parsed;
}
} // namespace nam::lstm
