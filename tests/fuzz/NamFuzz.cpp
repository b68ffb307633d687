// libFuzzer target for .nam documents. The input is a file's bytes, parsed as the model
// host reads a file (parseNamJson: same depth limit and message, the weights read straight
// into floats), built by the engine through its architecture registry, reset and run for a
// few short blocks with every channel the model declares. A document that builds as a mono
// model is then also handed to the model host, which sizes, prewarms and runs it inside
// its rate island at a host rate of 44.1 kHz. The documents are then freed in place, as the
// chain frees the documents it builds from.
// Any exception derived from std::exception is a clean refusal; a crash, a sanitizer
// report, a leak, a timeout or running out of the memory limit is a finding. So is any
// difference between parseNamJson and parsing into a whole document (parseJson): another
// failure, another document, weights that differ in a bit from those the engine reads from
// the document, or another message from building the model.

#include "FileLimits.h"
#include "ModelFile.h"
#include "NamModelHost.h"

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>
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

template <typename Call>
std::string thrownBy (Call call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return std::string (typeid (e).name()) + ": " + e.what();
    }
    return {};
}

void require (bool condition)
{
    if (! condition)
        std::abort();
}

nlohmann::json withoutWeights (nlohmann::json document)
{
    if (document.is_object())
        document.erase ("weights");
    return document;
}

// parseNamJson against parsing into a document; returns whether both parsed.
bool parseBothWays (const juce::MemoryBlock& bytes, nlohmann::json& document, nam::ParsedModel& parsed)
{
    constexpr const char* tooDeep = "NAM file is nested too deeply.";
    const auto documentError = thrownBy ([&] { document = vantor::parseJson (bytes, vantor::limits::namMaxJsonDepth, tooDeep); });
    const auto parsedError = thrownBy ([&] { parsed = vantor::parseNamJson (bytes, vantor::limits::namMaxJsonDepth, tooDeep); });
    require (documentError == parsedError);
    if (! documentError.empty())
        return false;

    require (withoutWeights (parsed.document) == withoutWeights (document));
    std::vector<float> weights;
    const auto weightsError = thrownBy ([&] { weights = nam::read_weights (document); });
    if (parsed.weights.has_value())
    {
        require (! parsed.document.contains ("weights") && weightsError.empty() && parsed.weights->size() == weights.size());
        require (weights.empty() || std::memcmp (weights.data(), parsed.weights->data(), weights.size() * sizeof (float)) == 0);
    }
    else
    {
        require (thrownBy ([&] { nam::read_weights (parsed.document); }) == weightsError);
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    nlohmann::json document;
    nam::ParsedModel parsed;
    // The chain frees a document it has built from in place, as this does.
    const juce::ErasedScopeGuard release { [&]
                                           {
                                               vantor::releaseJson (document);
                                               vantor::releaseJson (parsed.document);
                                           } };
    if (! parseBothWays (bytes, document, parsed))
        return 0;

    std::unique_ptr<nam::DSP> model;
    nam::ModelData modelData;
    const auto buildError = thrownBy ([&] { model = nam::create_dsp (parsed, modelData); });
    if (! buildError.empty())
    {
        // A refusal: the whole document must be refused in the same words.
        nam::ModelData documentData;
        require (thrownBy ([&] { nam::create_dsp (document, documentData); }) == buildError);
        return 0;
    }

    const bool mono = model->NumInputChannels() == 1 && model->NumOutputChannels() == 1;
    try
    {
        runEngine (*model);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    model.reset();

    if (mono)
    {
        std::string error;
        if (const auto host = createModelHost (parsed, "fuzz", 44100.0, 64, 0.5, error))
        {
            std::vector<float> buffer (100, 0.25f);
            host->process (buffer.data(), buffer.data(), 100);
            host->process (buffer.data(), buffer.data(), 7);
        }
    }
    return 0;
}
