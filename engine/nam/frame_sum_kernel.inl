// The frame sum's templates, built once per instruction set by frame_sum.cpp
// (kernel_builds.inl).

// NC vectors of rows from row0: each input value is broadcast once and feeds every vector,
// whose sums are independent chains of multiply-adds.
template <typename V, int NC>
NAM_KERNEL_INLINE void frame_chunks (const FrameSum& p, int row0)
{
    constexpr int L = lanes_of<V>;
    V sums[NC];
    for (int c = 0; c < NC; ++c)
    {
        if (p.start != nullptr)
            load (sums[c], p.start + row0 + c * L);
        else
            sums[c] = V {};
    }
    for (int j = 0; j < p.num_terms; ++j)
    {
        const LaneTerm& term = p.terms[j];
        const float* w = term.weights + row0;
        for (int d = 0; d < term.depth; ++d)
        {
            V xd;
            splat (xd, term.x[d * term.x_stride]);
            const float* wd = w + static_cast<std::ptrdiff_t> (d) * p.weight_rows;
            for (int c = 0; c < NC; ++c)
            {
                V wc;
                load (wc, wd + c * L);
                sums[c] += wc * xd;
            }
        }
    }

    activate (sums, p.activation, p.slope);

    for (int c = 0; c < NC; ++c)
    {
        const int at = row0 + c * L;
        V& y = sums[c];
        if (p.also != nullptr)
        {
            V a;
            load (a, p.also + at);
            a += y;
            store (p.also + at, a);
        }
        if (p.add != nullptr)
        {
            V r;
            load (r, p.add + at);
            y += r;
        }
        store (p.out + at, y);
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

// Rows from row0 on: up to four vectors in one pass over the inputs, and the rows left in
// one pass of the narrowest vectors that cover them.
template <typename V>
NAM_KERNEL_INLINE void frame_sum (const FrameSum& p, int row0 = 0)
{
    constexpr int L = lanes_of<V>;
    for (; p.rows - row0 > 3 * L; row0 += 4 * L)
        frame_chunks<V, 4> (p, row0);
    const int left = p.rows - row0;
    if (left <= 0)
        return;
    if constexpr (L > 4)
        if (left <= L / 2)
            return frame_sum<typename Narrower<V>::type> (p, row0);
    switch ((left + L - 1) / L)
    {
        case 1: frame_chunks<V, 1> (p, row0); break;
        case 2: frame_chunks<V, 2> (p, row0); break;
        default: frame_chunks<V, 3> (p, row0); break;
    }
}

// S sums of one shape, NC vectors of rows from row0 in each: every input value of every sum
// is broadcast once, and the S x NC chains run side by side.
template <typename V, int NC, int S>
NAM_KERNEL_INLINE void side_by_side_chunks (const FrameSum* p, int row0)
{
    constexpr int L = lanes_of<V>;
    V sums[S][NC];
    for (int s = 0; s < S; ++s)
        for (int c = 0; c < NC; ++c)
        {
            if (p[s].start != nullptr)
                load (sums[s][c], p[s].start + row0 + c * L);
            else
                sums[s][c] = V {};
        }
    const std::ptrdiff_t weight_rows = p[0].weight_rows;
    for (int j = 0; j < p[0].num_terms; ++j)
    {
        const float* x[S];
        std::ptrdiff_t x_stride[S];
        const float* w[S];
        for (int s = 0; s < S; ++s)
        {
            x[s] = p[s].terms[j].x;
            x_stride[s] = p[s].terms[j].x_stride;
            w[s] = p[s].terms[j].weights + row0;
        }
        const int depth = p[0].terms[j].depth;
        for (int d = 0; d < depth; ++d)
            for (int s = 0; s < S; ++s)
            {
                V xd;
                splat (xd, x[s][d * x_stride[s]]);
                const float* wd = w[s] + d * weight_rows;
                for (int c = 0; c < NC; ++c)
                {
                    V wc;
                    load (wc, wd + c * L);
                    sums[s][c] += wc * xd;
                }
            }
    }
    for (int s = 0; s < S; ++s)
        for (int c = 0; c < NC; ++c)
            store (p[s].out + row0 + c * L, sums[s][c]);
}

// S sums over every row: at most `most` vectors of rows per pass, the rows left in one pass
// of the narrowest vectors that cover them.
template <typename V, int S, int most>
NAM_KERNEL_INLINE void side_by_side_rows (const FrameSum* p, int row0 = 0)
{
    constexpr int L = lanes_of<V>;
    static_assert (most >= 1 && most <= 4);
    const int rows = p[0].rows;
    for (; rows - row0 > (most - 1) * L; row0 += most * L)
        side_by_side_chunks<V, most, S> (p, row0);
    const int left = rows - row0;
    if (left <= 0)
        return;
    if constexpr (L > 4)
        if (left <= L / 2)
            return side_by_side_rows<typename Narrower<V>::type, S, most> (p, row0);
    const int chunks = (left + L - 1) / L;
    if (chunks == 1)
        side_by_side_chunks<V, 1, S> (p, row0);
    else if constexpr (most >= 2)
    {
        if (chunks == 2)
            side_by_side_chunks<V, 2, S> (p, row0);
        else if constexpr (most >= 3)
            side_by_side_chunks<V, 3, S> (p, row0);
    }
}

// Groups of four sums, then the two or one left.
template <typename V, int most>
NAM_KERNEL_INLINE void side_by_side (const FrameSum* p, int count)
{
    for (; count >= 4; p += 4, count -= 4)
        side_by_side_rows<V, 4, most> (p, 0);
    if (count >= 2)
    {
        side_by_side_rows<V, 2, most> (p, 0);
        p += 2;
        count -= 2;
    }
    if (count == 1)
        side_by_side_rows<V, 1, most> (p, 0);
}

void run_frame_sum (Build, const FrameSum& p) { frame_sum<typename Build::Widest> (p); }

// Four sums of up to four vectors of rows on AVX-512 (16 of the 32 registers hold sums), of
// two vectors elsewhere (8 of the 16).
void run_side_by_side_sums (Build, const FrameSum* p, int count)
{
    using V = typename Build::Widest;
    side_by_side<V, lanes_of<V> == 16 ? 4 : 2> (p, count);
}
