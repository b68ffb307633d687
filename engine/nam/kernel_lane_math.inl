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

// tanh of every lane: v P(v^2) / Q(v^2), P of degree 6 and Q of degree 3, fitted for the least
// largest relative error on |v| <= 9.02 (6.8e-9 in exact arithmetic; tools/reference/
// fit_tanh_rational.cpp with "6 3 9.02 relative"); from 9.0109139 on, where tanh rounds to 1
// in single precision, +-1. NaN stays NaN. Against tanh in long double on every float below
// 9.0109139: within 5.2 units in the last place with fused multiply-adds, 6.0 without
// (the exponential form before: about 2), for about half the operations.
template <typename V>
NAM_KERNEL_INLINE void tanh_lanes (V& v)
{
    using I = typename IntegerVector<V>::type;
    const V u = v * v;
    V p = (V {} + -8.436059733234e-14f);
    p = u * p + 5.257783510739e-11f;
    p = u * p - 2.018397494006e-08f;
    p = u * p + 1.114425721760e-05f;
    p = u * p + 3.103001424169e-03f;
    p = u * p + 1.308315693379e-01f;
    p = u * p + 1.0f;
    V q = (V {} + 2.544751311469e-04f);
    q = u * q + 2.449138130474e-02f;
    q = u * q + 4.641648389541e-01f;
    q = u * q + 1.0f;
    const V ratio = (v * p) / q;
    const V a = (V) ((I) v & 0x7fffffff);
    const V one = (V) (((I) v & static_cast<std::int32_t> (0x80000000u)) | 0x3f800000);
    v = a >= (V {} + 9.01091385f) ? one : ratio;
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
