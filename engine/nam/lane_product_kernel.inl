// The lane product's templates, included once per build by lane_product.cpp inside a
// namespace of that build. Expects V4, V8, V16, IntegerVector and NAM_KERNEL_INLINE from the
// includer.

#include "nam/kernel_lane_math.inl"

// Rows row0 .. row0 + G - 1 (only the first `count` are stored) of NV vectors of frames
// from frame t.
template <typename V, int NV, int G>
NAM_KERNEL_INLINE void lane_tile (const LaneProduct& p, int row0, int count, std::ptrdiff_t t)
{
    constexpr int L = lanes_of<V>;
    {
        V sums[G * NV];
        for (int o = 0; o < G; ++o)
        {
            V b;
            if (p.bias != nullptr)
                splat (b, p.bias[row0 + o]);
            else
                b = V {};
            for (int v = 0; v < NV; ++v)
                sums[o * NV + v] = b;
        }

        for (int j = 0; j < p.num_terms; ++j)
        {
            const LaneTerm& term = p.terms[j];
            const float* x = term.x + t;
            const float* w = term.weights + row0;
            for (int d = 0; d < term.depth; ++d)
            {
                V xd[NV];
                for (int v = 0; v < NV; ++v)
                    load (xd[v], x + d * term.x_stride + v * L);
                const float* wd = w + static_cast<std::ptrdiff_t> (d) * p.weight_rows;
                for (int o = 0; o < G; ++o)
                {
                    V wo;
                    splat (wo, wd[o]);
                    for (int v = 0; v < NV; ++v)
                        sums[o * NV + v] += wo * xd[v];
                }
            }
        }

        activate (sums, p.activation, p.slope);

        for (int o = 0; o < G; ++o)
        {
            if (o >= count)
                break;
            float* out = p.out + (row0 + o) * p.out_stride + t;
            float* also = p.also != nullptr ? p.also + (row0 + o) * p.also_stride + t : nullptr;
            const float* residual = p.residual != nullptr ? p.residual + (row0 + o) * p.residual_stride + t : nullptr;
            for (int v = 0; v < NV; ++v)
            {
                V& y = sums[o * NV + v];
                if (also != nullptr)
                {
                    V a;
                    load (a, also + v * L);
                    a += y;
                    store (also + v * L, a);
                }
                if (residual != nullptr)
                {
                    V r;
                    load (r, residual + v * L);
                    y += r;
                }
                if (p.accumulate)
                {
                    V r;
                    load (r, out + v * L);
                    y += r;
                }
                store (out + v * L, y);
            }
        }
    }
}

template <typename V>
struct Narrower
{
    using type = V4;
};
template <>
struct Narrower<V16>
{
    using type = V8;
};

// Rows row0 .. row0 + G - 1 over the frames from t on, NV vectors of frames at a time, then
// fewer and narrower vectors for the frames left (frames are a multiple of 4).
template <typename V, int NV, int G>
NAM_KERNEL_INLINE void lane_group (const LaneProduct& p, int row0, int count, std::ptrdiff_t t = 0)
{
    constexpr int L = lanes_of<V>;
    for (; t + L * NV <= p.frames; t += L * NV)
        lane_tile<V, NV, G> (p, row0, count, t);
    if (t < p.frames)
    {
        if constexpr (NV > 1)
            lane_group<V, NV / 2, G> (p, row0, count, t);
        else if constexpr (L > 4)
            lane_group<typename Narrower<V>::type, 1, G> (p, row0, count, t);
    }
}
