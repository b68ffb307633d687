#include "NamModelHost.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <juce_core/juce_core.h>

#include "FileLimits.h"
#include "ModelFile.h"
#include "ModelRefusals.h"
#include "RateIsland.h"
#include "WholeFile.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/json_read.h"
#include "nam/limits.h"
#include "nam/warm_up.h"

namespace
{
// The engine weighs a model document at the longest block this host asks for, so the
// block sizes and the assumed rate are the engine's.
constexpr double assumedModelRate = nam::limits::kAssumedSampleRate;
constexpr int minBlockSize = 64;
constexpr int maxBlockSize = nam::limits::kMaxHostBlockFrames;
static_assert (vantor::limits::minModelSampleRate >= nam::limits::kMinHostSampleRate,
               "a host rate below the engine's lowest would give a model longer blocks than it was weighed at");

// Model blocks hold one host chunk at the model rate plus room for the interpolator's
// rounding and the phase it carries over.
constexpr int modelBlockSpare = nam::limits::kHostBlockSpareFrames;

bool isUsableRate (double rate) { return std::isfinite (rate) && rate >= vantor::limits::minModelSampleRate && rate <= vantor::limits::maxModelSampleRate; }

// Fills the levels still unknown from a submodel's metadata; the container's own win. Read
// as the engine reads every document's levels, so a level beyond its plausible range is
// refused here too (the engine has already refused it while building the submodel).
void fillLevelsFrom (const nlohmann::json& metadata, NamModelHost::Info& info)
{
    const auto levels = nam::read_metadata_levels (metadata);
    const auto fill = [] (const std::optional<double>& value, std::optional<double>& target)
    {
        if (! target.has_value())
            target = value;
    };
    fill (levels.input_level, info.input_level_dbu);
    fill (levels.output_level, info.output_level_dbu);
    fill (levels.loudness, info.loudness);
}

// Describes the submodel a container will play for the size value (the container itself
// makes the choice in SetSlimmableSize) and proves it mono. Inner containers play at
// full size. create_dsp has built the whole document already, so the descent is as
// shallow as the engine's nesting limit.
void resolveSlimmableContainer (const nlohmann::json* config, double value, NamModelHost::Info& info)
{
    for (;;)
    {
        if (! config->is_object())
            return;
        const auto list = config->find ("submodels");
        if (list == config->end() || ! list->is_array() || list->empty())
            return;

        const nlohmann::json* chosen = nullptr;
        for (const auto& entry : *list)
        {
            if (nam::read_number (entry.at ("max_value")) > value)
            {
                chosen = &entry;
                break;
            }
        }
        if (chosen == nullptr)
            chosen = &list->back();

        const auto& model = chosen->at ("model");
        if (const auto metadata = model.find ("metadata"); metadata != model.end() && metadata->is_object())
            fillLevelsFrom (*metadata, info);

        if (model.value ("architecture", std::string()) == "SlimmableContainer")
        {
            config = &model.at ("config");
            value = 1.0;
            continue;
        }

        const auto built = nam::create_dsp (model, false);
        if (built->NumInputChannels() != 1 || built->NumOutputChannels() != 1)
            throw std::runtime_error ("VANTOR requires mono NAM models inside a slimmable container.");
        return;
    }
}
} // namespace

struct NamModelHost::Impl
{
    std::unique_ptr<nam::DSP> model;
    NamModelHost::Info info;
    std::vector<float> hostIn, hostOut, modelIn, modelOut;
    int blockSize = 512;
    int modelCapacity = 512;
    double slim = 1.0;
    bool slimmable = false;
    bool failed = false;
    RateIsland island;

    void fail (float* output, int numSamples) noexcept
    {
        failed = true;
        std::fill_n (output, numSamples, 0.0f);
    }
};

NamModelHost::NamModelHost (std::unique_ptr<Impl> state) noexcept : impl (std::move (state)) {}
NamModelHost::~NamModelHost() = default;
NamModelHost::NamModelHost (NamModelHost&&) noexcept = default;
NamModelHost& NamModelHost::operator= (NamModelHost&&) noexcept = default;

const NamModelHost::Info& NamModelHost::getInfo() const noexcept { return impl->info; }
bool NamModelHost::isSlimmable() const noexcept { return impl->slimmable; }
int NamModelHost::getLatencySamples() const noexcept { return impl->island.getLatencySamples(); }

bool NamModelHost::copyStateFrom (const NamModelHost& other) noexcept
{
    auto& s = *impl;
    const auto& from = *other.impl;
    if (from.blockSize != s.blockSize || from.modelCapacity != s.modelCapacity || from.model == nullptr || s.model == nullptr)
        return false;
    try
    {
        if (! s.model->CopyStateFrom (*from.model) || ! s.island.copyStateFrom (from.island))
            return false;
    }
    catch (...)
    {
        return false;
    }
    s.failed = from.failed;
    return true;
}

void NamModelHost::process (const float* input, float* output, int numSamples) noexcept
{
    if (output == nullptr || numSamples <= 0)
        return;

    auto& s = *impl;
    if (input == nullptr || s.failed)
    {
        std::fill_n (output, numSamples, 0.0f);
        return;
    }

    try
    {
        for (int done = 0; done < numSamples;)
        {
            const auto n = std::min (s.blockSize, numSamples - done);
            // Copied in before anything is written out, so input and output may alias.
            std::copy_n (input + done, n, s.hostIn.data());
            if (! s.island.render (s.hostIn.data(), s.hostOut.data(), n))
                return s.fail (output, numSamples);
            std::copy_n (s.hostOut.data(), n, output + done);
            done += n;
        }
    }
    catch (...)
    {
        s.fail (output, numSamples);
    }
}

std::unique_ptr<NamModelHost> createModelHost (const nlohmann::json& document,
                                               const std::string& name,
                                               double hostSampleRate,
                                               int maxBlock,
                                               double slim,
                                               std::string& error)
{
    return NamModelHost::createHost (document, nullptr, name, hostSampleRate, maxBlock, slim, error);
}

std::unique_ptr<NamModelHost> createModelHost (const nam::ParsedModel& model,
                                               const std::string& name,
                                               double hostSampleRate,
                                               int maxBlock,
                                               double slim,
                                               std::string& error)
{
    return NamModelHost::createHost (model.document, &model, name, hostSampleRate, maxBlock, slim, error);
}

// document: the whole document, or parsed's when parsed is not null.
std::unique_ptr<NamModelHost> NamModelHost::createHost (const nlohmann::json& document,
                                                        const nam::ParsedModel* parsed,
                                                        const std::string& name,
                                                        double hostSampleRate,
                                                        int maxBlock,
                                                        double slim,
                                                        std::string& error)
{
    error.clear();
    try
    {
        if (! isUsableRate (hostSampleRate))
            throw std::runtime_error ("Unsupported host sample rate for NAM playback.");

        auto s = std::make_unique<NamModelHost::Impl>();
        s->blockSize = std::clamp (maxBlock, minBlockSize, maxBlockSize);
        s->slim = std::isfinite (slim) ? std::clamp (slim, 0.0, 1.0) : 1.0;

        const auto build = [&] (nam::ModelData& record)
        { return parsed != nullptr ? nam::create_dsp (*parsed, record, false) : nam::create_dsp (document, record, false); };
        // Built twice: this first instance is described, then hears the test signal and goes;
        // the second plays, and never hears anything before the host's audio but the warm-up's
        // silence. One after the other, so a large model is never held twice.
        nam::ModelData data;
        auto probe = build (data);
        data.weights = {}; // only the description is read from here on
        if (probe->NumInputChannels() != 1 || probe->NumOutputChannels() != 1)
            throw std::runtime_error ("VANTOR requires a mono-input, mono-output NAM model.");

        auto& info = s->info;
        info.architecture = data.architecture;
        info.name = name;
        if (data.metadata.is_object())
            if (const auto it = data.metadata.find ("name"); it != data.metadata.end() && it->is_string())
                info.name = it->get<std::string>();

        info.sample_rate = probe->GetExpectedSampleRate();
        if (! std::isfinite (info.sample_rate) || info.sample_rate <= 0.0)
        {
            info.sample_rate = assumedModelRate;
            info.sample_rate_assumed = true;
        }
        if (! isUsableRate (info.sample_rate))
            throw std::runtime_error ("Unsupported sample rate in the NAM model.");

        if (probe->HasInputLevel())
            info.input_level_dbu = probe->GetInputLevel();
        if (probe->HasOutputLevel())
            info.output_level_dbu = probe->GetOutputLevel();
        if (probe->HasLoudness())
            info.loudness = probe->GetLoudness();

        if (info.architecture == "SlimmableContainer")
            resolveSlimmableContainer (&document.at ("config"), s->slim, info);

        s->modelCapacity = std::max (minBlockSize,
                                     (int) (std::ceil (s->blockSize * info.sample_rate / hostSampleRate) + modelBlockSpare));

        const auto response = nam::play_test_signal (*probe, info.sample_rate, s->modelCapacity, s->slim);
        probe.reset();
        {
            nam::ModelData record;
            s->model = build (record);
        }

        s->hostIn.assign ((size_t) s->blockSize, 0.0f);
        s->hostOut.assign ((size_t) s->blockSize, 0.0f);
        s->modelIn.assign ((size_t) s->modelCapacity, 0.0f);
        s->modelOut.assign ((size_t) s->modelCapacity, 0.0f);

        // Warmed here, once: no Reset on any thread prewarms later, and a size-selectable
        // model installs its newly sized network now, not on the audio thread.
        s->slimmable = nam::warm_up (*s->model, info.sample_rate, s->modelCapacity, s->slim, response);

        s->island.prime (*s->model, hostSampleRate, info.sample_rate, s->blockSize, s->modelCapacity);
        return std::unique_ptr<NamModelHost> (new NamModelHost (std::move (s)));
    }
    catch (const nam::ModelRefused& refused)
    {
        error = describeRefusal (refused);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    catch (...)
    {
        error = "Unknown NAM model-loading error.";
    }
    return nullptr;
}

std::optional<nam::ParsedModel> readNamFile (const juce::File& file, std::string& error)
{
    error.clear();
    try
    {
        juce::MemoryBlock bytes;
        switch (vantor::readWholeFile (file, nam::limits::kMaxModelFileBytes, bytes))
        {
            case vantor::WholeFileRead::ok:
            case vantor::WholeFileRead::empty: // the parser says what is wrong with it
                break;
            case vantor::WholeFileRead::tooLarge:
                throw std::runtime_error ("NAM file is too large.");
            case vantor::WholeFileRead::pathTooLong:
            case vantor::WholeFileRead::notAFile:
            case vantor::WholeFileRead::unreadable:
                throw std::runtime_error ("Cannot open NAM file.");
        }
        return vantor::parseNamJson (bytes, vantor::limits::namMaxJsonDepth, "NAM file is nested too deeply.");
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    return std::nullopt;
}

std::string modelNameOf (const juce::File& file)
{
    const auto name = file.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    return (dot > 0 ? name.substring (0, dot) : name).toStdString();
}

std::unique_ptr<NamModelHost> loadNamFile (const juce::File& file,
                                           double hostSampleRate,
                                           int maxBlock,
                                           double slim,
                                           std::string& error)
{
    const auto document = readNamFile (file, error);
    if (! document.has_value())
        return nullptr;
    return createModelHost (*document, modelNameOf (file), hostSampleRate, maxBlock, slim, error);
}
