// The product kernel's templates, included once per build by block_product.cpp inside a
// namespace of that build, so that every function here is compiled for its instruction set.
// Expects V4, V8, V16, IntegerVector and NAM_KERNEL_INLINE from the includer.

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
                v = v > (V {} + 0.0f) ? v : (V {} + 0.0f);
            return;
        case FusedActivation::leaky_relu:
            for (auto& v : sums)
                v = v > (V {} + 0.0f) ? v : v * slope;
            return;
        case FusedActivation::hardtanh:
            // min(1, max(-1, v)) as the standard library evaluates it, NaN included.
            for (auto& v : sums)
            {
                v = (V {} + -1.0f) < v ? v : (V {} + -1.0f);
                v = v < (V {} + 1.0f) ? v : (V {} + 1.0f);
            }
            return;
        case FusedActivation::fast_tanh:
            for (auto& v : sums)
                fast_tanh_lanes (v);
            return;
    }
}

// F frames of one panel of NV vectors of rows, starting at row0 and frame t0. With
// `whole_vectors` every vector is loaded and stored whole even where the column ends
// inside it: the lanes past the column belong to the next frame, which is stored later
// and overwrites them (the caller checks that they exist and are ours).
template <typename V, int NV, int F>
NAM_KERNEL_INLINE void tile (const BlockProduct& p, int row0, int panel_rows, std::ptrdiff_t t0, bool whole_vectors)
{
    constexpr int L = lanes_of<V>;
    const std::ptrdiff_t column = padded_rows (p.rows);

    V sums[F * NV];
    for (int v = 0; v < NV; ++v)
    {
        V b;
        if (p.bias != nullptr && p.scale == nullptr)
            load (b, p.bias + row0 + v * L);
        else
            b = V {};
        for (int f = 0; f < F; ++f)
            sums[f * NV + v] = b;
    }

    for (int j = 0; j < p.num_terms; ++j)
    {
        const ProductTerm& term = p.terms[j];
        const float* w = term.weights + row0;
        const float* x = term.x + t0 * term.x_stride;
        for (int d = 0; d < term.depth; ++d)
        {
            V wd[NV];
            for (int v = 0; v < NV; ++v)
                load (wd[v], w + d * column + v * L);
            for (int f = 0; f < F; ++f)
            {
                V xd;
                splat (xd, x[f * term.x_stride + d]);
                for (int v = 0; v < NV; ++v)
                    sums[f * NV + v] += wd[v] * xd;
            }
        }
    }

    if (p.scale != nullptr)
        for (int v = 0; v < NV; ++v)
        {
            V scale, offset = V {};
            load (scale, p.scale + row0 + v * L);
            if (p.bias != nullptr)
                load (offset, p.bias + row0 + v * L);
            for (int f = 0; f < F; ++f)
                sums[f * NV + v] = sums[f * NV + v] * scale + offset;
        }

    activate (sums, p.activation, p.slope);

    for (int f = 0; f < F; ++f)
        for (int v = 0; v < NV; ++v)
        {
            const int count = std::min (L, panel_rows - v * L);
            const std::ptrdiff_t row = row0 + v * L;
            float* out = p.out + (t0 + f) * p.out_stride + row;
            V& y = sums[f * NV + v];
            if (count == L || whole_vectors)
            {
                if (p.residual != nullptr)
                {
                    V r;
                    load (r, p.residual + (t0 + f) * p.residual_stride + row);
                    y += r;
                }
                store (out, y);
            }
            else
            {
                if (p.residual != nullptr)
                {
                    V r;
                    load_first (r, p.residual + (t0 + f) * p.residual_stride + row, count);
                    y += r;
                }
                store_first (out, y, count);
            }
        }
}

template <typename V, int NV>
NAM_KERNEL_INLINE void panel (const BlockProduct& p, int row0, bool may_spill)
{
    // Enough independent sums to keep the multiply-adders busy, few enough for 16 registers.
    constexpr int F = NV == 1 ? 8 : NV == 2 ? 4 : 2;
    constexpr int L = lanes_of<V>;
    const int panel_rows = std::min (NV * L, p.rows - row0);
    // A whole vector stored at frame t reaches this far into the block.
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (p.frames) * p.rows;
    std::ptrdiff_t t = 0;
    for (; t + F <= p.frames; t += F)
        tile<V, NV, F> (p, row0, panel_rows, t, may_spill && (t + F - 1) * p.rows + NV * L <= end);
    for (; t < p.frames; ++t)
        tile<V, NV, 1> (p, row0, panel_rows, t, may_spill && t * p.rows + NV * L <= end);
}

template <typename V>
NAM_KERNEL_INLINE void run_with (const BlockProduct& p)
{
    constexpr int L = lanes_of<V>;
    constexpr int max_panel = 4;
    const int vectors = (p.rows + L - 1) / L;
    // Lanes past a column may spill into the next frame only when one panel covers the
    // column and both the output and the residual are whole matrices of `rows` rows.
    const bool may_spill = vectors <= max_panel && p.out_stride == p.rows
                           && (p.residual == nullptr || p.residual_stride == p.rows);
    for (int first = 0; first < vectors; first += max_panel)
    {
        const int row0 = first * L;
        switch (std::min (max_panel, vectors - first))
        {
            case 1: panel<V, 1> (p, row0, may_spill); break;
            case 2: panel<V, 2> (p, row0, may_spill); break;
            case 3: panel<V, 3> (p, row0, may_spill); break;
            default: panel<V, 4> (p, row0, may_spill); break;
        }
    }
}

