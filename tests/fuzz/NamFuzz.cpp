// libFuzzer target for .nam documents. The input is a file's bytes, parsed as the model
// host reads a file (same depth limit and message), built by the engine through its
// architecture registry, reset and run for a few short blocks with every channel the model
// declares. A document that builds as a mono model is then also handed to the model host,
// which sizes, prewarms and runs it inside its rate island at a host rate of 44.1 kHz. The
// document is then freed in place, as the chain frees the documents it builds from.
// Any exception derived from std::exception is a clean refusal; a crash, a sanitizer
// report, a leak, a timeout or running out of the memory limit is a finding.

#include "FileLimits.h"
#include "ModelFile.h"
#include "NamModelHost.h"

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace
{
constexpr int blockFrames = 64;

void runEngine (nam::DSP& model)
{
    const auto inputs = model.NumInputChannels();
    const auto outputs = model.NumOutputChannels();
    std::vector<std::vector<float>> in ((size_t) inputs, std::vector<float> (blockFrames));
    std::vector<std::vector<float>> out ((size_t) outputs, std::vector<float> (blockFrames));
    std::vector<float*> inPointers, outPointers;
    for (auto& channel : in)
        inPointers.push_back (channel.data());
    for (auto& channel : out)
        outPointers.push_back (channel.data());

    model.Reset (48000.0, blockFrames);
    for (int block = 0; block < 3; ++block)
    {
        for (auto& channel : in)
            for (int i = 0; i < blockFrames; ++i)
                channel[(size_t) i] = (float) ((i * 7 + block * 3) % 17 - 8) / 8.0f;
        // The last block is shorter than the size given to Reset.
        model.Process (inPointers.data(), outPointers.data(), block == 2 ? blockFrames / 2 + 1 : blockFrames);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    nlohmann::json document;
    try
    {
        document = vantor::parseJson (bytes, vantor::limits::namMaxJsonDepth, "NAM file is nested too deeply.");
    }
    catch (const std::exception&)
    {
        return 0;
    }
    // The chain frees a document it has built from in place, as this does.
    const juce::ErasedScopeGuard release { [&] { vantor::releaseJson (document); } };

    bool mono = false;
    try
    {
        const auto model = nam::create_dsp (document);
        mono = model->NumInputChannels() == 1 && model->NumOutputChannels() == 1;
        runEngine (*model);
    }
    catch (const std::exception&)
    {
        return 0;
    }

    if (mono)
    {
        std::string error;
        if (const auto host = createModelHost (document, "fuzz", 44100.0, 64, 0.5, error))
        {
            std::vector<float> buffer (100, 0.25f);
            host->process (buffer.data(), buffer.data(), 100);
            host->process (buffer.data(), buffer.data(), 7);
        }
    }
    return 0;
}
