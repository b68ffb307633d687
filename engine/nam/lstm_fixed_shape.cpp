#include "nam/lstm_fixed_shape.h"

#include <array>

#include "nam/kernel_set.h"
#include "nam/kernel_vectors.h"

namespace nam::lstm
{
namespace
{
#if NAM_VECTOR_TYPES
    #define NAM_KERNEL_SOURCE "nam/lstm_kernel.inl"
    #include "nam/kernel_builds.inl"
#endif

// Rows of the portable gate product summed together in registers: eight SSE vectors.
constexpr int kBand = 32;

// A layer with its sizes known at compile time. The gate product runs in bands of kBand
// rows whose sums stay in vector registers over all columns (a whole 4H-row gate vector
// would not fit, and would be loaded and stored once per column), and the hidden state
// is kept apart from the input so that every activation works on aligned vectors.
template <int I, int H>
class FixedCell
{
public:
    static_assert ((4 * H) % kBand == 0);

    void Load (const LSTMCell& cell)
    {
        const auto& w = cell.GetGateWeight();
        input_weight = w.leftCols (I);
        hidden_weight = w.rightCols (H);
        gate_bias = cell.GetGateBias();
        cell_state = cell.GetCellState();
        hidden = cell.GetHiddenState();
        kernels = nam::kernels::chosen();
    }

    void Step (const float* input)
    {
#if NAM_VECTOR_TYPES
        in_build (kernels, [this, input]<typename Build> (Build build) {
            if constexpr (Build::set == nam::kernels::KernelSet::portable)
                NarrowStep (input);
            else
                lstm_step<I, H> (build, input_weight.data(), input, hidden_weight.data(), gate_bias.data(), gates.data(),
                                 cell_state.data(), hidden.data());
        });
#else
        NarrowStep (input);
#endif
    }

    const float* Hidden() const { return hidden.data(); }

    /** True when ProcessBlock runs this cell: one input, and a build that runs whole blocks
        of this hidden size. */
    bool RunsWholeBlocks() const
    {
#if NAM_VECTOR_TYPES
        if constexpr (I == 1)
            return in_build (kernels, [] (auto build) { return runs_lstm_blocks<H> (build); });
#endif
        return false;
    }

    /** The cell and a head of one output over num_frames samples. Only when
        RunsWholeBlocks. [audio thread] */
    void ProcessBlock (const float* input, const float* head, float head_bias, float* output, int num_frames)
    {
#if NAM_VECTOR_TYPES
        in_build (kernels, [&] (auto build) {
            lstm_block<H> (build, input_weight.data(), hidden_weight.data(), gate_bias.data(), head, head_bias, input,
                           output, num_frames, cell_state.data(), hidden.data());
        });
#else
        (void) input, (void) head, (void) head_bias, (void) output, (void) num_frames;
#endif
    }

    void CopyStateFrom (const FixedCell& other)
    {
        hidden = other.hidden;
        cell_state = other.cell_state;
    }

private:
    // The portable build's step: the gate product in bands of kBand rows, then Eigen's
    // vectorised logistic and tanh.
    void NarrowStep (const float* input)
    {
        for (int r = 0; r < 4 * H; r += kBand)
        {
            Eigen::Matrix<float, kBand, 1> sum = gate_bias.template segment<kBand> (r);
            for (int i = 0; i < I; ++i)
                sum += input_weight.template block<kBand, 1> (r, i) * input[i];
            for (int j = 0; j < H; ++j)
                sum += hidden_weight.template block<kBand, 1> (r, j) * hidden (j);
            gates.template segment<kBand> (r) = sum;
        }

        auto a = gates.array();
        a.template head<2 * H>() = a.template head<2 * H>().logistic();
        a.template segment<H> (2 * H) = a.template segment<H> (2 * H).tanh();
        a.template tail<H>() = a.template tail<H>().logistic();
        auto c = cell_state.array();
        c = a.template head<H>() * a.template segment<H> (2 * H) + a.template segment<H> (H) * c;
        hidden.array() = a.template tail<H>() * c.tanh();
    }

    // On cache-line boundaries: every column of the product is then whole lines, and no
    // 64-byte load of the AVX-512 step straddles two (which made 1 x 32 up to a third slower).
    alignas (64) Eigen::Matrix<float, 4 * H, I> input_weight;
    alignas (64) Eigen::Matrix<float, 4 * H, H> hidden_weight;
    alignas (64) Eigen::Matrix<float, 4 * H, 1> gate_bias;
    Eigen::Matrix<float, 4 * H, 1> gates;
    Eigen::Matrix<float, H, 1> hidden;
    Eigen::Matrix<float, H, 1> cell_state;
    nam::kernels::KernelSet kernels = nam::kernels::KernelSet::portable;
};

// One input, one output, L layers of H.
template <int L, int H>
class FixedStack final : public LSTM::FixedShape
{
public:
    FixedStack (const std::vector<LSTMCell>& cells, const Eigen::MatrixXf& head_weight, const Eigen::VectorXf& head_bias)
    {
        first.Load (cells[0]);
        for (int layer = 1; layer < L; ++layer)
            rest[static_cast<std::size_t> (layer - 1)].Load (cells[static_cast<std::size_t> (layer)]);
        head = head_weight.row (0).transpose();
        bias = head_bias (0);
    }

    float Step (float input) override
    {
        first.Step (&input);
        const float* h = first.Hidden();
        for (auto& cell : rest)
        {
            cell.Step (h);
            h = cell.Hidden();
        }
        return bias + head.dot (Eigen::Map<const Eigen::Matrix<float, H, 1>, Eigen::Aligned16> (h));
    }

    void Process (const float* input, float* output, int num_frames) override
    {
        if constexpr (L == 1)
        {
            if (first.RunsWholeBlocks())
            {
                first.ProcessBlock (input, head.data(), bias, output, num_frames);
                return;
            }
        }
        for (int j = 0; j < num_frames; ++j)
            output[j] = Step (input[j]);
    }

    bool CopyStateFrom (const FixedShape& other) override
    {
        const auto* from = dynamic_cast<const FixedStack*> (&other);
        if (from == nullptr)
            return false;
        first.CopyStateFrom (from->first);
        for (std::size_t layer = 0; layer < rest.size(); ++layer)
            rest[layer].CopyStateFrom (from->rest[layer]);
        return true;
    }

private:
    FixedCell<1, H> first;
    std::array<FixedCell<H, H>, L - 1> rest;
    alignas (64) Eigen::Matrix<float, H, 1> head;
    float bias = 0.0f;
};

template <int L, int H>
std::unique_ptr<LSTM::FixedShape> make_fixed (const std::vector<LSTMCell>& cells, const Eigen::MatrixXf& head_weight,
                                              const Eigen::VectorXf& head_bias)
{
    return std::make_unique<FixedStack<L, H>> (cells, head_weight, head_bias);
}

template <int L>
std::unique_ptr<LSTM::FixedShape> make_fixed_of_size (int hidden_size, const std::vector<LSTMCell>& cells,
                                                      const Eigen::MatrixXf& head_weight, const Eigen::VectorXf& head_bias)
{
    switch (hidden_size)
    {
        case 8: return make_fixed<L, 8> (cells, head_weight, head_bias);
        case 16: return make_fixed<L, 16> (cells, head_weight, head_bias);
        case 24: return make_fixed<L, 24> (cells, head_weight, head_bias);
        case 32: return make_fixed<L, 32> (cells, head_weight, head_bias);
        default: return nullptr;
    }
}
} // namespace

// The shapes of common mono captures. Matched on the pair, never on a combined key: a
// key such as layers x 1000 + hidden size gives 0 layers of 1008 the key of 1 layer of 8,
// and the fixed path would read layers the model does not have.
std::unique_ptr<LSTM::FixedShape> make_fixed_shape (int num_layers, int hidden_size, const std::vector<LSTMCell>& cells,
                                                    const Eigen::MatrixXf& head_weight, const Eigen::VectorXf& head_bias)
{
    if (static_cast<int> (cells.size()) != num_layers)
        return nullptr;
    if (num_layers == 1)
        return make_fixed_of_size<1> (hidden_size, cells, head_weight, head_bias);
    if (num_layers == 2)
        return make_fixed_of_size<2> (hidden_size, cells, head_weight, head_bias);
    return nullptr;
}
} // namespace nam::lstm
