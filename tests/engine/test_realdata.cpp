// Real captures from the real-data folder, run the way nam-render and the model host run
// them. Skipped, with a message, when the folder is absent.

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "nam/get_dsp.h"
#include "nam/limits.h"
#include "nam/warm_up.h"
#include "test_wavenet_util.h"

namespace
{
using namespace vantor::test::wavenet;

struct Capture
{
    const char* file;
    std::size_t weights;
    double expected_rate; // -1 when the file names none
};

void PrintTo (const Capture& capture, std::ostream* out) { *out << capture.file; }

const Capture kCaptures[] = {
    { "wavenet-16x8-0.5.0.nam", 13802, -1.0 },
    { "wavenet-12x6-0.5.4-loudness.nam", 6554, 48000.0 },
};

// One second of a plucked low E string and its harmonics, peaking near -6 dBFS.
std::vector<float> plucks (int frames, double rate)
{
    std::vector<float> x (static_cast<std::size_t> (frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = std::fmod (i / rate, 0.25);
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (2.0 * M_PI * 82.41 * h * t) / h;
        x[static_cast<std::size_t> (i)] = static_cast<float> (0.25 * v * std::exp (-t / 0.08));
    }
    return x;
}

class RealCapture : public ::testing::TestWithParam<Capture>
{
protected:
    void SetUp() override
    {
        path = std::filesystem::path (VANTOR2_REALDATA_DIR) / GetParam().file;
        if (! std::filesystem::exists (path))
            GTEST_SKIP() << "real-data capture absent: " << path.string();
    }

    std::filesystem::path path;
};

TEST_P (RealCapture, LoadsAndPlaysAtAPlausibleLevel)
{
    const auto document = read_json_file (path.string());
    nam::ModelData data;
    auto model = nam::create_dsp (document, data, false);
    EXPECT_EQ (data.architecture, "WaveNet");
    EXPECT_EQ (data.weights.size(), GetParam().weights);
    ASSERT_EQ (model->NumInputChannels(), 1);
    ASSERT_EQ (model->NumOutputChannels(), 1);
    EXPECT_EQ (model->GetExpectedSampleRate(), GetParam().expected_rate);

    // As nam-render and the model host prepare a model.
    const double rate = model->GetExpectedSampleRate() > 0.0 ? model->GetExpectedSampleRate() : 48000.0;
    constexpr int block = 64;
    model->SetPrewarmOnReset (false);
    model->Reset (rate, block);
    model->Reset (rate, block);
    model->Prewarm();
    (void) run_fixed_blocks (*model, mono (std::vector<float> (block, 0.0f)), block);

    auto input = plucks (static_cast<int> (rate), rate);
    Signal output = mono (std::vector<float> (input.size()));
    {
        vantor::test::AllocationCounter counter;
        for (std::size_t done = 0; done < input.size(); done += block)
        {
            float* in = input.data() + done;
            float* out = output[0].data() + done;
            model->Process (&in, &out, static_cast<int> (std::min<std::size_t> (block, input.size() - done)));
        }
        EXPECT_EQ (counter.count(), 0u);
    }

    double energy = 0.0;
    float peak_value = 0.0f;
    for (float v : output[0])
    {
        ASSERT_TRUE (std::isfinite (v));
        energy += static_cast<double> (v) * v;
        peak_value = std::max (peak_value, std::abs (v));
    }
    const double rms = std::sqrt (energy / static_cast<double> (output[0].size()));
    // An amplifier capture driven at -6 dBFS: audible, and not wildly beyond full scale.
    EXPECT_GT (rms, 1e-3) << "rms " << rms;
    EXPECT_LT (peak_value, 4.0f) << "peak " << peak_value;
}

// Loading plays the test signal through one instance and checks the other's warm-up block:
// a real capture must answer, and stay far below the output limit.
TEST_P (RealCapture, AnswersTheTestSignalFarBelowTheOutputLimit)
{
    const auto document = read_json_file (path.string());
    auto probe = nam::create_dsp (document, false);
    const double rate = probe->GetExpectedSampleRate() > 0.0 ? probe->GetExpectedSampleRate() : 48000.0;
    for (const int block : { 64, 1088 })
    {
        const auto response = nam::play_test_signal (*probe, rate, block, 1.0);
        const float peak = std::max (-response.lowest, response.highest);
        std::cout << GetParam().file << ", blocks of " << block << ": test signal output from " << response.lowest << " to "
                  << response.highest << "\n";
        EXPECT_LT (peak, nam::limits::kMaxModelOutputPeak / 100.0f);
        EXPECT_GT (response.highest - response.lowest, 0.1f);

        auto model = nam::create_dsp (document, false);
        EXPECT_FALSE (nam::warm_up (*model, rate, block, 1.0, response));
        probe = nam::create_dsp (document, false);
    }
}

// The engine weighs a whole document before building it; a real capture must sit far inside
// those limits, at the longest block the model host gives it.
TEST_P (RealCapture, WeighsFarBelowTheDocumentLimits)
{
    const auto estimate = nam::estimate_model_document (read_json_file (path.string()));
    EXPECT_EQ (estimate.models, 1);
    const auto floats = estimate.FloatsAt (nam::largest_block_frames (estimate.sample_rate));
    EXPECT_GT (floats, 0);
    EXPECT_LT (floats, nam::limits::kMaxModelFloats / 10) << floats;
}

INSTANTIATE_TEST_SUITE_P (Captures, RealCapture, ::testing::ValuesIn (kCaptures), [] (const auto& info) {
    return std::string (info.index == 0 ? "WaveNet16x8" : "WaveNet12x6");
});
} // namespace
