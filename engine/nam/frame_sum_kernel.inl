// The frame sum's templates, included once per build by frame_sum.cpp inside a namespace of
// that build. Expects V4, V8, V16, IntegerVector and NAM_KERNEL_INLINE from the includer.

#include "nam/kernel_lane_math.inl"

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
