#include "VantorAudioProcessor.h"

#include "ChannelPath.h"
#include "EditorFactory.h"
#include "FileRefused.h"
#include "ProcessingChain.h"
#include "Tuner.h"
#include "WholeFile.h"

#include "nam/dsp.h"

namespace
{
/** Stack of the loader thread, where files are read and models built: 8 MiB, what Linux gives a
    thread by default and what every reader has been run and fuzzed with, on every platform alike
    (macOS gives threads other than the main one 512 KB, Windows 1 MB). Its deepest known use is
    libvorbis's decode table of a codebook at vantor::limits::vorbisMaxCodebookEntries, 192 KB,
    which fits a host's thread too (prepareToPlay builds chains on the thread that calls it). */
constexpr std::size_t loaderStackBytes = 8 * 1024 * 1024;
} // namespace

VantorAudioProcessor::VantorAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Vantor model loader", loaderStackBytes),
      parameters (*this, nullptr, "VANTOR_A2", makeParameters()),
      ramps (std::make_unique<ParameterRamps>()),
      tuner (std::make_unique<Tuner>())
{
    // The standalone program takes one guitar input; the second channel is derived from it.
    if (wrapperType == wrapperType_Standalone)
    {
        auto layout = getBusesLayout();
        if (layout.inputBuses.isEmpty())
            layout.inputBuses.add (juce::AudioChannelSet::mono());
        else
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        setBusesLayout (layout);
    }

    for (int i = 0; i < numParameters; ++i)
        rawValues[(size_t) i] = parameters.getRawParameterValue (parameterTable[(size_t) i].id);
    ramps->raw = rawValues;

    startThread();
}

VantorAudioProcessor::~VantorAudioProcessor()
{
    stopLoading = true;
    abandonBuild = true;
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    cancelPendingUpdate();
    // The hand-over deletes the pending, active and retired chains as it goes.
}

float VantorAudioProcessor::parameterValue (int index) const noexcept
{
    return cleanParameterValue (index, rawValues[(size_t) index]->load());
}

//==============================================================================
void VantorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock prepare (prepareLock);
    buildingChains = true;
    prepared = false;
    syncEngineMode();
    clearMeters();
    silencedReport = 0; // the chains it told of are deleted below
    const int g = ++generation;

    prepareParameterRamps (*ramps, sampleRate);
    gate.prepare (sampleRate);
    currentSampleRate = sampleRate;
    currentMaxBlock = maximumExpectedSamplesPerBlock > 0 ? juce::jlimit (1, maxSubBlock, maximumExpectedSamplesPerBlock) : 512;
    currentChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    ++tunerEpoch;
    tunerFrequency = 0.0;

    const float slim = parameterValue (pSlim);
    auto result = attemptBuild (files.requested(), slim, g, "Could not prepare models: ");
    if (result.chain == nullptr)
        buildFallbacks (result, slim, g);

    handOver.replaceActive (std::move (result.chain));
    const auto* active = handOver.active();
    const int latency = active != nullptr ? active->latency : 0;
    modelIsSlimmable = active != nullptr && active->anySlimmable;
    pendingLatency = latency;
    setLatencySamples (latency);
    loadedIrMask = active != nullptr ? active->irMask : 0;
    appliedLatency = latency;

    acceptBuild (result, [&] { return generation.load() == g; });

    builtSlim = slim;
    builtGeneration = g;
    installedGeneration = g;
    prepared = true;
    notify();
}

VantorAudioProcessor::BuildResult VantorAudioProcessor::attemptBuild (const FileSlots::Selection& selection, float slim,
                                                                     int forGeneration, const juce::String& prefix)
{
    BuildResult result;
    result.used = selection;
    result.generation = forGeneration;
    const ChainSettings settings { .sampleRate = currentSampleRate.load(),
                                   .numChannels = currentChannels.load(),
                                   .maxBlock = currentMaxBlock.load(),
                                   .standalone = wrapperType == wrapperType_Standalone,
                                   .slim = slim,
                                   .generation = forGeneration };
    // The one place where a failed build becomes the user's status text. A refused file says
    // so in its own words; anything else is told behind the prefix of the build that failed.
    try
    {
        result.chain = buildChain (selection, settings);
    }
    catch (const FileRefused& refused)
    {
        result.message = refused.sentence();
    }
    catch (const std::exception& e)
    {
        result.message = prefix + e.what();
    }
    return result;
}

void VantorAudioProcessor::buildFallbacks (BuildResult& result, float slim, int forGeneration)
{
    // What played before, then no files at all; their messages are not shown, the first
    // attempt's is. A chain without files fails only when memory runs out: then nothing plays.
    auto loaded = files.loaded();
    for (const auto& selection : { loaded, FileSlots::Selection { {}, loaded.vtr } })
    {
        auto attempt = attemptBuild (selection, slim, forGeneration, {});
        if (attempt.chain != nullptr)
        {
            result.chain = std::move (attempt.chain);
            result.used = selection;
            return;
        }
    }
    result.used = { {}, loaded.vtr };
}

bool VantorAudioProcessor::acceptBuild (const BuildResult& result, const std::function<bool()>& stillWanted)
{
    return files.accept (stillWanted, result.used, result.generation, result.message, [&]
    {
        // The engine parameter follows what plays, before anyone can see the two disagree.
        if (isVtrEngineSelected() != result.used.vtr)
            parameters.getParameter (parameterTable[pEngineMode].id)->setValueNotifyingHost (result.used.vtr ? 1.0f : 0.0f);
    });
}

void VantorAudioProcessor::releaseResources()
{
    prepared = false;
    buildingChains = false;
    ++tunerEpoch;
    tunerFrequency = 0.0;
    clearMeters();
}

void VantorAudioProcessor::clearMeters()
{
    for (auto& m : inputLevels)
        m = 0.0f;
    for (auto& m : outputLevels)
        m = 0.0f;
}

//==============================================================================
void VantorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();
    rebuildStaleChainWhenOffline();

    const int numSamples = buffer.getNumSamples();
    const int n = std::min ({ getTotalNumOutputChannels(), 2, buffer.getNumChannels() });
    if (! prepared.load() || handOver.active() == nullptr || n < 1)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    if (getTotalNumInputChannels() == 1 && n == 2 && numSamples > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    for (int c = n; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    auto& r = *ramps;
    std::array<float, 2> inputPeaks {}, outputPeaks {};

    for (int offset = 0; offset < numSamples;)
    {
        const int len = std::min (numSamples - offset, handOver.active()->maxBlock);
        updateParameterRamps (r, len);
        if (const auto* installed = handOver.beginSubBlock (r.sampleRate, generation.load(), appliedLatency.load()))
            publishInstalled (*installed);
        gate.detect (buffer, offset, len, n, r.current[pGateThreshold], r.values[pGateEnabled].data(), inputPeaks);
        feedTuner (buffer, offset, len);
        processChain (*handOver.active(), buffer, offset, len, n, r, gate.gains());
        reportSilencedModels (*handOver.active());
        fadeAndMuteForTuner (buffer, offset, len, n, outputPeaks);
        offset += len;
    }

    updateMeters (inputPeaks, outputPeaks, n);
}

void VantorAudioProcessor::rebuildStaleChainWhenOffline()
{
    // Offline renders never play a stale chain or a fade: rebuild here, synchronously. The
    // render thread then blocks as prepareToPlay does: on the prepare lock until a build the
    // loader has under way ends (each model's load is bounded by the engine's load-work cap,
    // each file by its size cap); on the slots' lock for short copies; on reading and parsing
    // the files and building the models; on deleting the old chains, which waits for their
    // convolution threads to stop; and on the host's latency callback. None of this runs
    // while the host plays in real time, when the audio thread takes no lock and never waits.
    if (isNonRealtime() && prepared.load() && handOver.active() != nullptr && isChainStale (*handOver.active()))
        prepareToPlay (currentSampleRate.load(), currentMaxBlock.load());
}

bool VantorAudioProcessor::isChainStale (const ProcessingChain& chain) const
{
    return chain.generation != generation.load() || chain.slim != parameterValue (pSlim)
           || chain.vtrEngine != isVtrEngineSelected();
}

void VantorAudioProcessor::publishInstalled (const ProcessingChain& chain)
{
    modelIsSlimmable = chain.anySlimmable;
    loadedIrMask = chain.irMask;
    pendingLatency = chain.latency;
    installedGeneration = chain.generation;
}

void VantorAudioProcessor::reportSilencedModels (const ProcessingChain& chain) noexcept
{
    if (chain.silencedModels == 0)
        return;
    const auto report = (std::uint64_t { static_cast<std::uint32_t> (chain.generation) } << 32)
                        | static_cast<std::uint32_t> (chain.silencedModels);
    // Relaxed: the report orders nothing else; the message thread only has to see it soon.
    // Stored only when it changes, so a model that stays silent costs one load a block.
    if (silencedReport.load (std::memory_order_relaxed) != report)
        silencedReport.store (report, std::memory_order_relaxed);
}

void VantorAudioProcessor::feedTuner (const juce::AudioBuffer<float>& buffer, int offset, int n) noexcept
{
    if (ramps->current[pTunerEnabled] > 0.5f)
        tuner->push (buffer.getReadPointer (0, offset), n);
}

void VantorAudioProcessor::fadeAndMuteForTuner (juce::AudioBuffer<float>& buffer, int offset, int n, int numChannels,
                                               std::array<float, 2>& outputPeaks) noexcept
{
    // The hand-over fades over 5 ms; the tuner switch mutes the output while it is on.
    const auto step = (float) (1.0 / (0.005 * ramps->sampleRate));
    const float* tunerSwitch = ramps->values[pTunerEnabled].data();
    for (int k = 0; k < n; ++k)
    {
        const float gain = (1.0f - tunerSwitch[k]) * handOver.nextFadeGain (step);
        for (int c = 0; c < numChannels; ++c)
        {
            float& y = buffer.getWritePointer (c)[offset + k];
            y *= gain;
            outputPeaks[(size_t) c] = std::max (outputPeaks[(size_t) c], std::abs (y));
        }
    }
}

void VantorAudioProcessor::updateMeters (const std::array<float, 2>& inputPeaks, const std::array<float, 2>& outputPeaks,
                                         int numChannels) noexcept
{
    inputLevels[0] = std::max (inputLevels[0].load() * 0.8f, inputPeaks[0]);
    inputLevels[1] = getTotalNumInputChannels() == 1 ? inputLevels[0].load()
                                                     : std::max (inputLevels[1].load() * 0.8f, inputPeaks[1]);
    outputLevels[0] = std::max (outputLevels[0].load() * 0.8f, outputPeaks[0]);
    outputLevels[1] = numChannels == 1 ? outputLevels[0].load() : std::max (outputLevels[1].load() * 0.8f, outputPeaks[1]);
}

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    return createEditorFor (*this);
}

bool VantorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    if (wrapperType == wrapperType_Standalone)
        return in == mono && (out == mono || out == stereo);

    return (in == mono && out == mono) || (in == stereo && out == stereo);
}

namespace
{
/** The parameter tree gives a parameter a restored value only when it differs from the one it
    holds, and compares them snapped: a switch a host had set to 0.95 stays at 0.95 when the
    state says on, and the host goes on showing 0.95. Each parameter whose value is not its
    snapped one is set to it, and the host told. */
void showSnappedValues (const juce::Array<juce::AudioProcessorParameter*>& all)
{
    for (auto* parameter : all)
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const float value = ranged->getValue();
            const float snapped = ranged->convertTo0to1 (ranged->convertFrom0to1 (value));
            if (! juce::exactlyEqual (value, snapped))
                ranged->setValueNotifyingHost (snapped);
        }
    }
}
} // namespace

void VantorAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    syncEngineMode();
    stateBlob.write (files.forSaving(), destination);
}

void VantorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto reading = stateBlob.read (data, sizeInBytes);
    if (! reading.contents.has_value())
    {
        if (reading.message.isNotEmpty())
            files.setStatusMessage (reading.message);
        return;
    }

    // The parameters are replaced under the slots' lock, so that nobody sees the restored
    // engine with the paths of the old one.
    const auto& restored = *reading.contents;
    files.restore (restored.paths.files, restored.paths.engineAmplifiers, [&]
    {
        parameters.replaceState (restored.parameters);
        return isVtrEngineSelected();
    });
    if (reading.message.isNotEmpty())
        files.setStatusMessage (reading.message);
    showSnappedValues (getParameters());
    wakeLoaderForRequest();
}

//==============================================================================
void VantorAudioProcessor::run()
{
    int postedLatency = 0;
    const nam::CancellationScope cancellation (abandonBuild);

    while (! threadShouldExit())
    {
        handOver.freeRetired();

        if (const int latency = pendingLatency.load(); latency != postedLatency)
        {
            postedLatency = latency;
            triggerAsyncUpdate();
        }

        tuner->update (tunerFrequency, [this] {
            return Tuner::Context { tunerEpoch.load(), currentSampleRate.load(), prepared.load(),
                                    parameterValue (pTunerEnabled) >= 0.5f };
        });
        syncEngineMode();

        const float slim = parameterValue (pSlim);
        if (slim != builtSlim.load() && generation.load() == builtGeneration.load())
            ++generation;

        if (! prepared.load() || builtGeneration.load() == generation.load())
        {
            wait (20);
            continue;
        }

        const juce::ScopedLock prepare (prepareLock);
        // The order matters (all sequentially consistent): a request moves the generation and
        // then reads buildingFor. One that moved it before the second reading below is seen
        // there; one after it finds buildingFor set to h and abandons this build. Closing sets
        // stopLoading before abandonBuild, so it is seen here or stops the build.
        abandonBuild = false;
        if (stopLoading)
            return;
        const int h = generation.load();
        buildingFor = h;
        if (! prepared.load() || builtGeneration.load() == h || generation.load() != h)
            continue;

        const auto requested = files.requested();
        auto result = attemptBuild (requested, slim, h, "Could not load files: ");
        if (stopLoading)
            return; // closing: the build gave up, and nothing is to be built or published

        const auto stillWanted = [&]
        {
            return generation.load() == h && prepared.load() && isVtrEngineSelected() == requested.vtr
                   && parameterValue (pSlim) == slim;
        };
        // Overtaken by a newer request: start again at once. A build abandoned by a request
        // that raced with its start is still wanted but may have given up part-way (its
        // message would be the cancellation's): it is built again too.
        if (! stillWanted() || abandonBuild)
            continue;

        if (result.chain == nullptr)
            buildFallbacks (result, slim, h);

        if (abandonBuild || ! acceptBuild (result, stillWanted))
            continue;
        builtSlim = slim;
        builtGeneration = h;
        handOver.publish (std::move (result.chain));
        wait (20);
    }
}

void VantorAudioProcessor::handleAsyncUpdate()
{
    const int latency = pendingLatency.load();
    setLatencySamples (latency);
    appliedLatency = latency;
}

//==============================================================================
bool VantorAudioProcessor::isVtrEngineSelected() const
{
    return parameterValue (pEngineMode) > 0.5f;
}

void VantorAudioProcessor::syncEngineMode()
{
    files.followEngine ([this] { return isVtrEngineSelected(); });
}

void VantorAudioProcessor::selectEngineParameter (bool vtr)
{
    auto* engine = parameters.getParameter (parameterTable[pEngineMode].id);
    engine->beginChangeGesture();
    engine->setValueNotifyingHost (vtr ? 1.0f : 0.0f);
    engine->endChangeGesture();
    syncEngineMode();
    wakeLoaderForRequest();
}

void VantorAudioProcessor::setFileSlot (FileSlot slot, const juce::String& path)
{
    syncEngineMode();
    files.request (slot, path);
    wakeLoaderForRequest();
}

void VantorAudioProcessor::wakeLoaderForRequest()
{
    // A build for an older generation would be dropped when it ends anyway; stopping it now
    // means the new files do not wait for a slow document to finish loading (a large one took
    // tens of seconds and gigabytes). The build under way checks the flag every few
    // milliseconds of work and gives up; the loader then builds for the newest generation.
    if (buildingFor.load() != generation.load())
        abandonBuild = true;
    notify();
}

bool VantorAudioProcessor::refusesPath (const juce::File& file)
{
    // Before the engine switch, the slots or the loader see it: nothing could open the file.
    if (! vantor::isPathTooLong (file.getFullPathName()))
        return false;
    files.setStatusMessage ("This file's path is too long to open.");
    return true;
}

void VantorAudioProcessor::loadModelFile (FileSlot slot, const juce::File& file)
{
    if (! holdsModel (slot) || refusesPath (file))
        return;

    if (slot == FileSlot::amplifier && file.getFileExtension().equalsIgnoreCase (".vtr"))
        selectEngineParameter (true);

    setFileSlot (slot, file.getFullPathName());
}

void VantorAudioProcessor::loadImpulseResponse (FileSlot slot, const juce::File& file)
{
    if (holdsModel (slot) || refusesPath (file))
        return;
    setFileSlot (slot, file.getFullPathName());
}

namespace
{
juce::String displayName (const juce::File& file)
{
    return file == juce::File() ? juce::String() : file.getFileNameWithoutExtension();
}
} // namespace

juce::File VantorAudioProcessor::getModelFile (FileSlot slot) const
{
    if (! holdsModel (slot))
        return {};
    // A host may have switched the engine since the loader's last pass.
    return fileOfPath (files.requestedPath (slot, isVtrEngineSelected()));
}

juce::File VantorAudioProcessor::getImpulseResponseFile (FileSlot slot) const
{
    if (holdsModel (slot))
        return {};
    return fileOfPath (files.requestedPath (slot, isVtrEngineSelected()));
}

juce::String VantorAudioProcessor::getModelDisplayName (FileSlot slot) const
{
    return displayName (getModelFile (slot));
}

juce::String VantorAudioProcessor::getImpulseResponseDisplayName (FileSlot slot) const
{
    return displayName (getImpulseResponseFile (slot));
}

namespace
{
juce::String silencedSentence (const juce::File& file)
{
    const bool amp = file.hasFileExtension ("vtr");
    return file.getFileName() + (amp ? ": This amp" : ": This model") + " stopped making sound while playing: its output went out of range.";
}
} // namespace

juce::String VantorAudioProcessor::getStatusMessage() const
{
    const auto status = files.status();
    const auto report = silencedReport.load (std::memory_order_relaxed);
    const auto slots = static_cast<int> (report & 0xffffffffu);
    if (slots == 0 || static_cast<std::uint32_t> (report >> 32) != static_cast<std::uint32_t> (status.loadedGeneration))
        return status.message;

    juce::StringArray lines;
    if (status.message.isNotEmpty())
        lines.add (status.message);
    for (const auto slot : { FileSlot::amplifier, FileSlot::pedal })
        if ((slots & silencedBit (slot)) != 0)
            lines.add (silencedSentence (fileOfPath (status.loaded.paths[static_cast<std::size_t> (slot)])));
    return lines.joinIntoString ("\n");
}

bool VantorAudioProcessor::isCabSplitActive() const
{
    return getTotalNumOutputChannels() == 2 && loadedIrMask.load() == 3 && parameterValue (pCabSplit) > 0.5f;
}

void VantorAudioProcessor::setEngineMode (bool vtr)
{
    selectEngineParameter (vtr);
}

void VantorAudioProcessor::clearAllFiles()
{
    files.clearAll (isVtrEngineSelected());
    wakeLoaderForRequest();
}
