#include "VantorAudioProcessor.h"
#include "ProcessingChain.h"
#include "TunerState.h"
#include "ChannelPath.h"

VantorAudioProcessor::VantorAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Vantor model loader"),
      parameters (*this, nullptr, "VANTOR_A2", makeParameters()),
      ramps (std::make_unique<ParameterRamps>()),
      tuner (std::make_unique<TunerState>())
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
        ramps->raw[(size_t) i] = parameters.getRawParameterValue (parameterIds[(size_t) i]);

    startThread();
}

VantorAudioProcessor::~VantorAudioProcessor()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    cancelPendingUpdate();

    deleteChain (pendingChain.exchange (nullptr));
    deleteChain (activeChain);
    activeChain = nullptr;
    for (auto& slot : retiredChains)
        deleteChain (slot.exchange (nullptr));
}

void VantorAudioProcessor::deleteChain (ProcessingChain* chain)
{
    delete chain;
}

float VantorAudioProcessor::parameterValue (int index) const noexcept
{
    return cleanParameterValue (index, ramps->raw[(size_t) index]->load());
}

//==============================================================================
void VantorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock prepare (prepareLock);
    prepared = false;
    syncEngineMode();
    clearMeters();
    const int g = ++generation;

    prepareParameterRamps (*ramps, sampleRate);
    currentSampleRate = sampleRate;
    currentMaxBlock = maximumExpectedSamplesPerBlock > 0 ? juce::jlimit (1, maxSubBlock, maximumExpectedSamplesPerBlock) : 512;
    currentChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    ++tunerEpoch;
    tunerFrequency = 0.0;

    const float slim = parameterValue (pSlim);
    std::array<juce::String, 4> requested;
    bool requestedVtr = false;
    {
        const juce::ScopedLock lock (pathsLock);
        requested = requestedPaths;
        requestedVtr = vtrEngine;
    }
    auto result = buildWithFallbacks (slim, g, "Could not prepare models: ", false, requested, requestedVtr);

    deleteChain (activeChain);
    activeChain = nullptr;
    deleteChain (pendingChain.exchange (nullptr));

    activeChain = result.chain.release();
    const int latency = activeChain != nullptr ? activeChain->latency : 0;
    modelIsSlimmable = activeChain != nullptr && activeChain->anySlimmable;
    pendingLatency = latency;
    setLatencySamples (latency);
    loadedIrMask = activeChain != nullptr ? activeChain->irMask : 0;
    appliedLatency = latency;

    {
        const juce::ScopedLock lock (pathsLock);
        if (generation.load() == g)
            publishBookkeeping (result);
    }

    builtSlim = slim;
    builtGeneration = g;
    installedGeneration = g;
    prepared = true;
    notify();
}

VantorAudioProcessor::BuildResult VantorAudioProcessor::buildWithFallbacks (float slim, int forGeneration,
                                                                           const juce::String& prefix, bool firstOnly,
                                                                           std::array<juce::String, 4> requested,
                                                                           bool requestedVtr)
{
    BuildResult result;
    result.paths = std::move (requested);
    result.vtr = requestedVtr;
    try
    {
        result.chain = buildChain (currentSampleRate.load(), result.paths, slim, forGeneration, currentChannels.load(),
                                   currentMaxBlock.load(), result.vtr, wrapperType == wrapperType_Standalone,
                                   result.message);
    }
    catch (const std::exception& e)
    {
        result.message = prefix + e.what();
    }

    if (result.chain == nullptr && ! firstOnly)
        continueWithFallbacks (result, slim, forGeneration);
    return result;
}

void VantorAudioProcessor::continueWithFallbacks (BuildResult& result, float slim, int forGeneration)
{
    {
        const juce::ScopedLock lock (pathsLock);
        result.paths = loadedPaths;
        result.vtr = loadedVtrEngine;
    }

    const bool standalone = wrapperType == wrapperType_Standalone;
    juce::String ignored;
    try
    {
        result.chain = buildChain (currentSampleRate.load(), result.paths, slim, forGeneration, currentChannels.load(),
                                   currentMaxBlock.load(), result.vtr, standalone, ignored);
    }
    catch (...)
    {
    }

    if (result.chain != nullptr)
        return;

    result.paths = {};
    try
    {
        result.chain = buildChain (currentSampleRate.load(), result.paths, slim, forGeneration, currentChannels.load(),
                                   currentMaxBlock.load(), result.vtr, standalone, ignored);
    }
    catch (...)
    {
        // Without files only an allocation can fail; the processor then plays silence.
    }
}

void VantorAudioProcessor::publishBookkeeping (const BuildResult& result)
{
    // Remember restored paths that fell back only because their file is missing, so that the
    // next save still names them.
    for (size_t slot = 0; slot < 4; ++slot)
    {
        const auto& restored = restoredPaths[slot];
        if (restored.isNotEmpty() && restored == requestedPaths[slot] && result.paths[slot] != restored
            && ! juce::File (restored).existsAsFile())
            missingPaths[slot] = restored;
    }

    loadedPaths = result.paths;
    requestedPaths = loadedPaths;
    loadedVtrEngine = vtrEngine = result.vtr;
    enginePaths[result.vtr ? 1 : 0] = result.paths[0];
    statusMessage = result.message;

    if (isVtrEngineSelected() != result.vtr)
        parameters.getParameter ("engineMode")->setValueNotifyingHost (result.vtr ? 1.0f : 0.0f);
}

void VantorAudioProcessor::releaseResources()
{
    prepared = false;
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

bool VantorAudioProcessor::isChainStale (const ProcessingChain& chain) const
{
    return chain.generation != generation.load() || chain.slim != parameterValue (pSlim)
           || chain.vtrEngine != isVtrEngineSelected();
}

void VantorAudioProcessor::installChain (ProcessingChain* chain)
{
    activeChain = chain;
    modelIsSlimmable = chain->anySlimmable;
    loadedIrMask = chain->irMask;
    pendingLatency = chain->latency;
    ramps->waitForLatency = appliedLatency.load() != chain->latency;
    installedGeneration = chain->generation;
}

void VantorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    // Offline renders never play a stale chain or a fade: rebuild here, synchronously.
    if (isNonRealtime() && prepared.load() && activeChain != nullptr && isChainStale (*activeChain))
        prepareToPlay (currentSampleRate.load(), currentMaxBlock.load());

    const int numSamples = buffer.getNumSamples();
    const int n = std::min ({ getTotalNumOutputChannels(), 2, buffer.getNumChannels() });

    if (! prepared.load() || activeChain == nullptr || n < 1)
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
    std::array<float, 2> inputPeak {}, outputPeak {};

    for (int offset = 0; offset < numSamples;)
    {
        const int len = std::min (numSamples - offset, activeChain->maxBlock);
        updateParameterRamps (r, len);

        if (pendingChain.load() != nullptr)
            r.fadeOutRequested = true;

        if (r.fadeOutRequested && r.fade <= 0.0f)
        {
            auto free = std::find_if (retiredChains.begin(), retiredChains.end(),
                                      [] (const auto& slot) { return slot.load() == nullptr; });
            // With every retired slot taken the output stays faded out until the loader frees one.
            if (free != retiredChains.end())
            {
                auto* taken = pendingChain.exchange (nullptr);
                if (taken == nullptr)
                {
                    r.fadeOutRequested = false;
                }
                else if (taken->sampleRate != r.sampleRate || taken->generation != generation.load())
                {
                    free->exchange (taken);
                    r.fadeOutRequested = false;
                }
                else
                {
                    free->exchange (activeChain);
                    installChain (taken);
                    r.fadeOutRequested = false;
                }
            }
        }

        if (r.waitForLatency && appliedLatency.load() == activeChain->latency)
            r.waitForLatency = false;

        // Gate detector on the raw input; its gain is applied after the amplifier.
        const double sr = r.sampleRate;
        const auto release = (float) std::exp (-1.0 / (sr * 0.05));
        const auto attack = (float) std::exp (-1.0 / (sr * 0.005));
        const float thresholdDb = r.current[pGateThreshold];
        const float threshold = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
        const int holdSamples = (int) std::floor (sr * 0.01);
        const float* gateSwitch = r.values[pGateEnabled].data();

        for (int k = 0; k < len; ++k)
        {
            float peak = 0.0f;
            for (int c = 0; c < n; ++c)
            {
                float& x = buffer.getWritePointer (c)[offset + k];
                if (! std::isfinite (x))
                    x = 0.0f;
                const float m = std::abs (x);
                inputPeak[(size_t) c] = std::max (inputPeak[(size_t) c], m);
                peak = std::max (peak, m);
            }

            r.gateEnvelope = std::max (r.gateEnvelope * release, peak);
            if (r.gateEnvelope >= threshold)
                r.gateHold = holdSamples;

            float coefficient = release, target = 0.0f;
            if (r.gateHold > 0)
            {
                --r.gateHold;
                coefficient = attack;
                target = 1.0f;
            }
            r.gateLevel = (1.0f - coefficient) * target + coefficient * r.gateLevel;
            r.gateGains[(size_t) k] = 1.0f + (r.gateLevel - 1.0f) * gateSwitch[k];
        }

        if (r.current[pTunerEnabled] > 0.5f)
        {
            int start1, size1, start2, size2;
            tunerFifo.prepareToWrite (len, start1, size1, start2, size2);
            const float* in = buffer.getReadPointer (0, offset);
            std::copy_n (in, size1, tunerBuffer.data() + start1);
            std::copy_n (in + size1, size2, tunerBuffer.data() + start2);
            tunerFifo.finishedWrite (size1 + size2);
        }

        processChain (*activeChain, buffer, offset, len, n, r);

        const auto step = (float) (1.0 / (0.005 * sr));
        const bool fadingOut = r.fadeOutRequested || r.waitForLatency;
        const float* tunerSwitch = r.values[pTunerEnabled].data();
        for (int k = 0; k < len; ++k)
        {
            r.fade = juce::jlimit (0.0f, 1.0f, fadingOut ? r.fade - step : r.fade + step);
            const float gain = (1.0f - tunerSwitch[k]) * r.fade;
            for (int c = 0; c < n; ++c)
            {
                float& y = buffer.getWritePointer (c)[offset + k];
                y *= gain;
                outputPeak[(size_t) c] = std::max (outputPeak[(size_t) c], std::abs (y));
            }
        }

        offset += len;
    }

    inputLevels[0] = std::max (inputLevels[0].load() * 0.8f, inputPeak[0]);
    inputLevels[1] = getTotalNumInputChannels() == 1 ? inputLevels[0].load()
                                                     : std::max (inputLevels[1].load() * 0.8f, inputPeak[1]);
    outputLevels[0] = std::max (outputLevels[0].load() * 0.8f, outputPeak[0]);
    outputLevels[1] = n == 1 ? outputLevels[0].load() : std::max (outputLevels[1].load() * 0.8f, outputPeak[1]);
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

//==============================================================================
void VantorAudioProcessor::run()
{
    int postedLatency = 0;

    while (! threadShouldExit())
    {
        for (auto& slot : retiredChains)
            deleteChain (slot.exchange (nullptr));

        if (const int latency = pendingLatency.load(); latency != postedLatency)
        {
            postedLatency = latency;
            triggerAsyncUpdate();
        }

        updateTuner();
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
        const int h = generation.load();
        if (! prepared.load() || builtGeneration.load() == h)
            continue;

        std::array<juce::String, 4> requested;
        bool requestedVtr = false;
        {
            const juce::ScopedLock lock (pathsLock);
            requested = requestedPaths;
            requestedVtr = vtrEngine;
        }
        auto result = buildWithFallbacks (slim, h, "Could not load files: ", true, requested, requestedVtr);

        const auto stillWanted = [&]
        {
            return generation.load() == h && prepared.load() && isVtrEngineSelected() == requestedVtr
                   && parameterValue (pSlim) == slim;
        };
        if (! stillWanted())
            continue; // a newer request overtook this build: start again at once

        if (result.chain == nullptr)
            continueWithFallbacks (result, slim, h);

        {
            const juce::ScopedLock lock (pathsLock);
            if (! stillWanted())
                continue;
            publishBookkeeping (result);
            builtSlim = slim;
            builtGeneration = h;
            // Only the loader writes pendingChain; a chain replaced there was never played.
            deleteChain (pendingChain.exchange (result.chain.release()));
        }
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
    const bool selected = isVtrEngineSelected();
    const juce::ScopedLock lock (pathsLock);
    if (selected == vtrEngine)
        return;

    // Park the current amplifier under the old engine and bring back the new engine's one.
    enginePaths[vtrEngine ? 1 : 0] = requestedPaths[0];
    requestedPaths[0] = enginePaths[selected ? 1 : 0];
    vtrEngine = selected;
    restoredPaths[0].clear();
    missingPaths[0].clear();
    statusMessage.clear();
    ++generation;
}

void VantorAudioProcessor::setFileSlot (int slot, const juce::String& path)
{
    if (slot < 0 || slot > 3)
        return;

    syncEngineMode();
    {
        const juce::ScopedLock lock (pathsLock);
        requestedPaths[(size_t) slot] = path;
        restoredPaths[(size_t) slot].clear();
        missingPaths[(size_t) slot].clear();
        if (slot == 0)
            enginePaths[vtrEngine ? 1 : 0] = path;
        statusMessage.clear();
        ++generation;
    }
    notify();
}

void VantorAudioProcessor::loadModelFile (int slot, const juce::File& file)
{
    if (slot != 0 && slot != 1)
        return;

    if (slot == 0 && file.getFileExtension().equalsIgnoreCase (".vtr"))
    {
        auto* engine = parameters.getParameter ("engineMode");
        engine->beginChangeGesture();
        engine->setValueNotifyingHost (1.0f);
        engine->endChangeGesture();
        syncEngineMode();
        notify();
    }

    setFileSlot (slot, file.getFullPathName());
}

void VantorAudioProcessor::loadImpulseResponse (int index, const juce::File& file)
{
    if (index != 0 && index != 1)
        return;
    setFileSlot (index + 2, file.getFullPathName());
}

juce::File VantorAudioProcessor::getModelFile (int slot) const
{
    juce::String path;
    {
        const juce::ScopedLock lock (pathsLock);
        if (slot == 0)
        {
            // A host may have switched the engine since the loader's last pass.
            const bool selected = isVtrEngineSelected();
            path = (selected == vtrEngine) ? requestedPaths[0] : enginePaths[selected ? 1 : 0];
        }
        else if (slot == 1)
        {
            path = requestedPaths[1];
        }
    }
    return path.isEmpty() ? juce::File() : juce::File (path);
}

juce::File VantorAudioProcessor::getImpulseResponseFile (int index) const
{
    juce::String path;
    if (index == 0 || index == 1)
    {
        const juce::ScopedLock lock (pathsLock);
        path = requestedPaths[(size_t) index + 2];
    }
    return path.isEmpty() ? juce::File() : juce::File (path);
}

juce::String VantorAudioProcessor::getModelDisplayName (int slot) const
{
    const auto file = getModelFile (slot);
    return file == juce::File() ? juce::String() : file.getFileNameWithoutExtension();
}

juce::String VantorAudioProcessor::getImpulseResponseDisplayName (int index) const
{
    const auto file = getImpulseResponseFile (index);
    return file == juce::File() ? juce::String() : file.getFileNameWithoutExtension();
}

juce::String VantorAudioProcessor::getStatusMessage() const
{
    const juce::ScopedLock lock (pathsLock);
    return statusMessage;
}

bool VantorAudioProcessor::isCabSplitActive() const
{
    return getTotalNumOutputChannels() == 2 && loadedIrMask.load() == 3
           && parameterValue (pCabSplit) > 0.5f;
}

void VantorAudioProcessor::setEngineMode (bool vtr)
{
    auto* engine = parameters.getParameter ("engineMode");
    engine->beginChangeGesture();
    engine->setValueNotifyingHost (vtr ? 1.0f : 0.0f);
    engine->endChangeGesture();
    syncEngineMode();
    notify();
}

void VantorAudioProcessor::clearAllFiles()
{
    const juce::ScopedLock lock (pathsLock);
    for (auto& p : requestedPaths)
        p.clear();
    for (auto& p : loadedPaths)
        p.clear();
    for (auto& p : enginePaths)
        p.clear();
    for (auto& p : restoredPaths)
        p.clear();
    for (auto& p : missingPaths)
        p.clear();
    vtrEngine = loadedVtrEngine = isVtrEngineSelected();
    statusMessage.clear();
    ++generation;
    notify();
}
