#include "ProcessingChain.h"

#include "FileRefused.h"
#include "ImpulseResponse.h"
#include "ModelFile.h"
#include "NamModelHost.h"
#include "VtrBundle.h"
#include "VtrCapture.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{
// Responses are scaled down by 13 dB so that a typical cabinet response, whose energy sits in
// its first milliseconds, plays at about the level of the dry signal.
const float impulseResponseGain = std::pow (10.0f, -0.65f);

// Partitioning of the convolvers. The first `head` samples of a response run in blocks of the
// host's size with no latency, the rest in blocks of `head` samples, whose extra delay the
// head covers; the output is that of one long convolution. A long response then costs a
// fraction of JUCE's uniform default (measured on a 10-second response at 64-frame blocks:
// about 0.49 of a core uniform, 0.10 with a head of 256, 0.02 with 2048), while a head at
// least as long as the block keeps short responses and large blocks as cheap as before.
int convolutionHeadSamples (int maxBlock)
{
    return std::max (2048, juce::nextPowerOfTwo (maxBlock));
}

// The up to four convolvers of a chain complete their tail blocks a quarter of a block apart,
// so that no callback carries more than one of those completions.
int convolutionPhase (int channel, int slot, int head)
{
    return (2 * channel + slot) * head / 4;
}

juce::File fileOrNone (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File (path);
}

bool isBundle (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".vtr");
}

int latencyOf (const std::unique_ptr<NamModelHost>& model)
{
    return model != nullptr ? model->getLatencySamples() : 0;
}

std::unique_ptr<Convolver> makeConvolution (ProcessingChain& chain, const ImpulseResponse& response, int channel, int slot)
{
    const int source = std::min (response.samples.getNumChannels() - 1, channel);
    juce::AudioBuffer<float> mono (1, response.samples.getNumSamples());
    mono.copyFrom (0, 0, response.samples, source, 0, response.samples.getNumSamples());
    mono.applyGain (impulseResponseGain);

    const int head = convolutionHeadSamples (chain.maxBlock);
    return std::make_unique<Convolver> (mono, response.sampleRate, chain.sampleRate, chain.maxBlock, head,
                                        convolutionPhase (channel, slot, head), chain.queue);
}

void prepareDcBlocker (DcBlocker& filter, double sampleRate)
{
    filter = {};
    filter.setCoefficients (juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, 5.0));
}
} // namespace

ChannelChain::ChannelChain() = default;
ChannelChain::~ChannelChain() = default;

bool ChannelChain::copyAmpStagesFrom (const ChannelChain& other) noexcept
{
    const auto copyModel = [] (std::unique_ptr<NamModelHost>& to, const std::unique_ptr<NamModelHost>& from)
    {
        if (to == nullptr || from == nullptr)
            return to == from;
        return to->copyStateFrom (*from);
    };

    bool copied = copyModel (amp, other.amp) && copyModel (pedal, other.pedal);
    for (std::size_t k = 0; k < captures.size(); ++k)
        copied = copied && copyModel (captures[k], other.captures[k]);
    copied = copied && pedalDelay.copyFrom (other.pedalDelay) && ampDelay.copyFrom (other.ampDelay);
    // The coefficients are the chain's and equal on both channels; only the states move.
    biquads = other.biquads;
    return copied;
}

ProcessingChain::ProcessingChain()
{
    filterValues.fill (-1.0f);
}

ProcessingChain::~ProcessingChain() = default;

std::unique_ptr<ProcessingChain> buildChain (const FileSlots::Selection& selection, const ChainSettings& settings)
{
    auto chain = std::make_unique<ProcessingChain>();
    chain->sampleRate = settings.sampleRate;
    // The record's buffers hold two channels of maxSubBlock samples; nothing larger can be run.
    chain->numChannels = juce::jlimit (1, 2, settings.numChannels);
    chain->maxBlock = juce::jlimit (1, maxSubBlock, settings.maxBlock);
    chain->vtrEngine = selection.vtr;
    chain->standalone = settings.standalone;
    chain->slim = settings.slim;
    chain->generation = settings.generation;

    // The one place where a slot's text becomes a file: every reader below takes it as it is.
    std::array<juce::File, numFileSlots> files;
    for (std::size_t slot = 0; slot < files.size(); ++slot)
        files[slot] = fileOrNone (selection.paths[slot]);
    const auto& ampFile = files[static_cast<std::size_t> (FileSlot::amplifier)];
    const auto& pedalFile = files[static_cast<std::size_t> (FileSlot::pedal)];
    const bool vtrEngine = selection.vtr;
    const double sampleRate = settings.sampleRate;

    // Amplifier files of the VTR engine are read once and instantiated per channel below.
    std::vector<nlohmann::json> captureModels;
    std::string bundleName;
    if (ampFile != juce::File())
    {
        if (vtrEngine)
        {
            if (isBundle (ampFile))
            {
                auto bundle = readVtrFile (ampFile);
                bundleName = bundle.name;
                captureModels = std::move (bundle.models);
            }
            else
            {
                captureModels.push_back (loadCaptureForVtr (ampFile));
            }
            chain->captureCount = static_cast<int> (captureModels.size());
        }
        else if (isBundle (ampFile))
        {
            throw std::runtime_error ("Select VTR mode to open this amp.");
        }
    }

    std::array<std::optional<ImpulseResponse>, 2> responses;
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& file = files[static_cast<std::size_t> (FileSlot::responseA) + static_cast<std::size_t> (slot)];
        if (file == juce::File())
            continue;
        responses[static_cast<std::size_t> (slot)] = readImpulseResponse (file);
        chain->irMask |= 1 << slot;
    }

    // A .nam file is read and parsed once, when the first channel needs it; every channel
    // builds its own model from that document.
    std::optional<nam::ParsedModel> ampDocument, pedalDocument;
    // Freed in place however the build ends: a large document freed the library's way would
    // hold up the loader (and a processor waiting for it to stop) for a tenth of a second or more.
    const juce::ErasedScopeGuard releaseDocuments { [&]
                                                     {
                                                         for (auto* document : { &ampDocument, &pedalDocument })
                                                             if (document->has_value())
                                                                 vantor::releaseJson ((*document)->document);
                                                         for (auto& capture : captureModels)
                                                             vantor::releaseJson (capture);
                                                     } };
    const auto loadModel = [&] (const juce::File& file, std::optional<nam::ParsedModel>& document) {
        std::string error;
        if (! document.has_value())
            document = readNamFile (file, error);
        auto model = document.has_value() ? createModelHost (*document, modelNameOf (file), sampleRate, chain->maxBlock, settings.slim, error)
                                          : nullptr;
        if (model == nullptr)
            throw FileRefused (file.getFileName() + ": " + juce::String (juce::CharPointer_UTF8 (error.c_str())));
        return model;
    };

    for (int c = 0; c < chain->numChannels; ++c)
    {
        auto& channel = chain->channels[static_cast<std::size_t> (c)];
        // In the standalone program the second channel takes the first one's signal after the
        // tone stack, so it needs no models of its own.
        const bool loadsModels = ! (settings.standalone && c > 0);

        if (loadsModels && ampFile != juce::File())
        {
            if (vtrEngine)
            {
                for (std::size_t k = 0; k < captureModels.size(); ++k)
                {
                    std::string error;
                    auto capture = createModelHost (captureModels[k], bundleName, sampleRate, chain->maxBlock, 0.0, error);
                    if (capture == nullptr)
                        throw FileRefused ("This amp file is not compatible with VTR. Try another file.");
                    if (k > 0 && capture->getLatencySamples() != channel.amp->getLatencySamples())
                        throw std::runtime_error ("These NAM files cannot be used together in VTR. Try another selection.");
                    if (k == 0)
                        channel.amp = std::move (capture);
                    else
                        channel.captures[k - 1] = std::move (capture);
                }
            }
            else
            {
                channel.amp = loadModel (ampFile, ampDocument);
                chain->anySlimmable |= channel.amp->isSlimmable();
            }
        }

        if (loadsModels && pedalFile != juce::File())
        {
            channel.pedal = loadModel (pedalFile, pedalDocument);
            chain->anySlimmable |= channel.pedal->isSlimmable();
        }

        for (std::size_t slot = 0; slot < 2; ++slot)
            if (responses[slot].has_value())
                channel.convolutions[slot] = makeConvolution (*chain, *responses[slot], c, (int) slot);

        channel.pedalDelay.setSize (latencyOf (channel.pedal));
        channel.ampDelay.setSize (latencyOf (channel.amp));
        prepareDcBlocker (channel.dcBlocker, sampleRate);
    }

    chain->latency = latencyOf (chain->channels[0].amp) + latencyOf (chain->channels[0].pedal);

    // Both channels have just been built and warmed alike, so copying changes nothing; it
    // finds out whether every model can hand its state over when the inputs part.
    chain->channelsInStep = chain->numChannels == 2 && ! settings.standalone
                            && chain->channels[1].copyAmpStagesFrom (chain->channels[0]);
    return chain;
}
