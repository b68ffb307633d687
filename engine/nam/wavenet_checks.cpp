/*
 * Checks a WaveNet's layer arrays, head and condition model against each other and returns the
 * Footprint with the work per sample and prewarm sample count. check_wavenet refuses an empty
 * array list first, then measures the Footprint and tests fixed floats, cost and prewarm length.
 * It then matches the head to the last array's head_size, chains each array's sizes to the one
 * before it, and finally requires the weight count to equal the footprint's exactly. Every failure
 * throws std::runtime_error naming the mismatched values.
 */
#include "nam/wavenet_checks.h"

#include <stdexcept>
#include <string>

#include "nam/wavenet_head.h"
#include "nam/wavenet_layer_array.h"

namespace nam::wavenet
{
namespace
{
std::string number (std::int64_t value) { return std::to_string (value); }
} // namespace

// Gives the head's out_channels only when a head is both wanted and configured, otherwise the last
// array's head_size; the empty check comes first because back() needs an element.
int wavenet_output_channels (const std::vector<LayerArrayParams>& arrays, bool with_head,
                             const std::optional<HeadConfig>& head_config)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    return with_head && head_config.has_value() ? head_config->out_channels : arrays.back().head_size;
}

CheckedWaveNet check_wavenet (int inputs, const std::vector<LayerArrayParams>& params, bool with_head,
                              const std::optional<HeadConfig>& head_config, const DSP* condition_dsp,
                              std::size_t weight_count)
{
    // Called for its throw on an empty list alone, so that the later uses of params.back() always
    // have an array to read.
    wavenet_output_channels (params, with_head, head_config);
    if (condition_dsp != nullptr && condition_dsp->NumInputChannels() != inputs)
        throw std::runtime_error ("input channels of WaveNet (" + number (inputs)
                                  + ") don't match input channels of condition DSP ("
                                  + number (condition_dsp->NumInputChannels()) + "!\n");

    // Size and cost are weighed before anything is allocated.
    CheckedWaveNet checked { Footprint (params, with_head ? head_config : std::nullopt, inputs,
                                        condition_dsp ? condition_dsp->NumOutputChannels() : 0) };
    const Footprint& footprint = checked.footprint;
    footprint.CheckFixedFloats();
    // A condition model runs on every frame too.
    checked.work_per_sample = footprint.multiply_adds + (condition_dsp ? condition_dsp->WorkPerSample() : 0);
    // Without a condition model the count starts at 1, so a footprint span of 6331 gives 6332
    // samples; with one it starts at that model's own prewarm count.
    checked.prewarm_samples = (condition_dsp ? condition_dsp->PrewarmSampleCount() : 1) + footprint.prewarm_span;
    check_prewarm_sample_count (checked.prewarm_samples);
    check_model_work (checked.work_per_sample, checked.prewarm_samples);

    if (with_head)
    {
        if (! head_config.has_value())
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        if (params.back().head_size != head_config->in_channels)
            throw std::runtime_error ("WaveNet head in_channels (" + number (head_config->in_channels)
                                      + ") must match last layer array head_size (" + number (params.back().head_size)
                                      + ")");
        Head::Check (*head_config);
    }
    else if (head_config.has_value())
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    // Beyond the channel checks below, every input must have the rows its receiving
    // convolution reads; a mismatch would read or write past the end of a buffer.
    const int condition_rows = condition_dsp ? condition_dsp->NumOutputChannels() : inputs;
    // Without a condition model condition_rows equals inputs, so the second test below then
    // demands condition_size equal the model's input channels. With one, a mismatch is caught by
    // the first test, with its own message.
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const auto& p = params[i];
        const std::string layer = "layer " + number (static_cast<std::int64_t> (i));
        if (condition_dsp != nullptr && p.condition_size != condition_rows)
            throw std::runtime_error ("condition_size of " + layer + " (" + number (p.condition_size)
                                      + ") doesn't match output channels of condition DSP (" + number (condition_rows)
                                      + "!\n");
        if (p.condition_size != condition_rows)
            throw std::runtime_error ("WaveNet: condition_size of " + layer + " (" + number (p.condition_size)
                                      + ") doesn't match the model's input channels (" + number (inputs) + ")");

        LayerArray::Check (p);

        // The first array reads the model input directly, so only its input_size is tested, and it
        // skips the chain tests that need a preceding array.
        if (i == 0)
        {
            if (p.input_size != inputs)
                throw std::runtime_error ("WaveNet: input_size of " + layer + " (" + number (p.input_size)
                                          + ") doesn't match the model's input channels (" + number (inputs) + ")");
            continue;
        }
        // Each later array must take the previous array's outputs. For example, a previous array
        // with channels 16 and head_size 8 requires this one to have input_size 16, channels 8 and
        // a head accumulator of 8 rows.
        const auto& previous = params[i - 1];
        if (p.channels != previous.head_size)
            throw std::runtime_error ("channels of " + layer + " (" + number (p.channels)
                                      + ") doesn't match head_size of preceding layer (" + number (previous.head_size)
                                      + "!\n");
        if (p.input_size != previous.channels)
            throw std::runtime_error ("WaveNet: input_size of " + layer + " (" + number (p.input_size)
                                      + ") doesn't match channels of preceding layer (" + number (previous.channels) + ")");
        const int accumulator_rows = LayerArray::HeadInputChannels (p);
        if (accumulator_rows != previous.head_size)
            throw std::runtime_error ("WaveNet: head accumulator of " + layer + " (" + number (accumulator_rows)
                                      + " rows) doesn't match head_size of preceding layer (" + number (previous.head_size)
                                      + ")");
    }

    // The count must match exactly; too few and too many weights throw different messages, and
    // only an equal count returns the checked result.
    const auto provided = static_cast<std::int64_t> (weight_count);
    if (provided < footprint.weights)
        throw std::runtime_error ("Weight mismatch: provided " + number (provided) + " weights, but the model expects more.");
    if (provided > footprint.weights)
        throw std::runtime_error ("Weight mismatch: assigned " + number (footprint.weights) + " weights, but "
                                  + number (provided) + " were provided.");
    return checked;
}
} // namespace nam::wavenet
