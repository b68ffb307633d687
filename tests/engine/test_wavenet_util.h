#pragma once

// Helpers shared by the WaveNet tests: reading fixtures, building small documents and
// running a model over a whole signal in blocks.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_config.h"

namespace vantor::test::wavenet
{
using Signal = std::vector<std::vector<float>>; // one vector per channel

inline nlohmann::json read_json_file (const std::string& path)
{
    std::ifstream file (path);
    if (! file)
        throw std::runtime_error ("cannot open " + path);
    return nlohmann::json::parse (file);
}

inline std::string fixture_path (const std::string& name) { return std::string (VANTOR2_FIXTURES_DIR) + "/wavenet/" + name; }

inline Signal signal_from_json (const nlohmann::json& rows)
{
    Signal signal;
    for (const auto& row : rows)
        signal.push_back (row.get<std::vector<float>>());
    return signal;
}

/** A model document with its input and the reference output, as the generators in
    tools/reference/ write them: FOLDER/NAME.nam and FOLDER/NAME.io.json. */
struct ReferenceFixture
{
    nlohmann::json document;
    Signal input;
    Signal expected;
    int block_size = 0;
    int prewarm_samples = -1; // -1 when the fixture does not record it
};

inline ReferenceFixture load_reference_fixture (const std::string& folder, const std::string& name)
{
    const std::string base = std::string (VANTOR2_FIXTURES_DIR) + "/" + folder + "/" + name;
    ReferenceFixture f;
    f.document = read_json_file (base + ".nam");
    const auto io = read_json_file (base + ".io.json");
    f.input = signal_from_json (io.at ("input"));
    f.expected = signal_from_json (io.at ("expected"));
    f.block_size = io.at ("block_size").get<int>();
    if (io.contains ("prewarm_samples"))
        f.prewarm_samples = io.at ("prewarm_samples").get<int>();
    return f;
}

/** The fixture's model, built without prewarm and reset for blocks of up to max_block. */
inline std::unique_ptr<nam::DSP> fresh_model (const ReferenceFixture& f, int max_block)
{
    auto model = nam::create_dsp (f.document, false);
    model->Reset (48000.0, max_block);
    return model;
}

/** Runs `input` through `model` in consecutive blocks whose sizes `next_block` chooses
    (called with the frames left; it returns 1 .. frames left). */
inline Signal run_blocks (nam::DSP& model, const Signal& input, const std::function<int (int)>& next_block)
{
    const int frames = static_cast<int> (input.front().size());
    Signal output (static_cast<std::size_t> (model.NumOutputChannels()), std::vector<float> (static_cast<std::size_t> (frames)));
    std::vector<float*> in (input.size());
    std::vector<float*> out (output.size());
    for (int done = 0; done < frames;)
    {
        const int n = next_block (frames - done);
        for (std::size_t c = 0; c < input.size(); ++c)
            in[c] = const_cast<float*> (input[c].data()) + done;
        for (std::size_t c = 0; c < output.size(); ++c)
            out[c] = output[c].data() + done;
        model.Process (in.data(), out.data(), n);
        done += n;
    }
    return output;
}

inline Signal run_fixed_blocks (nam::DSP& model, const Signal& input, int block)
{
    return run_blocks (model, input, [block] (int left) { return std::min (block, left); });
}

inline Signal run_random_blocks (nam::DSP& model, const Signal& input, int max_block, unsigned seed)
{
    std::mt19937 random (seed);
    return run_blocks (model, input, [&] (int left) {
        return std::min (left, std::uniform_int_distribution<int> (1, max_block) (random));
    });
}

inline float peak (const Signal& signal)
{
    float p = 0.0f;
    for (const auto& channel : signal)
        for (float v : channel)
            p = std::max (p, std::abs (v));
    return p;
}

/** Largest absolute difference between two signals of the same shape. */
inline float max_difference (const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        throw std::runtime_error ("signals differ in channel count");
    float d = 0.0f;
    for (std::size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            throw std::runtime_error ("signals differ in length");
        for (std::size_t i = 0; i < a[c].size(); ++i)
            d = std::max (d, std::abs (a[c][i] - b[c][i]));
    }
    return d;
}

inline Signal mono (std::vector<float> samples) { return Signal { std::move (samples) }; }

/** A test signal: a tone with a burst, seeded noise on top. */
inline std::vector<float> test_signal (int frames, unsigned seed = 7)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> x (static_cast<std::size_t> (frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t> (i)] = 0.5f * std::sin (0.07f * static_cast<float> (i)) + noise (random)
                                          + (i % 97 < 20 ? 0.6f : 0.0f);
    return x;
}

/** Runs the fixture's model in the fixture's block size from a fresh start and requires the
    reference output within relative_tolerance of its peak (at least 1), with the channel
    counts and prewarm the fixture records. */
inline void expect_matches_reference (const ReferenceFixture& f, float relative_tolerance)
{
    auto model = fresh_model (f, f.block_size);
    ASSERT_EQ (model->NumInputChannels(), static_cast<int> (f.input.size()));
    ASSERT_EQ (model->NumOutputChannels(), static_cast<int> (f.expected.size()));
    if (f.prewarm_samples >= 0)
    {
        EXPECT_EQ (model->PrewarmSampleCount(), f.prewarm_samples);
    }

    const auto output = run_fixed_blocks (*model, f.input, f.block_size);
    const float tolerance = relative_tolerance * std::max (1.0f, peak (f.expected));
    for (std::size_t c = 0; c < output.size(); ++c)
        for (std::size_t i = 0; i < output[c].size(); ++i)
            ASSERT_NEAR (output[c][i], f.expected[c][i], tolerance) << "channel " << c << ", frame " << i;
}

/** The fixture's input run in one block, then in random blocks of up to 37 frames, in single
    frames and in blocks longer than the model was prepared for: every blocking gives the
    one-block output within relative_tolerance of its peak (0: to the bit). */
inline void expect_blocking_keeps_the_output (const ReferenceFixture& f, float relative_tolerance)
{
    const int frames = static_cast<int> (f.input.front().size());
    auto whole = fresh_model (f, frames);
    const auto reference = run_fixed_blocks (*whole, f.input, frames);
    const float tolerance = relative_tolerance * std::max (1.0f, peak (reference));

    for (unsigned seed : { 1u, 2u, 3u })
    {
        auto model = fresh_model (f, 37);
        EXPECT_LE (max_difference (run_random_blocks (*model, f.input, 37, seed), reference), tolerance) << "seed " << seed;
    }
    auto single_frames = fresh_model (f, 1);
    EXPECT_LE (max_difference (run_fixed_blocks (*single_frames, f.input, 1), reference), tolerance);

    // A host that hands over more than it promised gets the same samples, in pieces.
    auto small = fresh_model (f, 16);
    EXPECT_LE (max_difference (run_fixed_blocks (*small, f.input, 100), reference), tolerance);
}

/** Channel pointers over a fixture's input and over an output of the same length, for
    calling Process directly. */
struct FixtureBuffers
{
    explicit FixtureBuffers (const ReferenceFixture& f)
        : output (f.expected.size(), std::vector<float> (f.input.front().size()))
    {
        for (const auto& c : f.input)
            in.push_back (const_cast<float*> (c.data()));
        for (auto& c : output)
            out.push_back (c.data());
    }

    Signal output;
    std::vector<float*> in, out;
};

/** A WaveNet document of the given config and weights. */
inline nlohmann::json wavenet_document (const nlohmann::json& config, const std::vector<float>& weights)
{
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights } };
}

/** The general WaveNet for the same document, bypassing the choice of implementation. */
inline std::unique_ptr<nam::DSP> general_wavenet (const nlohmann::json& config, const std::vector<float>& weights)
{
    auto parsed = nam::wavenet::parse_wavenet_config (config, -1.0);
    return parsed.Create (weights, -1.0);
}
} // namespace vantor::test::wavenet
