#pragma once

// Test-only architectures, registered from the test program (never from the engine
// library) to exercise model loading without depending on any real architecture.
//
//   "TestGain": config {"channels": n (default 1), "prewarm_samples": n (default 0)},
//               exactly one weight, the gain applied to every channel.
//   "TestNest": config {"model": a complete .nam document}, built through create_dsp;
//               processes like its child.
//
// Call register_test_architectures() before loading; it registers once per program.

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/json_read.h"
#include "nam/limits.h"

namespace vantor::test
{
class TestGainModel : public nam::DSP
{
public:
    TestGainModel (int channels, int prewarm_samples_, float gain_, double rate)
        : nam::DSP (channels, channels, rate), constructed_prewarm_flag (prewarm_on_reset), prewarm_samples (prewarm_samples_), gain (gain_)
    {
    }

    void Process (float** input, float** output, int num_frames) override
    {
        ++process_calls;
        frames_processed += num_frames;
        for (int c = 0; c < in_channels; ++c)
            for (int i = 0; i < num_frames; ++i)
                output[c][i] = gain * input[c][i];
    }

    int PrewarmSampleCount() const override { return prewarm_samples; }

    const bool constructed_prewarm_flag;
    const int prewarm_samples;
    const float gain;
    int process_calls = 0;
    long long frames_processed = 0;
};

class TestGainConfig : public nam::ModelConfig
{
public:
    int channels = 1;
    int prewarm_samples = 0;

    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double expected_sample_rate) override
    {
        if (weights.size() != 1)
            throw std::runtime_error ("TestGain: expected 1 weight");
        return std::make_unique<TestGainModel> (channels, prewarm_samples, weights[0], expected_sample_rate);
    }
};

class TestNestModel : public nam::DSP
{
public:
    explicit TestNestModel (std::unique_ptr<nam::DSP> child_, double rate)
        : nam::DSP (child_->NumInputChannels(), child_->NumOutputChannels(), rate),
          constructed_prewarm_flag (prewarm_on_reset),
          child (std::move (child_))
    {
    }

    void Process (float** input, float** output, int num_frames) override { child->Process (input, output, num_frames); }
    int PrewarmSampleCount() const override { return child->PrewarmSampleCount(); }

    const bool constructed_prewarm_flag;
    std::unique_ptr<nam::DSP> child;
};

class TestNestConfig : public nam::ModelConfig
{
public:
    explicit TestNestConfig (nlohmann::json child_document) : child (std::move (child_document)) {}

    std::unique_ptr<nam::DSP> Create (std::vector<float>, double expected_sample_rate) override
    {
        return std::make_unique<TestNestModel> (nam::create_dsp (child), expected_sample_rate);
    }

    nlohmann::json child;
};

/** The "config" the TestGain parser last received (to check it is handed over as is). */
inline nlohmann::json& last_test_gain_config()
{
    static nlohmann::json config;
    return config;
}

inline void register_test_architectures()
{
    static const bool registered = [] {
        nam::ConfigParserRegistrar gain ("TestGain", [] (const nlohmann::json& config, double) -> std::unique_ptr<nam::ModelConfig> {
            last_test_gain_config() = config;
            auto parsed = std::make_unique<TestGainConfig>();
            if (! config.is_null())
            {
                parsed->channels = nam::read_int_or (config, "channels", 1, 1, nam::limits::kMaxModelChannels);
                parsed->prewarm_samples = nam::read_int_or (config, "prewarm_samples", 0, 0, std::numeric_limits<int>::max());
            }
            return parsed;
        });
        nam::ConfigParserRegistrar nest ("TestNest", [] (const nlohmann::json& config, double) -> std::unique_ptr<nam::ModelConfig> {
            return std::make_unique<TestNestConfig> (config.at ("model"));
        });
        return true;
    }();
    (void) registered;
}

/** A complete, valid TestGain document. */
inline nlohmann::json test_gain_document (float gain = 0.5f)
{
    return nlohmann::json { { "version", "0.5.0" }, { "architecture", "TestGain" }, { "config", nlohmann::json::object() }, { "weights", { gain } } };
}

/** A TestNest document wrapping child. */
inline nlohmann::json test_nest_document (nlohmann::json child)
{
    return nlohmann::json { { "version", "0.5.0" },
                            { "architecture", "TestNest" },
                            { "config", { { "model", std::move (child) } } },
                            { "weights", nlohmann::json::array() } };
}
} // namespace vantor::test
