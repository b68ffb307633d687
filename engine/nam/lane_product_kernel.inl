// The lane product's templates, built once per instruction set by lane_product.cpp
// (kernel_builds.inl).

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

// Vectors of frames in a tile of `group` rows: two, or on AVX-512 four for groups of up to 6
// rows (all of them in products of up to kShortRows rows) and two for the taller 8- and 12-row
// groups.
template <typename V>
constexpr int frame_vectors (int group)
{
    return lanes_of<V> == 16 && group <= 6 ? 4 : 2;
}

// The tile of a group of `size` rows, `size` one of `sizes`: one instantiation per size, the
// largest taking every size that none of the others is (`i` runs over the others).
template <typename V, TileForm F, const auto& sizes, std::size_t... i>
NAM_KERNEL_INLINE void run_group (const LaneProduct& p, int row0, int size, int count, std::index_sequence<i...>)
{
    constexpr int largest = sizes[sizeof...(i)];
    if (! ((size == sizes[i] && (lane_group<V, frame_vectors<V> (sizes[i]), sizes[i], F> (p, row0, count), true)) || ...))
        lane_group<V, frame_vectors<V> (largest), largest, F> (p, row0, count);
}

// The row groups with_row_groups gives for the product, each with its tile.
void run_lane_product (Build, const LaneProduct& p)
{
    using V = typename Build::Widest;
    with_form (p, [&p]<TileForm F>() {
        constexpr auto& tiles = tile_sizes<lanes_of<V>>();
        const auto group = [&p] (int row0, int size, int count) {
            run_group<V, F, tiles> (p, row0, size, count, std::make_index_sequence<std::size (tiles) - 1>());
        };
        with_row_groups<lanes_of<V>> (p.rows, [&p, &group]<const auto& sizes>() { for_each_group (sizes, p.rows, group); });
    });
}
