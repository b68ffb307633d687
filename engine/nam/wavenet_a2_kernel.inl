// The A2 WaveNet's kernels, built once per instruction set by wavenet_a2.cpp
// (kernel_builds.inl): SIMD across frames. A vector holds consecutive frames of one channel,
// the weights are scalars broadcast over it, and every pass runs whole tiles of frames; the
// padded frames past the block compute values nobody reads. Sums are written a * b + sum,
// which the wide builds fuse into one multiply-add.

// Vectors per channel in one tile: enough independent sums to hide the adder's latency
// without running out of registers (8 channels x 8 frames or 3 channels x 16 frames, and
// at least one vector). Tiles are at most 16 frames, which divides the padding.
template <int C, typename V>
constexpr int tile_vectors()
{
    return std::max (1, (C >= 8 ? 8 : 16) / lanes_of<V>);
}
static_assert (kFramePad % 16 == 0, "tiles must divide the padding");

template <int C, int K, typename V>
NAM_KERNEL_INLINE void layer_step (A2FastLayer<C>& layer, float* residual, float* head, const float* u, int frames, int stride)
{
    constexpr int L = lanes_of<V>;
    constexpr int NV = tile_vectors<C, V>();
    const float* taps[K][C];
    for (int k = 0; k < K; ++k)
    {
        const std::uint32_t start = layer.ring.Start ((K - 1 - k) * layer.dilation);
        for (int i = 0; i < C; ++i)
            taps[k][i] = layer.ring.Row (i) + start;
    }
    const float* w = layer.conv.data();

    for (int t = 0; t < frames; t += L * NV)
    {
        V z[C][NV];
        V uv[NV];
        for (int v = 0; v < NV; ++v)
            load (uv[v], u + t + L * v);
        for (int o = 0; o < C; ++o)
        {
            V b, m;
            splat (b, layer.bias[static_cast<std::size_t> (o)]);
            splat (m, layer.mixin[static_cast<std::size_t> (o)]);
            for (int v = 0; v < NV; ++v)
            {
                z[o][v] = b;
                z[o][v] += m * uv[v];
            }
        }
        for (int k = 0; k < K; ++k)
            for (int i = 0; i < C; ++i)
            {
                V x[NV];
                for (int v = 0; v < NV; ++v)
                    load (x[v], taps[k][i] + t + L * v);
                for (int o = 0; o < C; ++o)
                {
                    V wk;
                    splat (wk, w[(k * C + i) * C + o]);
                    for (int v = 0; v < NV; ++v)
                        z[o][v] += wk * x[v];
                }
            }
        for (int o = 0; o < C; ++o)
            for (int v = 0; v < NV; ++v)
            {
                leaky_relu_lanes (z[o][v], kSlope);
                V h;
                float* at = head + o * stride + t + L * v;
                load (h, at);
                h += z[o][v];
                store (at, h);
            }
        for (int o = 0; o < C; ++o)
        {
            V r[NV];
            for (int v = 0; v < NV; ++v)
                splat (r[v], layer.bias1x1[static_cast<std::size_t> (o)]);
            for (int i = 0; i < C; ++i)
            {
                V wi;
                splat (wi, layer.layer1x1[static_cast<std::size_t> (i * C + o)]);
                for (int v = 0; v < NV; ++v)
                    r[v] += wi * z[i][v];
            }
            for (int v = 0; v < NV; ++v)
            {
                V x;
                float* at = residual + o * stride + t + L * v;
                load (x, at);
                x += r[v];
                store (at, x);
            }
        }
    }
}

template <int C, typename V>
NAM_KERNEL_INLINE void head_step (A2FastModel<C>& m, int frames)
{
    constexpr int L = lanes_of<V>;
    const std::uint32_t start = m.head_ring.Start (kHeadTaps - 1);
    for (int t = 0; t < frames; t += L)
    {
        // One running sum per channel keeps the chains of additions short.
        V sums[C];
        for (int c = 0; c < C; ++c)
        {
            const float* h = m.head_ring.Row (c) + start + t;
            splat (sums[c], 0.0f);
            for (int k = 0; k < kHeadTaps; ++k)
            {
                V w, x;
                splat (w, m.head_weights[static_cast<std::size_t> (k * C + c)]);
                load (x, h + k);
                sums[c] += w * x;
            }
        }
        V y, scale;
        splat (y, m.head_bias);
        for (int c = 0; c < C; ++c)
            y += sums[c];
        splat (scale, m.head_scale);
        y *= scale;
        store (m.head_output + t, y);
    }
}

template <int C, typename V>
NAM_KERNEL_INLINE void run_block (A2FastModel<C>& m, int n)
{
    const int frames = padded_frames (n);
    const int stride = m.block_stride;
    float* residual = m.residual;
    float* head = m.head_accumulator;
    const float* u = m.input_copy;

    for (int c = 0; c < C; ++c)
    {
        const float r = m.rechannel[static_cast<std::size_t> (c)];
        float* x = residual + c * stride;
        float* h = head + c * stride;
        for (int t = 0; t < frames; ++t)
        {
            x[t] = r * u[t];
            h[t] = 0.0f;
        }
    }

    for (auto& layer : m.layers)
    {
        layer.ring.Write (residual, stride, n);
        if (layer.kernel_size == 6)
            layer_step<C, 6, V> (layer, residual, head, u, frames, stride);
        else
            layer_step<C, 15, V> (layer, residual, head, u, frames, stride);
        layer.ring.Advance (n);
    }

    m.head_ring.Write (head, stride, n);
    head_step<C, V> (m, frames);
    m.head_ring.Advance (n);
}

template <int C>
void run_a2_block (Build, A2FastModel<C>& m, int n)
{
    run_block<C, typename Build::Widest> (m, n);
}
