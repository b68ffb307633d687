/*
 * Tests RateIsland, which runs a nam::DSP model at the model's own sample rate inside a host
 * stream at another rate. It also tests the parts RateIsland builds on: planConversion, SampleFifo
 * and ButterworthLowPass. The Island fixture resets a RecordingModel, primes the island with it,
 * and then feeds a signal through render in host-sized chunks. Because the model records what it
 * is given, tests can check both what the model heard and what the host got back. The checks cover
 * the converter's input counting, FIFO compaction, the filter's response, latency against the
 * measured delay, pitch and level, independence from chunk size, pass-through at equal rates, and
 * allocation-free rendering.
 */
#include <gtest/gtest.h>

#include "RateIsland.h"
#include "alloc_counter.h"
#include "nam/dsp.h"

#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The base nam::DSP passes its input through; this one also keeps what it was given.
class RecordingModel : public nam::DSP
{
public:
    // One input channel and one output channel at the model's rate.
    explicit RecordingModel (double rate) : nam::DSP (1, 1, rate) {}
    void Process (float** input, float** output, int n) override
    {
        received.insert (received.end(), input[0], input[0] + n);
        nam::DSP::Process (input, output, n);
    }
    std::vector<float> received;
};

struct Island
{
    // modelCapacity is the model samples one host block can need, rounded up, plus 64. For
    // example, 256 samples from 44.1 kHz to 48 kHz gives ceil(278.6) + 64 = 343.
    Island (double host, double model_, int blockSize_ = 256)
        : model (model_), blockSize (blockSize_), modelCapacity ((int) std::ceil (blockSize_ * model_ / host) + 64)
    {
        // Reserving space up front lets recording stay inside it, which the allocation test relies
        // on.
        model.received.reserve (1 << 20);
        // The model is reset at its own rate and capacity before the island is primed with it.
        model.Reset (model_, modelCapacity);
        island.prime (model, host, model_, blockSize, modelCapacity);
    }

    // Runs the whole signal through in chunks chosen by nextChunk (given the samples left).
    std::vector<float> run (const std::vector<float>& input, const std::function<int (int)>& nextChunk)
    {
        std::vector<float> output (input.size());
        std::vector<float> in ((size_t) blockSize), out ((size_t) blockSize);
        for (int done = 0; done < (int) input.size();)
        {
            const int left = (int) input.size() - done;
            // A chunk never exceeds blockSize, since the buffers and prime were sized for it.
            const int n = std::min ({ nextChunk (left), blockSize, left });
            std::copy_n (input.begin() + done, n, in.begin());
            // render reports failure by returning false, so every chunk must succeed.
            EXPECT_TRUE (island.render (in.data(), out.data(), n));
            std::copy_n (out.begin(), n, output.begin() + done);
            done += n;
        }
        return output;
    }

    std::vector<float> run (const std::vector<float>& input, int chunk)
    {
        return run (input, [chunk] (int) { return chunk; });
    }

    RecordingModel model;
    int blockSize, modelCapacity;
    RateIsland island;
};

std::vector<float> sine (double frequency, double rate, int samples, double amplitude = 0.5)
{
    std::vector<float> x ((size_t) samples);
    for (int i = 0; i < samples; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate));
    return x;
}

// Frequency from the upward zero crossings after `skip` samples, interpolated linearly.
double measureFrequency (const std::vector<float>& x, double rate, size_t skip)
{
    // A value of -1 marks that no crossing has been seen yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = skip + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // The crossing falls between samples i-1 and i, at the fraction where the line between
            // them reaches zero. For example, -0.2 then 0.6 gives i-1 + 0.25.
            const double t = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // There are crossings-1 whole periods between the first and last crossing.
    return (crossings - 1) * rate / (last - first);
}

double rms (const std::vector<float>& x, size_t skip)
{
    double sum = 0.0;
    for (size_t i = skip; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - skip));
}
} // namespace

TEST (PlanConversion, CountsInputsExactlyAsTheInterpolatorConsumesThem)
{
    // A fixed seed makes every run see the same ratios, counts and input.
    std::mt19937 random (20261213);
    // Ratios are drawn uniformly on a log scale between 1/12 and 12, so upsampling and
    // downsampling are equally likely.
    std::uniform_real_distribution<double> logRatio (std::log (1.0 / 12.0), std::log (12.0));
    std::uniform_int_distribution<int> count (0, 700);
    std::vector<float> input (4096), output (4096);
    for (auto& x : input)
        x = std::uniform_real_distribution<float> (-1.0f, 1.0f) (random);

    std::vector<double> ratios { 44100.0 / 48000.0, 48000.0 / 44100.0, 2.0, 0.5, 1.0, 96000.0 / 44100.0, 8000.0 / 768000.0 };
    for (int i = 0; i < 300; ++i)
        ratios.push_back (std::exp (logRatio (random)));

    for (const auto ratio : ratios)
    {
        juce::LagrangeInterpolator interpolator;
        // Phase starts at 1.0, and each call's returned phase is carried into the next call, as a
        // running converter would do.
        double phase = 1.0;
        for (int call = 0; call < 60; ++call)
        {
            const int available = count (random);
            const int maxOutputs = count (random);
            const auto plan = planConversion (available, maxOutputs, ratio, phase);
            // The real interpolator, asked for plan.outputs, must consume exactly the inputs the
            // plan counted.
            const int used = interpolator.process (ratio, input.data(), output.data(), plan.outputs);

            ASSERT_EQ (used, plan.inputsUsed) << "ratio " << ratio << " call " << call;
            ASSERT_LE (plan.inputsUsed, available);
            ASSERT_LE (plan.outputs, maxOutputs);
            // When fewer outputs come back than allowed, the unread input must be too short for
            // one more, so the carried phase exceeds it.
            if (plan.outputs < maxOutputs) // stopped for want of input, not earlier
            {
                ASSERT_GT ((int) plan.phase, available - plan.inputsUsed);
            }
            phase = plan.phase;
        }
    }

    // Asking for no outputs consumes nothing and leaves the phase as it was. With no input, there
    // are no outputs.
    const auto none = planConversion (100, 0, 1.5, 1.25);
    EXPECT_EQ (none.outputs, 0);
    EXPECT_EQ (none.inputsUsed, 0);
    EXPECT_EQ (none.phase, 1.25);
    EXPECT_EQ (planConversion (0, 10, 0.9, 1.0).outputs, 0);
}

TEST (SampleFifo, RefusesOverflowAndKeepsOrderWhenCompacting)
{
    SampleFifo fifo;
    fifo.prepare (8);
    const float a[] = { 1, 2, 3, 4, 5, 6 };
    ASSERT_TRUE (fifo.push (a, 6));
    // After consuming 4, the unread 5 and 6 sit at positions 4 and 5 of the 8. A push of 5 more
    // would end at 11.
    fifo.consume (4);
    ASSERT_TRUE (fifo.push (a, 5)); // runs past the end: the unread 5, 6 move to the front
    EXPECT_EQ (fifo.available(), 7);
    EXPECT_EQ (std::vector<float> (fifo.readPointer(), fifo.readPointer() + 7), std::vector<float> ({ 5, 6, 1, 2, 3, 4, 5 }));
    // 7 unread plus 2 would exceed the capacity of 8, so the push is refused and the contents stay
    // as they were.
    EXPECT_FALSE (fifo.push (a, 2));
    EXPECT_EQ (fifo.available(), 7);
    fifo.consume (7);
    EXPECT_EQ (fifo.available(), 0);
}

TEST (ButterworthLowPass, GainAtNamedFrequencies)
{
    const double rate = 48000.0, cutoff = 19845.0;
    const struct
    {
        double frequency, minDb, maxDb;
    } cases[] = { { 100.0, -0.01, 0.01 }, { 1000.0, -0.01, 0.01 }, { 10000.0, -0.1, 0.1 }, { cutoff, -3.2, -2.8 }, { 23000.0, -200.0, -20.0 } };
    for (const auto& c : cases)
    {
        ButterworthLowPass filter;
        filter.design (rate, cutoff);
        auto x = sine (c.frequency, rate, 48000, 1.0);
        filter.process (x.data(), (int) x.size());
        // The RMS times sqrt(2) is the peak of a sine, so for unit amplitude it is the gain. The
        // first 4800 samples are skipped to leave out the filter's settling.
        const double db = 20.0 * std::log10 (rms (x, 4800) * std::sqrt (2.0));
        EXPECT_GE (db, c.minDb) << c.frequency << " Hz";
        EXPECT_LE (db, c.maxDb) << c.frequency << " Hz";
    }
}

TEST (RateIsland, ReportedLatencyIsTheMeasuredDelay)
{
    const struct
    {
        double host, model;
        // A value of -1 means no fixed expectation; the reported latency is only compared with the
        // measurement.
        int latency; // -1: only compared with the measurement
        // Whether the island converts at all. A 0.3 Hz difference still counts as equal rates.
        bool active;
    } cases[] = {
        { 96000.0, 48000.0, 41, true }, { 44100.0, 48000.0, 19, true }, { 48000.0, 48000.3, 0, false },
        { 48000.0, 44100.0, -1, true }, { 88200.0, 44100.0, -1, true }, { 192000.0, 48000.0, -1, true },
        { 32000.0, 48000.0, -1, true },
    };
    for (const auto& c : cases)
    {
        Island island (c.host, c.model);
        EXPECT_EQ (island.island.isActive(), c.active) << c.host << " / " << c.model;
        if (c.latency >= 0)
        {
            EXPECT_EQ (island.island.getLatencySamples(), c.latency) << c.host << " / " << c.model;
        }

        // The centroid of the impulse response is the delay at low frequencies, which is
        // what the reported latency stands for.
        std::vector<float> impulse (8000, 0.0f);
        const int at = 1000;
        impulse[at] = 1.0f;
        // A chunk of 97 does not divide the 256-sample block, so island buffers wrap at varied
        // points.
        const auto y = island.run (impulse, 97);
        double moment = 0.0, area = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            moment += (double) i * y[i];
            area += y[i];
        }
        // The area is the gain at 0 Hz, which should stay near unity through the two conversions.
        EXPECT_NEAR (area, 1.0, 0.05) << c.host << " / " << c.model; // varies with the impulse's sub-sample phase
        EXPECT_NEAR (moment / area - at, island.island.getLatencySamples(), 0.6) << c.host << " / " << c.model;
    }
}

TEST (RateIsland, ModelHearsTheHostSignalAtItsOwnRate)
{
    const double host = 44100.0, model = 48000.0;
    Island island (host, model);
    // One second at the host rate, rendered in 128-sample chunks.
    const auto y = island.run (sine (1000.0, host, 44100), 128);

    // Without the island the model would take 44.1 kHz samples as 48 kHz ones: 1088 Hz.
    EXPECT_NEAR (measureFrequency (island.model.received, model, 2000), 1000.0, 0.01);
    EXPECT_NEAR (measureFrequency (y, host, 2000), 1000.0, 0.01);
    // A 0.5-amplitude input should come back at the same level, within 0.05 dB.
    EXPECT_NEAR (20.0 * std::log10 (rms (y, 2000) * std::sqrt (2.0) / 0.5), 0.0, 0.05);

    // The signal comes back as the input delayed by the reported latency: what remains
    // is a fraction of a sample's misalignment (the latency is rounded), nothing more.
    const int latency = island.island.getLatencySamples();
    double error = 0.0, count = 0.0;
    // Starting at 4000 skips the filters' start-up.
    for (size_t i = 4000; i < y.size(); ++i)
    {
        const double t = (double) i - latency;
        const double ideal = 0.5 * std::sin (2.0 * pi * 1000.0 * t / host);
        error += (y[i] - ideal) * (y[i] - ideal);
        count += 1.0;
    }
    // The RMS error must stay under 5% of the 0.5 amplitude.
    EXPECT_LT (std::sqrt (error / count), 0.5 * 0.05);
}

TEST (RateIsland, OutputDoesNotDependOnChunking)
{
    // The extreme pairs keep the queues at their tightest: a 96-fold ratio either way.
    for (const auto& rates : { std::pair { 44100.0, 48000.0 }, std::pair { 96000.0, 48000.0 }, std::pair { 48000.0, 44100.0 },
                              std::pair { 8000.0, 768000.0 }, std::pair { 768000.0, 8000.0 } })
    {
        // Each rate pair reseeds, so every pair gets the same random signal.
        std::mt19937 random (5);
        std::vector<float> x (20000);
        for (auto& v : x)
            v = std::uniform_real_distribution<float> (-1.0f, 1.0f) (random);

        // The reference runs whole 1024-sample blocks. Each comparison uses a fresh island, and
        // the output must match bit for bit.
        const auto reference = Island (rates.first, rates.second, 1024).run (x, 1024);
        for (const int chunk : { 1, 7, 127, 1000 })
            EXPECT_EQ (Island (rates.first, rates.second, 1024).run (x, chunk), reference) << chunk;
        // Random chunk sizes from 1 to 1024, drawn from the same generator.
        EXPECT_EQ (Island (rates.first, rates.second, 1024).run (x, [&random] (int) { return std::uniform_int_distribution<int> (1, 1024) (random); }),
                   reference);
    }
}

TEST (RateIsland, EqualRatesPassStraightThroughWithoutLatency)
{
    Island island (48000.0, 48000.0);
    EXPECT_FALSE (island.island.isActive());
    EXPECT_EQ (island.island.getLatencySamples(), 0);
    std::vector<float> x (3000);
    std::iota (x.begin(), x.end(), 0.0f);
    // An inactive island returns the input exactly, with no delay, so the 0, 1, 2, ... ramp
    // compares equal.
    EXPECT_EQ (island.run (x, 100), x);
}

TEST (RateIsland, RenderingAllocatesNothing)
{
    Island island (44100.0, 48000.0, 512);
    std::vector<float> in (512, 0.25f), out (512);
    // Clearing keeps the reserved capacity, so the model's recording adds no allocation inside the
    // counted loop.
    island.model.received.clear();
    vantor::test::AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (island.island.render (in.data(), out.data(), 1 + (i * 37) % 512));
    EXPECT_EQ (counter.count(), 0u);
}
