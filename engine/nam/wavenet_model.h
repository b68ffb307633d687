#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/dsp.h"
#include "nam/model_memory.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_head.h"
#include "nam/wavenet_layer_array.h"

namespace nam::wavenet
{
/** The general WaveNet: layer arrays whose head outputs accumulate from array to array,
    an optional condition model that turns the input into the conditioning signal, an
    optional post-stack head, and an output scale (the last weight).

    Construct with the weights; Reset (or SetMaxBufferSize) before the first Process.
    Reset, Prewarm and SetMaxBufferSize run on the loader thread; Process on the audio
    thread, never at the same time. */
class WaveNet : public DSP
{
public:
    /** Builds and loads the model after check_wavenet (wavenet_checks.h), which throws
        std::runtime_error (std::invalid_argument from the layers) for a configuration whose
        shapes do not fit together, a model beyond the engine's size limits, or a weight
        count other than the model needs. [loader thread] */
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale, bool with_head,
             std::optional<HeadConfig> head_config, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
             double expected_sample_rate);
    ~WaveNet() override;

    WaveNet (const WaveNet&) = delete;
    WaveNet& operator= (const WaveNet&) = delete;

    /** Runs the prewarm silence the first time; afterwards, for a model without a
        condition model, puts every history back into the state the silence left.
        [loader thread] */
    void Prewarm() override;

    /** input: NumInputChannels() arrays, output: NumOutputChannels() arrays, of
        num_frames samples each. A block longer than the max buffer size is processed in
        pieces of that size; before any sizing the output is silence. Allocates nothing.
        [audio thread] */
    void Process (float** input, float** output, int num_frames) override;

    int PrewarmSampleCount() const override { return prewarm_sample_count; }

    /** Passes the flag on to the condition model too. [loader thread] */
    void SetPrewarmOnReset (bool prewarm) override;

    /** Sizes every buffer for blocks of up to max_buffer_size frames and clears every
        history. A condition model is reset with this size (without prewarming it on its
        own), so composite condition models size their children too. Throws
        std::runtime_error when the buffers would exceed the engine's memory limit.
        [loader thread] */
    void SetMaxBufferSize (int max_buffer_size) override;

    /** Copies every convolution history, and the condition model's state. [audio thread] */
    bool CopyStateFrom (const DSP& other) override;

protected:
    /** Turns condition_input into condition (through the condition model, if any). */
    virtual void ProcessCondition (int num_frames);

    /** Copies the block's input into condition_input. */
    virtual void SetConditionInput (float** input, int num_frames);

    virtual int ConditionInputChannels() const { return NumInputChannels(); }

    Eigen::MatrixXf condition_input;
    Eigen::MatrixXf condition;

private:
    void SetWeights (std::vector<float>& weights);
    void ProcessBlock (float** input, float** output, int num_frames);
    std::vector<Conv1D*> Convolutions();

    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<float>> condition_input_buffers;
    std::vector<std::vector<float>> condition_output_buffers;
    std::vector<float*> condition_input_pointers;
    std::vector<float*> condition_output_pointers;
    std::vector<LayerArray> layer_arrays;
    // Every layer array's convolution histories, in one piece (see model_memory.h); the
    // block of the previous sizing lives on until the arrays have moved out of it.
    ModelMemory histories;
    ModelMemory previous_histories;
    float head_scale;
    std::unique_ptr<Head> head;
    Eigen::MatrixXf head_input;
    int prewarm_sample_count = 1;
    std::int64_t fixed_floats = 0;     // weights and histories, whatever the block size
    std::int64_t floats_per_frame = 0; // work buffers per frame of the largest block
};
} // namespace nam::wavenet
