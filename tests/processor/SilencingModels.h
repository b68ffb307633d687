#pragma once

// Small model documents whose output turns infinite only after a while: loading them plays
// nothing out of range, playing them does. Each plays its input (so it answers the engine's
// test signal) until then. Built here from their weights, with no Fasttanh in them.

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

namespace vantor::test
{
/** An LSTM of four cells at 48 kHz whose output is tanh(tanh(input)) until `switchSample`
    samples after its reset, and infinite from then on, whatever it hears. One cell is a clock:
    its state grows by 1e-5 every sample. Two cells switch on when the clock passes the value
    it reaches at switchSample, and the head adds them at 3e38 each, beyond float. The fourth
    cell carries the input. The prewarm counts too: the engine prewarms an LSTM with half a
    second (24,000 samples). */
inline nlohmann::json lateInfiniteLstm (int switchSample)
{
    constexpr int hidden = 4;
    constexpr double rate = 1e-5;   // the clock's step
    constexpr double sharp = 1e7;   // switches within a sample
    constexpr double saturate = 20; // gate inputs that give 1 (or 0 negated)
    const double threshold = std::tanh (switchSample * std::tanh (rate));

    // gates[row] = bias[row] + weight[row] . [input, h1, h2, h3, h4]; rows in the order input
    // gate, forget gate, cell input, output gate, one per cell each.
    std::vector<std::vector<double>> weight (4 * hidden, std::vector<double> (1 + hidden, 0.0));
    std::vector<double> bias (4 * hidden, 0.0);
    const auto row = [] (int gate, int cell) { return gate * hidden + cell; };
    enum { inputGate, forgetGate, cellInput, outputGate };
    for (int cell = 0; cell < hidden; ++cell)
    {
        bias[(size_t) row (inputGate, cell)] = saturate;
        bias[(size_t) row (forgetGate, cell)] = -saturate;
        bias[(size_t) row (cellInput, cell)] = saturate;
        bias[(size_t) row (outputGate, cell)] = saturate;
    }
    bias[(size_t) row (forgetGate, 0)] = saturate; // the clock keeps its state
    bias[(size_t) row (cellInput, 0)] = rate;      // and adds tanh (rate) to it every sample
    for (const int cell : { 1, 2 })
    {
        weight[(size_t) row (inputGate, cell)][1] = sharp; // open once the clock passes the threshold
        bias[(size_t) row (inputGate, cell)] = -sharp * threshold;
    }
    bias[(size_t) row (cellInput, 3)] = 0.0;
    weight[(size_t) row (cellInput, 3)][0] = 1.0; // the input

    std::vector<double> weights;
    for (const auto& r : weight)
        weights.insert (weights.end(), r.begin(), r.end());
    weights.insert (weights.end(), bias.begin(), bias.end());
    weights.insert (weights.end(), 2 * hidden, 0.0);               // initial hidden and cell states
    weights.insert (weights.end(), { 0.0, 3e38, 3e38, 1.0, 0.0 }); // head weights, head bias
    return { { "version", "0.5.4" },
             { "architecture", "LSTM" },
             { "sample_rate", 48000 },
             { "config", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } } },
             { "weights", weights } };
}

namespace detail
{
inline nlohmann::json reluArray (std::vector<int> dilations)
{
    return { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 2 },     { "head_size", 1 },
             { "kernel_size", 2 }, { "dilations", dilations }, { "activation", "ReLU" }, { "gated", false },
             { "head_bias", true } };
}

inline nlohmann::json waveNetOf (nlohmann::json array, std::vector<double> weights, int channels = 2)
{
    array["channels"] = channels;
    return { { "version", "0.5.4" },
             { "architecture", "WaveNet" },
             { "sample_rate", 48000 },
             { "config", { { "layers", { array } }, { "head", nullptr }, { "head_scale", 1.0 } } },
             { "weights", weights } };
}
} // namespace detail

/** A WaveNet of one ReLU layer that plays max(input, 0), with a far tap `dilation` samples
    back (beyond the test signal's 4,096 when at least that) whose weight of 3e38 meets a head
    weight of 1e10: once the input reaches the far tap, every positive sample there gives an
    infinite output. `channels` 3 makes it a small VTR capture. */
inline nlohmann::json farTapWaveNet (int dilation, int channels = 2)
{
    const auto C = (size_t) channels;
    std::vector<double> w;
    w.insert (w.end(), C, 1.0); // the input to every channel
    // The convolution, for each output channel and input channel: the far tap, then the near one.
    for (size_t out = 0; out < C; ++out)
        for (size_t in = 0; in < C; ++in)
        {
            w.push_back (out == 1 && in == 1 ? 3e38 : 0.0);
            w.push_back (out == 0 && in == 0 ? 1.0 : 0.0);
        }
    w.insert (w.end(), C, 0.0);         // its bias
    w.insert (w.end(), C, 0.0);         // the condition's mix-in
    w.insert (w.end(), C * C + C, 0.0); // the layer's 1x1 and its bias
    for (size_t c = 0; c < C; ++c)      // the head: channel 0 as it is, channel 1 at 1e10
        w.push_back (c == 0 ? 1.0 : c == 1 ? 1e10 : 0.0);
    w.push_back (0.0); // head bias
    w.push_back (1.0); // head scale
    return detail::waveNetOf (detail::reluArray ({ dilation }), w, channels);
}

/** A WaveNet of two ReLU layers that plays max(input, 0) plus a constant: the first layer's
    bias makes a channel of 1, which the second layer's far tap, `dilation` samples back,
    reaches only once a history of that length has passed, as the prewarm has. There its
    weight of 3e38 adds to the input's at 3e38: beyond float for an input above 0.134, while a
    fresh instance stays finite for any input up to full scale. The head takes that channel at
    `headWeight`: silent, the model gives 3e38 times it (300 at the default). */
inline nlohmann::json prewarmedFarTapWaveNet (int dilation, double headWeight = 1e-36)
{
    std::vector<double> w = { 1.0, 0.0 }; // the input to channel 0
    // Layer 1, dilation 1: no taps, a bias of 1 in channel 1; its 1x1 passes channel 1 on.
    w.insert (w.end(), 8, 0.0);
    w.insert (w.end(), { 0.0, 1.0 });           // bias
    w.insert (w.end(), { 0.0, 0.0 });           // mix-in
    w.insert (w.end(), { 0.0, 0.0, 0.0, 1.0 }); // 1x1
    w.insert (w.end(), { 0.0, 0.0 });           // its bias
    // Layer 2, `dilation`: out 0 <- in 0 near 1; out 1 <- in 0 near 3e38, in 1 far 3e38.
    w.insert (w.end(), { 0.0, 1.0, 0.0, 0.0, 0.0, 3e38, 3e38, 0.0 });
    w.insert (w.end(), { 0.0, 0.0 });           // bias
    w.insert (w.end(), { 0.0, 0.0 });           // mix-in
    w.insert (w.end(), { 0.0, 0.0, 0.0, 0.0 }); // 1x1
    w.insert (w.end(), { 0.0, 0.0 });           // its bias
    w.insert (w.end(), { 1.0, headWeight, 0.0 }); // head weights and bias
    w.push_back (1.0);                          // head scale
    return detail::waveNetOf (detail::reluArray ({ 1, dilation }), w);
}
} // namespace vantor::test
