// Helpers on the compiler's vector types shared by the kernels (block products, the WaveNet
// with frames across the lanes): included once per build, inside a namespace of that build,
// so every function here is compiled for its instruction set. Expects V4, V8, V16,
// IntegerVector, FusedActivation and NAM_KERNEL_INLINE from the includer.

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

// tanh of every lane, the formula of the WaveNet layers' vectorised tanh: an odd polynomial
// below |v| = 0.625, (1 - e) / (1 + e) with e = exp(-2|v|) and the sign of v above, NaN
// handed back unchanged.
template <typename V>
NAM_KERNEL_INLINE void tanh_lanes (V& v)
{
    using I = typename IntegerVector<V>::type;
    const V a = (V) ((I) v & 0x7fffffff);
    const V u = v * v;
    V p = (V {} + -0.005692358129f);
    p = u * p + 0.02062665857f;
    p = u * p - 0.05373544618f;
    p = u * p + 0.1333138347f;
    p = u * p - 0.3333328068f;
    const V near_zero = (v * u) * p + v;

    // exp(-2a): 2^z with z = -2a log2(e), held above -125, split into an integer and a
    // fraction in [-0.5, 0.5]; adding 1.5 x 2^23 rounds z and leaves the integer in the low
    // bits, which then go into the exponent of 2^f.
    V z = a * -2.88539008f;
    z = z < (V {} + -125.0f) ? (V {} + -125.0f) : z;
    const V magic = (V {} + 12582912.0f);
    const V shifted = z + magic;
    const V f = z - (shifted - magic);
    V q = (V {} + 0.00015337832f);
    q = f * q + 0.0013399862f;
    q = f * q + 0.009618519f;
    q = f * q + 0.05550329f;
    q = f * q + 0.24022646f;
    q = f * q + 0.6931472f;
    q = f * q + 1.0f;
    const V e = (V) ((I) q + ((I) shifted << 23));

    const V one = (V {} + 1.0f);
    const V magnitude = (one - e) / (one + e);
    const V far = (V) ((I) magnitude | ((I) v & static_cast<std::int32_t> (0x80000000u)));
    const V result = a < (V {} + 0.625f) ? near_zero : far;
    v = v == v ? result : v;
}

template <typename V>
NAM_KERNEL_INLINE void fast_tanh_lanes (V& v)
{
    using I = typename IntegerVector<V>::type;
    const V a = (V) ((I) v & 0x7fffffff);
    const V q = v * v;
    const V numerator = v * ((0.893229842f + 0.821226656f * a) * q + (2.45550752f + 2.45550752f * a));
    const V inner = v + 0.814642727f * v * a;
    const V denominator = 2.44506645f + (2.44506645f + q) * (V) ((I) inner & 0x7fffffff);
    v = numerator / denominator;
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

template <typename V, int N>
NAM_KERNEL_INLINE void activate (V (&sums)[N], FusedActivation kind, float slope)
{
    switch (kind)
    {
        case FusedActivation::none:
            return;
        case FusedActivation::tanh:
            for (auto& v : sums)
                tanh_lanes (v);
            return;
        case FusedActivation::relu:
            for (auto& v : sums)
                relu_lanes (v);
            return;
        case FusedActivation::leaky_relu:
            for (auto& v : sums)
                leaky_relu_lanes (v, slope);
            return;
        case FusedActivation::hardtanh:
            for (auto& v : sums)
                hardtanh_lanes (v);
            return;
        case FusedActivation::fast_tanh:
            for (auto& v : sums)
                fast_tanh_lanes (v);
            return;
    }
}

// One vector, the same arithmetic as activate.
template <typename V>
NAM_KERNEL_INLINE void activate_one (V& v, FusedActivation kind, float slope)
{
    V one[1] = { v };
    activate (one, kind, slope);
    v = one[0];
}
