#pragma once

// Small files shared by the fuzz targets and the seed writer: model documents of each
// architecture family, a short impulse response, and the fixed scratch folder whose files
// the state seeds name, so that restored state reaches the real loaders.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <string>

namespace fuzzfiles
{
/** A WaveNet of one layer array (2 channels, kernel 2, dilations 1 and 2) at 48 kHz. */
inline std::string smallWaveNet()
{
    std::string weights;
    for (int i = 0; i < 42; ++i)
        weights += (i > 0 ? "," : "") + std::to_string (std::sin (i * 1.7) * 0.5);
    return R"({"version":"0.5.4","architecture":"WaveNet","sample_rate":48000,"config":{"layers":[{"input_size":1,)"
           R"("condition_size":1,"channels":2,"head_size":1,"head_bias":true,"kernel_size":2,"dilations":[1,2],)"
           R"("activation":"Tanh","gated":false}],"head":null,"head_scale":0.5},"weights":[)" + weights + "]}";
}

/** Model documents of each architecture family, then documents that ask for what loading
    refuses: metadata levels beyond what any capture states (and beyond float's range),
    weights beyond float's range, and outputs beyond +60 dBFS or deaf to the input; and one
    whose levels sit at the ends of their ranges, for the fuzzer to push past them. */
inline const std::array<std::pair<const char*, std::string>, 14> documents {
    { { "wavenet", smallWaveNet() },
      { "linear", R"({"version":"0.5.0","architecture":"Linear","config":{"receptive_field":4,"bias":true,"in_channels":1,"out_channels":1,"implementation":"direct"},"weights":[0.5,0.25,-0.125,0.0625,0.01]})" },
      { "lstm", R"({"version":"0.5.4","architecture":"LSTM","sample_rate":48000,"config":{"num_layers":0,"input_size":1,"hidden_size":3},"weights":[-0.8891746,0.120736875,0.13592662,-0.011509888]})" },
      { "sequential", R"({"version":"0.5.0","architecture":"Sequential","config":{"models":[{"version":"0.5.0","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[1.0,0.5]},{"version":"0.5.0","architecture":"Linear","config":{"receptive_field":3,"bias":false},"weights":[0.25,0.5,0.25]}]},"weights":[]})" },
      { "container", R"({"version":"0.5.4","architecture":"SlimmableContainer","sample_rate":44100,"config":{"submodels":[{"max_value":0.5,"model":{"version":"0.5.0","architecture":"Linear","config":{"receptive_field":1,"bias":false},"weights":[0.5]}},{"max_value":1.0,"model":{"version":"0.5.0","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[1.0,-0.5]}}]},"weights":[]})" },
      { "levels-at-their-ends", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"metadata":{"loudness":-70,"input_level_dbu":60,"output_level_dbu":-60},"config":{"receptive_field":1,"bias":false},"weights":[0.5]})" },
      { "loudness-300", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"metadata":{"loudness":-300},"config":{"receptive_field":1,"bias":false},"weights":[0.5]})" },
      { "loudness-beyond-float", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"metadata":{"loudness":-1e300},"config":{"receptive_field":1,"bias":false},"weights":[0.5]})" },
      { "input-level-beyond-float", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"metadata":{"input_level_dbu":1e300},"config":{"receptive_field":1,"bias":false},"weights":[0.5]})" },
      { "output-level-300", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"metadata":{"output_level_dbu":300},"config":{"receptive_field":1,"bias":false},"weights":[0.5]})" },
      { "submodel-loudness-300", R"({"version":"0.5.4","architecture":"SlimmableContainer","sample_rate":48000,"config":{"submodels":[{"max_value":1.0,"model":{"version":"0.5.0","architecture":"Linear","metadata":{"loudness":-300},"config":{"receptive_field":1,"bias":false},"weights":[0.5]}}]},"weights":[]})" },
      { "linear-tap-1e30", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"config":{"receptive_field":1,"bias":false},"weights":[1e30]})" },
      { "linear-tap-beyond-float", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"config":{"receptive_field":2,"bias":false},"weights":[0.5,3.5e38]})" },
      { "linear-zero-taps", R"({"version":"0.5.4","architecture":"Linear","sample_rate":48000,"config":{"receptive_field":2,"bias":true},"weights":[0.0,0.0,0.5]})" } }
};

/** Writes a decaying stereo response of the given length through a JUCE format writer. */
inline bool writeResponse (const juce::File& file, juce::AudioFormat& format, double rate, int bits, int frames)
{
    juce::AudioBuffer<float> samples (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            samples.setSample (c, i, (float) (std::exp (-i / 8.0) * std::cos (i * (0.9 + c * 0.3))));

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (samples, 0, frames);
}

/** The folder the state seeds name; fixed, so seeds stay valid across runs. */
inline juce::File stateScratchFolder()
{
    const auto base = juce::File ("/dev/shm").isDirectory() ? juce::File ("/dev/shm")
                                                           : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return base.getChildFile ("vantor2-state-fuzz");
}

/** amp.nam, pedal.nam and cab.wav in the scratch folder. */
inline void writeStateScratchFiles()
{
    const auto folder = stateScratchFolder();
    folder.createDirectory();
    folder.getChildFile ("amp.nam").replaceWithText (smallWaveNet());
    folder.getChildFile ("pedal.nam").replaceWithText (documents[1].second);
    juce::WavAudioFormat wav;
    writeResponse (folder.getChildFile ("cab.wav"), wav, 48000.0, 16, 64);
}
} // namespace fuzzfiles
