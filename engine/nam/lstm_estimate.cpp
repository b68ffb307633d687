#include "nam/lstm.h"

#include <algorithm>

namespace nam::lstm
{
ModelEstimate estimate_lstm_model (const nlohmann::json& config, double expected_sample_rate)
{
    const auto parsed = create_lstm_config (config, expected_sample_rate);
    const auto& c = static_cast<const LSTMConfig&> (*parsed);
    const std::int64_t hidden = c.hidden_size;

    ModelEstimate estimate;
    estimate.out_channels = c.out_channels;
    // The cells and the head as read, and the fixed-shape path's copy of them.
    estimate.AddFixed (saturating_product (2, LSTM::RequiredWeightCount (c.num_layers, c.input_size, c.hidden_size, c.out_channels)));
    // Per layer its input (the hidden state of the layer before, after the first) and hidden
    // state, the gates and the cell state; the model's own input and output vectors.
    estimate.AddFixed (saturating_product (c.num_layers, std::max<std::int64_t> (c.input_size, hidden) + 6 * hidden));
    estimate.AddFixed (std::int64_t { c.in_channels } + c.out_channels);
    return estimate;
}
} // namespace nam::lstm
