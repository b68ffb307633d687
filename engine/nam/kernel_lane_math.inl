// The lane maths every kernel family shares, on the compiler's vector types: included by
// kernel_builds.inl once per build, inside a namespace of that build, so every function here
// is compiled for its instruction set.

template <typename V>
constexpr int lanes_of = static_cast<int> (sizeof (V) / sizeof (float));

// Every lane x. With the intrinsic the compiler folds the broadcast into the multiply-add
// that reads it; V {} + x would keep an addition (it turns -0 into +0).
template <typename V>
NAM_KERNEL_INLINE void splat (V& v, float x)
{
#if defined(__x86_64__)
    if constexpr (sizeof (V) == 64)
        v = (V) _mm512_set1_ps (x);
    else if constexpr (sizeof (V) == 32)
        v = (V) _mm256_set1_ps (x);
    else
        v = (V) _mm_set1_ps (x);
#else
    v = V {} + x;
#endif
}

template <typename V>
NAM_KERNEL_INLINE void load (V& v, const float* p)
{
    __builtin_memcpy (&v, p, sizeof v);
}

template <typename V>
NAM_KERNEL_INLINE void store (float* p, const V& v)
{
    __builtin_memcpy (p, &v, sizeof v);
}

#if defined(__x86_64__)
//==============================================================================
// Lane maths of the wide builds alone (AVX2 and AVX-512, which fuse multiply-adds): each
// operation is the instruction named, so a result does not depend on what the compiler would
// contract. For 8 and 16 lanes.

// a b + c, rounded once.
template <typename V>
NAM_KERNEL_INLINE V multiply_add (V a, V b, V c)
{
    if constexpr (sizeof (V) == 64)
        return (V) _mm512_fmadd_ps ((__m512) a, (__m512) b, (__m512) c);
    else
        return (V) _mm256_fmadd_ps ((__m256) a, (__m256) b, (__m256) c);
}

// c - a b, rounded once.
template <typename V>
NAM_KERNEL_INLINE V negated_multiply_add (V a, V b, V c)
{
    if constexpr (sizeof (V) == 64)
        return (V) _mm512_fnmadd_ps ((__m512) a, (__m512) b, (__m512) c);
    else
        return (V) _mm256_fnmadd_ps ((__m256) a, (__m256) b, (__m256) c);
}

// The processor's minimum and maximum: b where either lane is NaN.
template <typename V>
NAM_KERNEL_INLINE V lanes_min (V a, V b)
{
    if constexpr (sizeof (V) == 64)
        return (V) _mm512_min_ps ((__m512) a, (__m512) b);
    else
        return (V) _mm256_min_ps ((__m256) a, (__m256) b);
}

template <typename V>
NAM_KERNEL_INLINE V lanes_max (V a, V b)
{
    if constexpr (sizeof (V) == 64)
        return (V) _mm512_max_ps ((__m512) a, (__m512) b);
    else
        return (V) _mm256_max_ps ((__m256) a, (__m256) b);
}

template <typename V>
NAM_KERNEL_INLINE V splat_of (float x)
{
    V v;
    splat (v, x);
    return v;
}
#endif

// The first `count` lanes only, for a column shorter than the vector.
template <typename V>
NAM_KERNEL_INLINE void load_first (V& v, const float* p, int count)
{
    v = V {};
    for (int l = 0; l < count; ++l)
        v[l] = p[l];
}

template <typename V>
NAM_KERNEL_INLINE void store_first (float* p, const V& v, int count)
{
    for (int l = 0; l < count; ++l)
        p[l] = v[l];
}

//==============================================================================
// tanh(x) as x P(x^2) / Q(x^2), P of degree 6 and Q of degree 3 (p[k] and q[k] the
// coefficients of (x^2)^k), both fits from tools/reference/fit_tanh_rational.cpp. No
// exponential and no range reduction. Each fit keeps the evaluation its outputs were made
// with: a different order of the same coefficients would round differently.

// The layers' fit ("6 3 9.02 relative"): the least largest relative error on |x| <= 9.02
// (6.8e-9 in exact arithmetic), in Horner's order, any build; from 9.0109139 on, where tanh
// rounds to 1 in single precision, +-1, and NaN stays NaN. Against tanh in long double on
// every float below 9.0109139: within 5.2 units in the last place with fused multiply-adds,
// 6.0 without (the exponential form: about 2), for about half the operations.
struct LayerTanhFit
{
    static constexpr bool estrin = false;
    static constexpr float saturation = 9.01091385f;
    static constexpr float p[7] = { 1.0f, 1.308315693379e-01f, 3.103001424169e-03f, 1.114425721760e-05f,
                                    -2.018397494006e-08f, 5.257783510739e-11f, -8.436059733234e-14f };
    static constexpr float q[4] = { 1.0f, 4.641648389541e-01f, 2.449138130474e-02f, 2.544751311469e-04f };
};

// The LSTM's fit (degree 13 over 6 in x, on |x| <= 9; beyond, tanh(x) is 1 within 3e-8):
// exact arithmetic within 6e-9 of tanh; in single precision within 3.1e-7 absolute
// everywhere and 3.6e-7 relative below |x| = 1 (checked against long double over
// [-30, 30]). In Estrin's order with explicit fused multiply-adds (wide builds only), for
// the short latency a recurrence waits on; x is clamped to +-9.
struct RecurrentTanhFit
{
    static constexpr bool estrin = true;
    static constexpr float bound = 9.0f;
    static constexpr float p[7] = { 9.999999689276e-01f,  1.307915707613e-01f, 3.098646933878e-03f, 1.110174538605e-05f,
                                    -2.002924530321e-08f, 5.192542720510e-11f, -8.290934333829e-14f };
    static constexpr float q[4] = { 1.0f, 4.641247732431e-01f, 2.447373220751e-02f, 2.538590372692e-04f };
};

struct RationalCoefficients
{
    float p[7];
    float q[4];
};

// A fit's coefficients, or for the sigmoid those of P(s / 4) / 4 and Q(s / 4): p_k scaled by
// 4^-(k+1) and q_k by 4^-k, powers of 2, so exactly the same fit.
template <typename Fit, bool Sigmoid>
constexpr RationalCoefficients coefficients_of()
{
    RationalCoefficients c {};
    for (int k = 0; k < 7; ++k)
    {
        c.p[k] = Fit::p[k];
        for (int n = 0; Sigmoid && n <= k; ++n)
            c.p[k] *= 0.25f;
    }
    for (int k = 0; k < 4; ++k)
    {
        c.q[k] = Fit::q[k];
        for (int n = 0; Sigmoid && n < k; ++n)
            c.q[k] *= 0.25f;
    }
    return c;
}

// tanh of every lane with a fit, or with Sigmoid (Estrin fits) 1 / (1 + e^-x) =
// 1/2 + tanh(x/2) / 2, which is (x P(x^2/4) / 4 + Q(x^2/4) / 2) / Q(x^2/4): the coefficients
// scaled by powers of 4, so exactly the same fit, for the tanh's latency and one
// multiply-add more.
template <typename Fit, bool Sigmoid = false, typename V>
NAM_KERNEL_INLINE void rational_tanh (V& x)
{
    if constexpr (! Fit::estrin)
    {
        static_assert (! Sigmoid);
        using I = typename IntegerVector<V>::type;
        const V u = x * x;
        V p = (V {} + Fit::p[6]);
        p = u * p + Fit::p[5];
        p = u * p + Fit::p[4];
        p = u * p + Fit::p[3];
        p = u * p + Fit::p[2];
        p = u * p + Fit::p[1];
        p = u * p + Fit::p[0];
        V q = (V {} + Fit::q[3]);
        q = u * q + Fit::q[2];
        q = u * q + Fit::q[1];
        q = u * q + Fit::q[0];
        const V ratio = (x * p) / q;
        const V a = (V) ((I) x & 0x7fffffff);
        const V one = (V) (((I) x & static_cast<std::int32_t> (0x80000000u)) | 0x3f800000);
        x = a >= (V {} + Fit::saturation) ? one : ratio;
    }
    else
    {
#if defined(__x86_64__)
        static constexpr RationalCoefficients c = coefficients_of<Fit, Sigmoid>();
        constexpr float bound = Sigmoid ? 2.0f * Fit::bound : Fit::bound;
        // x^2 is clamped on its own, so that the polynomials need not wait for x's clamp. Beyond
        // the bound both give exactly what clamping x first gives; a NaN becomes -bound and its
        // square bound^2 (the processor's minimum and maximum return their second operand), so
        // no NaN reaches the division.
        const V s = lanes_min (x * x, splat_of<V> (bound * bound));
        x = lanes_min (lanes_max (x, splat_of<V> (-bound)), splat_of<V> (bound));
        const V s2 = s * s;
        const V s4 = s2 * s2;
        // P = (p0 + p1 s) + s^2 (p2 + p3 s) + s^4 (p4 + p5 s + p6 s^2).
        const V p01 = multiply_add (s, splat_of<V> (c.p[1]), splat_of<V> (c.p[0]));
        const V p23 = multiply_add (s, splat_of<V> (c.p[3]), splat_of<V> (c.p[2]));
        const V p456 = multiply_add (s2, splat_of<V> (c.p[6]), multiply_add (s, splat_of<V> (c.p[5]), splat_of<V> (c.p[4])));
        const V num = multiply_add (s4, p456, multiply_add (s2, p23, p01));
        const V q01 = multiply_add (s, splat_of<V> (c.q[1]), splat_of<V> (c.q[0]));
        const V den = multiply_add (s2, multiply_add (s, splat_of<V> (c.q[3]), splat_of<V> (c.q[2])), q01);
        if constexpr (Sigmoid)
            x = multiply_add (x, num, den * splat_of<V> (0.5f)) / den;
        else
            x = (x * num) / den;
#else
        // Only the wide builds (x86-64 alone) have the fused multiply-adds these fits were
        // made with; a kernel elsewhere that asked for one would otherwise get x back unchanged.
        static_assert (! Fit::estrin, "rational_tanh: a fit in Estrin's order needs the x86-64 wide builds");
#endif
    }
}

// tanh of every lane with the layers' fit.
template <typename V>
NAM_KERNEL_INLINE void tanh_lanes (V& v)
{
    rational_tanh<LayerTanhFit> (v);
}

template <typename V>
NAM_KERNEL_INLINE void relu_lanes (V& v)
{
    v = v > (V {} + 0.0f) ? v : (V {} + 0.0f);
}

template <typename V>
NAM_KERNEL_INLINE void leaky_relu_lanes (V& v, float slope)
{
    v = v > (V {} + 0.0f) ? v : v * slope;
}

// min(1, max(-1, v)) as the standard library evaluates it, NaN included.
template <typename V>
NAM_KERNEL_INLINE void hardtanh_lanes (V& v)
{
    v = (V {} + -1.0f) < v ? v : (V {} + -1.0f);
    v = v < (V {} + 1.0f) ? v : (V {} + 1.0f);
}

// Fasttanh of every lane: the wide vectors held within its bound by this build's own minimum
// and maximum (bound first, so that a NaN lane stays NaN).
template <typename V>
NAM_KERNEL_INLINE void fast_tanh_lanes (V& v)
{
#if defined(__x86_64__)
    if constexpr (sizeof (V) > 16)
    {
        constexpr float bound = ::nam::activations::fast_tanh_bound;
        v = lanes_max (splat_of<V> (-bound), lanes_min (splat_of<V> (bound), v));
        ::nam::activations::fast_tanh_ratio (v);
    }
    else
#endif
        ::nam::activations::fast_tanh (v);
}

template <typename V, int N>
NAM_KERNEL_INLINE void activate (V (&sums)[N], ::nam::kernels::FusedActivation kind, float slope)
{
    switch (kind)
    {
        case ::nam::kernels::FusedActivation::none:
            return;
        case ::nam::kernels::FusedActivation::tanh:
            for (auto& v : sums)
                tanh_lanes (v);
            return;
        case ::nam::kernels::FusedActivation::relu:
            for (auto& v : sums)
                relu_lanes (v);
            return;
        case ::nam::kernels::FusedActivation::leaky_relu:
            for (auto& v : sums)
                leaky_relu_lanes (v, slope);
            return;
        case ::nam::kernels::FusedActivation::hardtanh:
            for (auto& v : sums)
                hardtanh_lanes (v);
            return;
        case ::nam::kernels::FusedActivation::fast_tanh:
            for (auto& v : sums)
                fast_tanh_lanes (v);
            return;
    }
}

// One vector, the same arithmetic as activate.
template <typename V>
NAM_KERNEL_INLINE void activate_one (V& v, ::nam::kernels::FusedActivation kind, float slope)
{
    V one[1] = { v };
    activate (one, kind, slope);
    v = one[0];
}

#if defined(__x86_64__)
// e^x for x in -87 .. 88 (clamped there): x = n ln2 + r with |r| <= ln2 / 2, e^r by its
// Taylor polynomial of degree 6 (truncation below 1.3e-7 relative), scaled by 2^n through
// the exponent bits. Within about two units in the last place.
template <typename V>
NAM_KERNEL_INLINE V exp_lanes (V x)
{
    using I = typename IntegerVector<V>::type;
    x = lanes_min (lanes_max (x, splat_of<V> (-87.0f)), splat_of<V> (88.0f));
    V n = x * splat_of<V> (1.44269504f);
    I whole;
    if constexpr (sizeof (V) == 64)
    {
        n = (V) _mm512_roundscale_ps ((__m512) n, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        whole = (I) _mm512_cvtps_epi32 ((__m512) n);
    }
    else
    {
        n = (V) _mm256_round_ps ((__m256) n, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        whole = (I) _mm256_cvtps_epi32 ((__m256) n);
    }
    // ln 2 in two parts, the first exact in few bits, so n x ln2 loses nothing.
    V r = negated_multiply_add (n, splat_of<V> (0.693359375f), x);
    r = negated_multiply_add (n, splat_of<V> (-2.12194440e-4f), r);
    V p = splat_of<V> (1.0f / 720.0f);
    p = multiply_add (p, r, splat_of<V> (1.0f / 120.0f));
    p = multiply_add (p, r, splat_of<V> (1.0f / 24.0f));
    p = multiply_add (p, r, splat_of<V> (1.0f / 6.0f));
    p = multiply_add (p, r, splat_of<V> (0.5f));
    p = multiply_add (p, r, splat_of<V> (1.0f));
    p = multiply_add (p, r, splat_of<V> (1.0f));
    return p * (V) ((whole + 127) << 23);
}

// 1 / d for d >= 1: the processor's estimate (12 bits, 14 on AVX-512) refined by one Newton
// step, a few times cheaper than a division.
template <typename V>
NAM_KERNEL_INLINE V reciprocal_lanes (V d)
{
    V y;
    if constexpr (sizeof (V) == 64)
        y = (V) _mm512_rcp14_ps ((__m512) d);
    else
        y = (V) _mm256_rcp_ps ((__m256) d);
    return y * negated_multiply_add (d, y, splat_of<V> (2.0f));
}

// 1 / (1 + e^-x).
template <typename V>
NAM_KERNEL_INLINE V sigmoid_lanes (V x)
{
    return reciprocal_lanes (splat_of<V> (1.0f) + exp_lanes (V {} - x));
}

// tanh(x) as 1 - 2 / (e^2x + 1): exact at both ends; near 0 the absolute error stays at the
// rounding of values near 1 (about 1e-7).
template <typename V>
NAM_KERNEL_INLINE V exp_tanh_lanes (V x)
{
    const V one = splat_of<V> (1.0f);
    const V e = exp_lanes (x + x);
    return negated_multiply_add (splat_of<V> (2.0f), reciprocal_lanes (e + one), one);
}
#endif
