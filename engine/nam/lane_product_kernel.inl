// The lane product's templates, included once per build by lane_product.cpp inside a
// namespace of that build. Expects V4, V8, V16, IntegerVector and NAM_KERNEL_INLINE from the
// includer.

#include "nam/kernel_lane_math.inl"

// Rows row0 .. row0 + G - 1 (only the first `count` are activated and stored) of NV vectors
// of frames from frame t. Each value is activated and finished as it leaves its register.
template <typename V, int NV, int G, TileForm F>
NAM_KERNEL_INLINE void lane_tile (const LaneProduct& p, int row0, int count, std::ptrdiff_t t)
{
    constexpr int L = lanes_of<V>;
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

    for (int o = 0; o < G; ++o)
    {
        if (o >= count)
            break;
        float* out = p.out + (row0 + o) * p.out_stride + t;
        float* also = nullptr;
        const float* residual = nullptr;
        if constexpr (F.ending == Ending::also || F.ending == Ending::any)
            also = p.also != nullptr ? p.also + (row0 + o) * p.also_stride + t : nullptr;
        if constexpr (F.ending == Ending::residual || F.ending == Ending::any)
            residual = p.residual != nullptr ? p.residual + (row0 + o) * p.residual_stride + t : nullptr;
        for (int v = 0; v < NV; ++v)
        {
            V& y = sums[o * NV + v];
            if constexpr (F.activation == TileActivation::tanh)
                tanh_lanes (y);
            else if constexpr (F.activation == TileActivation::any)
                activate_one (y, p.activation, p.slope);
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
            if (F.ending == Ending::accumulate || (F.ending == Ending::any && p.accumulate))
            {
                V r;
                load (r, out + v * L);
                y += r;
            }
            store (out + v * L, y);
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

// One frame with the output rows down the vector (rows row0 .. row0 + count - 1, count at
// most the vector's lanes): for blocks shorter than the narrowest vector of frames. The
// packed weights hold each input row's column of output rows, and every row adds the same
// products in the same order as in a tile, so the results are the same to the bit.
template <typename V>
NAM_KERNEL_INLINE void frame_column (const LaneProduct& p, int row0, int count, std::ptrdiff_t t)
{
    const bool whole = count == lanes_of<V>;
    V sums[1];
    sums[0] = V {};
    if (p.bias != nullptr)
    {
        if (whole)
            load (sums[0], p.bias + row0);
        else
            load_first (sums[0], p.bias + row0, count);
    }
    for (int j = 0; j < p.num_terms; ++j)
    {
        const LaneTerm& term = p.terms[j];
        const float* w = term.weights + row0;
        const float* x = term.x + t;
        for (int d = 0; d < term.depth; ++d)
        {
            V wd, xd;
            if (whole)
                load (wd, w + static_cast<std::ptrdiff_t> (d) * p.weight_rows);
            else
                load_first (wd, w + static_cast<std::ptrdiff_t> (d) * p.weight_rows, count);
            splat (xd, x[d * term.x_stride]);
            sums[0] += wd * xd;
        }
    }

    activate (sums, p.activation, p.slope);

    for (int o = 0; o < count; ++o)
    {
        const std::ptrdiff_t row = row0 + o;
        float y = sums[0][o];
        if (p.also != nullptr)
            p.also[row * p.also_stride + t] += y;
        if (p.residual != nullptr)
            y += p.residual[row * p.residual_stride + t];
        if (p.accumulate)
            y += p.out[row * p.out_stride + t];
        p.out[row * p.out_stride + t] = y;
    }
}

// Frame t's rows from row0 on: whole vectors of V, then narrower ones, then a part of one.
template <typename V>
NAM_KERNEL_INLINE void frame_rows (const LaneProduct& p, std::ptrdiff_t t, int row0)
{
    constexpr int L = lanes_of<V>;
    for (; row0 + L <= p.rows; row0 += L)
        frame_column<V> (p, row0, L, t);
    if (row0 < p.rows)
    {
        if constexpr (L > 4)
            frame_rows<typename Narrower<V>::type> (p, t, row0);
        else
            frame_column<V> (p, row0, p.rows - row0, t);
    }
}

// Every frame of a block shorter than the narrowest vector of frames, on its own.
template <typename V>
NAM_KERNEL_INLINE void frame_columns (const LaneProduct& p)
{
    for (std::ptrdiff_t t = 0; t < p.frames; ++t)
        frame_rows<V> (p, t, 0);
}

// Rows row0 .. row0 + G - 1 over the frames from t on, NV vectors of frames at a time, then
// fewer and narrower vectors for the frames left (frames are a multiple of 4).
template <typename V, int NV, int G, TileForm F>
NAM_KERNEL_INLINE void lane_group (const LaneProduct& p, int row0, int count, std::ptrdiff_t t = 0)
{
    constexpr int L = lanes_of<V>;
    for (; t + L * NV <= p.frames; t += L * NV)
        lane_tile<V, NV, G, F> (p, row0, count, t);
    if (t < p.frames)
    {
        if constexpr (NV > 1)
            lane_group<V, NV / 2, G, F> (p, row0, count, t);
        else if constexpr (L > 4)
            lane_group<typename Narrower<V>::type, 1, G, F> (p, row0, count, t);
    }
}
