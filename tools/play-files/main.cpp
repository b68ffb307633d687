// play-files: plays a second of a guitar-like signal through the processor with the given files,
// the way a host does after restoring a project, and reports what reached the host.
//
//   play-files [--amp FILE] [--pedal FILE] [--ir-a FILE] [--ir-b FILE] [--set ID=VALUE]...
//              [--rate HZ] [--block N] [--seconds S] [--level DBFS] [--out OUT.raw]
//
// A first processor is given the files through its slots and the parameters (real values, by
// parameter id; "engineMode=1" selects VTR), and its state is saved. A fresh processor, as a
// VST3 host makes it (stereo in and out), restores that state, is prepared at the rate and
// block size (default 48000 Hz, 128) and plays silence until its chain is installed and faded
// in; then the signal (default one second at a peak of -12 dBFS, the same on both inputs).
// Printed: the status message as it stands after playing (with a line for each model whose
// output went out of range while playing), the time from prepareToPlay to the installed chain,
// and the output's peak and rms in dBFS over both channels. --out writes the output as interleaved
// little-endian 32-bit floats, for comparing two builds bit for bit.

#include "VantorAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Options
{
    std::vector<std::pair<FileSlot, juce::File>> files;
    std::vector<std::pair<juce::String, float>> parameters;
    double rate = 48000.0;
    int block = 128;
    double seconds = 1.0;
    double levelDb = -12.0;
    juce::String out;
};

[[noreturn]] void usage()
{
    std::fprintf (stderr, "usage: play-files [--amp F] [--pedal F] [--ir-a F] [--ir-b F] [--set ID=VALUE]... "
                          "[--rate HZ] [--block N] [--seconds S] [--level DBFS] [--out OUT.raw]\n");
    std::exit (2);
}

Options parse (int argc, char** argv)
{
    Options o;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String flag (argv[i]);
        if (i + 1 >= argc)
            usage();
        const juce::String value = juce::String::fromUTF8 (argv[++i]);
        if (flag == "--amp")
            o.files.emplace_back (FileSlot::amplifier, cwd.getChildFile (value));
        else if (flag == "--pedal")
            o.files.emplace_back (FileSlot::pedal, cwd.getChildFile (value));
        else if (flag == "--ir-a")
            o.files.emplace_back (FileSlot::responseA, cwd.getChildFile (value));
        else if (flag == "--ir-b")
            o.files.emplace_back (FileSlot::responseB, cwd.getChildFile (value));
        else if (flag == "--set" && value.containsChar ('='))
            o.parameters.emplace_back (value.upToFirstOccurrenceOf ("=", false, false), value.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        else if (flag == "--rate")
            o.rate = value.getDoubleValue();
        else if (flag == "--block")
            o.block = value.getIntValue();
        else if (flag == "--seconds")
            o.seconds = value.getDoubleValue();
        else if (flag == "--level")
            o.levelDb = value.getDoubleValue();
        else if (flag == "--out")
            o.out = value;
        else
            usage();
    }
    if (o.rate < 8000.0 || o.block < 1 || o.block > 8192 || o.seconds <= 0.0)
        usage();
    return o;
}

/** A plucked A chord: decaying harmonics of four strings struck 50 ms apart, scaled to the peak. */
std::vector<float> guitar (double rate, int samples, double peakDb)
{
    std::vector<double> x ((size_t) samples, 0.0);
    const double strings[] = { 110.0, 164.81, 220.0, 277.18 };
    for (int s = 0; s < 4; ++s)
    {
        const int start = (int) (0.05 * s * rate);
        for (int n = start; n < samples; ++n)
        {
            const double t = (n - start) / rate;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * strings[s] * h * t) * std::exp (-t * (2.0 + 1.5 * h)) / h;
            x[(size_t) n] += v;
        }
    }
    double peak = 0.0;
    for (const auto v : x)
        peak = std::max (peak, std::abs (v));
    const double scale = std::pow (10.0, peakDb / 20.0) / peak;
    std::vector<float> out (x.size());
    for (size_t n = 0; n < x.size(); ++n)
        out[n] = (float) (x[n] * scale);
    return out;
}

std::unique_ptr<VantorAudioProcessor> makeProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<VantorAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }

double toDb (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); }
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    juce::MemoryBlock state;
    {
        auto first = makeProcessor();
        for (const auto& [id, value] : options.parameters)
        {
            auto* parameter = first->parameters.getParameter (id);
            if (parameter == nullptr)
            {
                std::fprintf (stderr, "no parameter %s\n", id.toRawUTF8());
                return 2;
            }
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        for (const auto& [slot, file] : options.files)
        {
            if (slot == FileSlot::amplifier || slot == FileSlot::pedal)
                first->loadModelFile (slot, file);
            else
                first->loadImpulseResponse (slot, file);
        }
        first->getStateInformation (state);
    }

    auto processor = makeProcessor();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    processor->setRateAndBufferSizeDetails (options.rate, options.block);

    juce::AudioBuffer<float> buffer (2, options.block);
    juce::MidiBuffer midi;
    const auto started = std::chrono::steady_clock::now();
    processor->prepareToPlay (options.rate, options.block);
    // Silence until the chain is installed, then as long again as its fade in takes (5 ms) and more.
    double loadSeconds = -1.0;
    int blocksAfter = 0;
    while (blocksAfter < (int) (0.05 * options.rate / options.block) + 2)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        pump();
        if (loadSeconds < 0.0 && ! processor->reloadPending.load())
            loadSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (loadSeconds >= 0.0)
            ++blocksAfter;
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds (600))
        {
            std::fprintf (stderr, "no chain after 600 s\n");
            return 1;
        }
    }

    const int total = (int) std::lround (options.seconds * options.rate);
    const auto signal = guitar (options.rate, total, options.levelDb);
    std::vector<float> output;
    output.reserve ((size_t) total * 2);
    double peak = 0.0, sumSquares = 0.0;
    for (int done = 0; done < total; done += options.block)
    {
        const int n = std::min (options.block, total - done);
        juce::AudioBuffer<float> block (2, n);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal.data() + done, n);
        processor->processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float v = block.getSample (c, i);
                output.push_back (v);
                peak = std::max (peak, (double) std::abs (v));
                sumSquares += (double) v * v;
            }
    }

    std::printf ("status: %s\n", processor->getStatusMessage().toRawUTF8());
    std::printf ("load: %.1f ms\n", loadSeconds * 1000.0);
    std::printf ("peak: %.1f dBFS\nrms: %.1f dBFS\n", toDb (peak), toDb (std::sqrt (sumSquares / (double) output.size())));
    if (options.out.isNotEmpty())
        juce::File::getCurrentWorkingDirectory().getChildFile (options.out).replaceWithData (output.data(), output.size() * sizeof (float));
    processor->releaseResources();
    return 0;
}
