// Convolution layers and activations against the plain Eigen expressions they wrap,
// side by side in one run, so the ratio shows what the history ring, the panel
// splitting and the per-kind loops cost; and the kernels' fused activations in each build,
// beside the same kernel without one.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/block_product.h"
#include "nam/conv1d.h"
#include "nam/conv1x1.h"

namespace
{
// Fills the weights with a repeatable ramp: (i * 7919) % 200 runs over 0 to 199, so each value
// lies in [-1.0, 0.99]. For example, i = 1 gives 119, which becomes 0.19. Every run therefore
// times the same numbers.
std::vector<float> Weights (int count)
{
    std::vector<float> w (static_cast<size_t> (count));
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = 0.01f * static_cast<float> ((i * 7919) % 200) - 1.0f;
    return w;
}

// Arguments: channels, block size. Kernel 3, dilation 8, as in a typical WaveNet layer.
void Conv1DProcess (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    // Sized for three channels-by-channels taps plus one bias per channel, as SetSizeAndWeights
    // reads them through the iterator. For example, 8 channels need 8 * 8 * 3 + 8 = 200 floats.
    auto weights = Weights (channels * channels * 3 + channels);
    auto it = weights.begin();
    nam::Conv1D conv;
    conv.SetSizeAndWeights (channels, channels, 3, 8, true, 1, it);
    conv.SetMaxBufferSize (block);
    // One random block is made once and fed again on every iteration, so only the layer's own work
    // is timed.
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random (channels, block);
    for (auto _ : state)
    {
        conv.Process (input, block);
        benchmark::DoNotOptimize (conv.GetOutput().data());
    }
    // Items are frames, so the reported rate is frames per second, comparable with the plain Eigen
    // row of the same shape.
    state.SetItemsProcessed (state.iterations() * block);
}

// The same arithmetic as three untiled products over windows of a flat history.
void Conv1DPlainEigen (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    // Three copies of one random matrix: the values do not affect the timing, only the three
    // products do.
    const std::vector<Eigen::MatrixXf> taps (3, Eigen::MatrixXf::Random (channels, channels));
    const Eigen::VectorXf bias = Eigen::VectorXf::Random (channels);
    // The history is block + 16 columns wide because, with dilation 8, the taps read windows
    // starting at columns 0, 8 and 16. For block 128 that is 144 columns, and the last window ends
    // at column 143.
    const Eigen::MatrixXf history = Eigen::MatrixXf::Random (channels, block + 16);
    Eigen::MatrixXf output (channels, block);
    for (auto _ : state)
    {
        // The taps accumulate with +=, so without this reset every iteration would add onto the
        // previous iteration's sums.
        output.setZero();
        for (int k = 0; k < 3; ++k)
            output.noalias() += taps[static_cast<size_t> (k)] * history.middleCols (8 * k, block);
        // The bias is added once per column after all three taps, as a biased convolution does.
        output.colwise() += bias;
        benchmark::DoNotOptimize (output.data());
    }
    state.SetItemsProcessed (state.iterations() * block);
}

void Conv1x1Process (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    // A single channels-by-channels matrix plus one bias per channel; for 16 channels that is 272
    // floats.
    auto weights = Weights (channels * channels + channels);
    auto it = weights.begin();
    nam::Conv1x1 conv (channels, channels, true, 1);
    conv.SetWeights (it);
    conv.SetMaxBufferSize (block);
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random (channels, block);
    for (auto _ : state)
    {
        conv.Process (input, block);
        benchmark::DoNotOptimize (conv.GetOutput().data());
    }
    state.SetItemsProcessed (state.iterations() * block);
}

void Conv1x1PlainEigen (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    const Eigen::MatrixXf weight = Eigen::MatrixXf::Random (channels, channels);
    const Eigen::VectorXf bias = Eigen::VectorXf::Random (channels);
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random (channels, block);
    Eigen::MatrixXf output (channels, block);
    for (auto _ : state)
    {
        // noalias lets Eigen write the product straight into output without a temporary, since
        // output shares no storage with weight or input.
        output.noalias() = weight * input;
        output.colwise() += bias;
        benchmark::DoNotOptimize (output.data());
    }
    state.SetItemsProcessed (state.iterations() * block);
}

// ArgsProduct crosses channels 8, 16 and 128 with blocks 64, 512 and 4096, giving nine rows per
// benchmark.
const std::vector<std::vector<int64_t>> kShapes { { 8, 16, 128 }, { 64, 512, 4096 } };

BENCHMARK (Conv1DProcess)->ArgsProduct (kShapes);
BENCHMARK (Conv1DPlainEigen)->ArgsProduct (kShapes);
BENCHMARK (Conv1x1Process)->ArgsProduct (kShapes);
BENCHMARK (Conv1x1PlainEigen)->ArgsProduct (kShapes);

// One 16 x 4096 block per iteration; items are values.
void ActivationApply (benchmark::State& state, const std::string& config)
{
    const auto activation = nam::activations::get_activation (
        nam::activations::parse_activation_config (nlohmann::json::parse (config)));
    // Scaling Random's [-1, 1] to [-3, 3] reaches the saturating and negative ranges that the
    // clipping and rectifying activations treat differently.
    const Eigen::MatrixXf source = 3.0f * Eigen::MatrixXf::Random (16, 4096);
    Eigen::MatrixXf values = source;
    for (auto _ : state)
    {
        // ApplyMatrix works in place, so the untimed copy restores the same inputs; otherwise each
        // pass would take the previous output as its input.
        state.PauseTiming();
        values = source;
        state.ResumeTiming();
        activation->ApplyMatrix (values);
        benchmark::DoNotOptimize (values.data());
    }
    state.SetItemsProcessed (state.iterations() * values.size());
}

BENCHMARK_CAPTURE (ActivationApply, Tanh, R"("Tanh")");
BENCHMARK_CAPTURE (ActivationApply, Fasttanh, R"("Fasttanh")");
BENCHMARK_CAPTURE (ActivationApply, Hardtanh, R"("Hardtanh")");
BENCHMARK_CAPTURE (ActivationApply, ReLU, R"("ReLU")");
BENCHMARK_CAPTURE (ActivationApply, LeakyReLU, R"("LeakyReLU")");
// Sixteen slopes, one for each of the block's 16 rows.
BENCHMARK_CAPTURE (ActivationApply, PReLU16, R"({"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4]})");
BENCHMARK_CAPTURE (ActivationApply, PReLU1, R"("PReLU")");
BENCHMARK_CAPTURE (ActivationApply, Sigmoid, R"("Sigmoid")");
BENCHMARK_CAPTURE (ActivationApply, SiLU, R"("SiLU")");
BENCHMARK_CAPTURE (ActivationApply, Hardswish, R"("Hardswish")");
BENCHMARK_CAPTURE (ActivationApply, LeakyHardtanh, R"("LeakyHardtanh")");
BENCHMARK_CAPTURE (ActivationApply, Softsign, R"("Softsign")");

// The kernels' fused activations alone: 16 rows of sums (the bias, no product) by 4096 frames
// per iteration, in each build the processor runs; items are values.
void FusedActivation (benchmark::State& state, nam::kernels::FusedActivation kind, nam::kernels::KernelSet kernels)
{
    // Builds wider than the processor's widest available set are reported as skipped rather than
    // run.
    if (kernels > nam::kernels::widest_available())
        return state.SkipWithError ("this processor does not run these kernels");
    constexpr int rows = 16, frames = 4096;
    // The sums vector is sized by padded_rows rather than by 16, so it matches the length the
    // kernels take for 16 rows.
    const Eigen::VectorXf sums = 3.0f * Eigen::VectorXf::Random (nam::kernels::padded_rows (rows));
    Eigen::MatrixXf out (rows, frames);
    nam::kernels::BlockProduct product;
    product.rows = rows;
    product.frames = frames;
    product.bias = sums.data();
    product.activation = kind;
    product.out = out.data();
    // Eigen matrices are column-major, so consecutive frames of the output lie 16 floats apart.
    product.out_stride = rows;
    for (auto _ : state)
    {
        // With no product set, only the bias is read, so the row times the fused activation
        // applied to the sums.
        nam::kernels::run (product, kernels);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * rows * frames);
}

// Registers three builds by three kinds, nine rows in all; the "None" kind is the same kernel
// without an activation, the baseline for the other two.
const bool fused_registered = [] {
    using nam::kernels::KernelSet;
    for (KernelSet kernels : { KernelSet::portable, KernelSet::avx2, KernelSet::avx512 })
        for (const auto& [name, kind] : { std::pair { "Fasttanh", nam::kernels::FusedActivation::fast_tanh },
                                          std::pair { "Tanh", nam::kernels::FusedActivation::tanh },
                                          std::pair { "None", nam::kernels::FusedActivation::none } })
            benchmark::RegisterBenchmark ((std::string ("FusedActivation/") + name + "/" + name_of (kernels)).c_str(),
                                          FusedActivation, kind, kernels);
    return true;
}();
} // namespace
