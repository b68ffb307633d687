// The fixed-shape LSTM's step in the wide builds, built once per instruction set by
// lstm_fixed_shape.cpp (kernel_builds.inl; the portable build runs Eigen's forms there): the
// gate product, the activations and the state update of one layer, and on AVX-512 a whole
// block of a one-layer model. Every multiply-add is an explicit fused one.

// gates = bias + input_weight x input + hidden_weight x hidden, both matrices column-major
// with `rows` rows, a multiple of 32, in bands of 32 rows whose sums stay in registers over
// every column (four vectors of eight lanes).
template <typename V>
NAM_KERNEL_INLINE void gate_product_bands (const float* input_weight, const float* input, int inputs,
                                           const float* hidden_weight, const float* hidden, int hidden_size,
                                           const float* bias, int rows, float* gates)
{
    constexpr int L = lanes_of<V>;
    constexpr int N = 32 / L;
    const auto stride = static_cast<std::size_t> (rows);
    const auto accumulate = [stride] (V (&s)[N], const float* weights, const float* x, int count, int r) {
        for (int i = 0; i < count; ++i)
        {
            const float* w = weights + static_cast<std::size_t> (i) * stride + r;
            const V v = splat_of<V> (x[i]);
            for (int n = 0; n < N; ++n)
            {
                V wn;
                load (wn, w + L * n);
                s[n] = multiply_add (wn, v, s[n]);
            }
        }
    };
    for (int r = 0; r < rows; r += 32)
    {
        V s[N];
        for (int n = 0; n < N; ++n)
            load (s[n], bias + r + L * n);
        accumulate (s, input_weight, input, inputs, r);
        accumulate (s, hidden_weight, hidden, hidden_size, r);
        for (int n = 0; n < N; ++n)
            store (gates + r + L * n, s[n]);
    }
}

// Sums of `count` columns of N vectors of rows into a and b, the columns alternating between
// the two, so that short layers are not held up by the latency of the multiply-adds.
template <typename V, int N>
NAM_KERNEL_INLINE void accumulate_alternating (V (&a)[N], V (&b)[N], const float* w, const float* x, int count)
{
    constexpr int rows = lanes_of<V> * N;
    int k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const V x0 = splat_of<V> (x[k]);
        const V x1 = splat_of<V> (x[k + 1]);
        for (int n = 0; n < N; ++n)
        {
            V w0, w1;
            load (w0, w + k * rows + lanes_of<V> * n);
            load (w1, w + (k + 1) * rows + lanes_of<V> * n);
            a[n] = multiply_add (w0, x0, a[n]);
            b[n] = multiply_add (w1, x1, b[n]);
        }
    }
    if (k < count)
    {
        const V x0 = splat_of<V> (x[k]);
        for (int n = 0; n < N; ++n)
        {
            V w0;
            load (w0, w + k * rows + lanes_of<V> * n);
            a[n] = multiply_add (w0, x0, a[n]);
        }
    }
}

// The gate product with every gate row of the layer in registers at once (4H is at most 128
// rows here, eight of the 32 AVX-512 registers).
template <int Rows, typename V>
NAM_KERNEL_INLINE void gate_product_in_registers (const float* input_weight, const float* input, int inputs,
                                                  const float* hidden_weight, const float* hidden, int hidden_size,
                                                  const float* bias, float* gates)
{
    constexpr int N = Rows / lanes_of<V>;
    V a[N], b[N];
    for (int n = 0; n < N; ++n)
    {
        load (a[n], bias + lanes_of<V> * n);
        b[n] = V {};
    }
    accumulate_alternating (a, b, input_weight, input, inputs);
    accumulate_alternating (a, b, hidden_weight, hidden, hidden_size);
    for (int n = 0; n < N; ++n)
        store (gates + lanes_of<V> * n, a[n] + b[n]);
}

// The activations and state update after a gate product: gates holds the four runs of H (a
// multiple of the lanes) pre-activations; cell_state and hidden are updated.
template <typename V>
NAM_KERNEL_INLINE void cell_update (const float* gates, int hidden_size, float* cell_state, float* hidden)
{
    const auto h = static_cast<std::size_t> (hidden_size);
    for (std::size_t k = 0; k < h; k += lanes_of<V>)
    {
        V i, f, g, o, c;
        load (i, gates + k);
        load (f, gates + h + k);
        load (g, gates + 2 * h + k);
        load (o, gates + 3 * h + k);
        load (c, cell_state + k);
        c = multiply_add (sigmoid_lanes (f), c, sigmoid_lanes (i) * exp_tanh_lanes (g));
        store (cell_state + k, c);
        store (hidden + k, sigmoid_lanes (o) * exp_tanh_lanes (c));
    }
}

// Sums of all 4H / 16 gate vectors of a layer of H (each H / 16 apart are one gate) for one
// sample: the bias and input column, then every hidden column, spread over P partial sums
// per vector.
template <int H, int P, typename V>
NAM_KERNEL_INLINE void gate_sums (const float* input_weight, const float* hidden_weight, const float* bias,
                                  const float* hidden, V x, V* out)
{
    constexpr int L = lanes_of<V>;
    constexpr int N = 4 * H / L;
    constexpr std::size_t rows = 4 * H;
    V part[N][P];
    for (int g = 0; g < N; ++g)
    {
        V w, b;
        load (w, input_weight + L * g);
        load (b, bias + L * g);
        part[g][0] = multiply_add (w, x, b);
        for (int q = 1; q < P; ++q)
            part[g][q] = V {};
    }
    static_assert (H % P == 0);
    for (int j = 0; j < H; j += P)
    {
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q)
        {
            const V h = splat_of<V> (hidden[j + q]);
            const float* w = hidden_weight + static_cast<std::size_t> (j + q) * rows;
#pragma GCC unroll 8
            for (int g = 0; g < N; ++g)
            {
                V wg;
                load (wg, w + L * g);
                part[g][q] = multiply_add (wg, h, part[g][q]);
            }
        }
    }
    for (int g = 0; g < N; ++g)
    {
        if constexpr (P == 4)
            out[g] = (part[g][0] + part[g][1]) + (part[g][2] + part[g][3]);
        else
            out[g] = part[g][0] + part[g][1];
    }
}

// A whole block of a one-layer LSTM of H (a multiple of 16) with one input and one output,
// one sample after the other, with the cell state in registers from the first sample to
// the last. Only the hidden state goes through memory, where the next sample's product
// broadcasts it from. Each sample's sums start from the bias and input column, which do
// not wait on the recurrence; the hidden columns are spread over several partial sums so
// that none waits long on the one before. All four gates are summed in one pass before any
// activation: summing the output gate's rows after the other gates' activations, to overlap
// the two, left those rows on four chains of H / 2 multiply-adds each and was about 15%
// slower for H = 32 here. The activations are the rational forms, whose latency is about
// half that of the exponential ones; each sample waits on two of them in a row.
template <int H, typename V>
NAM_KERNEL_INLINE void run_block_in_registers (const float* input_weight, const float* hidden_weight, const float* bias,
                                               const float* head, float head_bias, const float* input, float* output,
                                               int num_frames, float* cell_state, float* hidden_state)
{
    constexpr int L = lanes_of<V>;
    static_assert (H % L == 0);
    constexpr int N = H / L;          // vectors of one gate
    constexpr int P = N == 1 ? 4 : 2; // partial sums of each gate vector

    alignas (64) float hidden[H];
    V c[N];
    for (int v = 0; v < N; ++v)
    {
        load (c[v], cell_state + L * v);
        V h;
        load (h, hidden_state + L * v);
        store (hidden + L * v, h);
    }

    for (int t = 0; t < num_frames; ++t)
    {
        V gates[4 * N];
        gate_sums<H, P> (input_weight, hidden_weight, bias, hidden, splat_of<V> (input[t]), gates);
        V out = V {};
        for (int v = 0; v < N; ++v)
        {
            V i = gates[v], f = gates[N + v], g = gates[2 * N + v], o = gates[3 * N + v];
            rational_tanh<RecurrentTanhFit, true> (i);
            rational_tanh<RecurrentTanhFit, true> (f);
            rational_tanh<RecurrentTanhFit> (g);
            c[v] = multiply_add (f, c[v], i * g);
            V tanh_c = c[v];
            rational_tanh<RecurrentTanhFit> (tanh_c);
            rational_tanh<RecurrentTanhFit, true> (o);
            const V h = o * tanh_c;
            store (hidden + L * v, h);
            V w;
            load (w, head + L * v);
            out = multiply_add (h, w, out);
        }
        output[t] = head_bias + (float) _mm512_reduce_add_ps ((__m512) out);
    }

    for (int v = 0; v < N; ++v)
    {
        store (cell_state + L * v, c[v]);
        V h;
        load (h, hidden + L * v);
        store (hidden_state + L * v, h);
    }
}

// One step of a layer of I inputs and H hidden values in a wide build.
template <int I, int H>
void lstm_step (Build, const float* input_weight, const float* input, const float* hidden_weight, const float* bias,
                float* gates, float* cell_state, float* hidden)
{
    using V = typename Build::Widest;
    if constexpr (lanes_of<V> == 16)
    {
        gate_product_in_registers<4 * H, V> (input_weight, input, I, hidden_weight, hidden, H, bias, gates);
        if constexpr (H % 16 == 0)
            cell_update<V> (gates, H, cell_state, hidden);
        else
            cell_update<V8> (gates, H, cell_state, hidden);
    }
    else if constexpr (lanes_of<V> == 8)
    {
        gate_product_bands<V> (input_weight, input, I, hidden_weight, hidden, H, bias, 4 * H, gates);
        cell_update<V> (gates, H, cell_state, hidden);
    }
}

// A block of a one-layer model of one input and one output, in builds of 16 lanes and H a
// multiple of 16 (runs_lstm_blocks).
template <int H>
void lstm_block (Build, const float* input_weight, const float* hidden_weight, const float* bias, const float* head,
                 float head_bias, const float* input, float* output, int num_frames, float* cell_state, float* hidden)
{
    using V = typename Build::Widest;
    if constexpr (lanes_of<V> == 16 && H % 16 == 0)
        run_block_in_registers<H, V> (input_weight, hidden_weight, bias, head, head_bias, input, output, num_frames,
                                      cell_state, hidden);
}

template <int H>
constexpr bool runs_lstm_blocks (Build)
{
    return lanes_of<typename Build::Widest> == 16 && H % 16 == 0;
}
