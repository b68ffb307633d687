// The product kernel's templates, built once per instruction set by block_product.cpp
// (kernel_builds.inl).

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


// The vector width is chosen per product: the narrowest that covers a column in as few
// vectors as the build's widest would.
void run_block_product (Build, const BlockProduct& p)
{
    constexpr int widest = lanes_of<typename Build::Widest>;
    if constexpr (widest >= 16)
        if (p.rows > 8)
            return run_with<V16> (p);
    if constexpr (widest >= 8)
        if (p.rows > 4)
            return run_with<V8> (p);
    run_with<V4> (p);
}
