#include "VantorAudioProcessor.h"
#include "ProcessingChain.h"
#include "TunerState.h"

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

//==============================================================================
void VantorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Chains are not built yet: the processor prepares its parameters and plays silence.
    const juce::ScopedLock prepare (prepareLock);
    prepared = false;
    syncEngineMode();
    clearMeters();
    ++generation;

    prepareParameterRamps (*ramps, sampleRate);
    currentSampleRate = sampleRate;
    currentMaxBlock = maximumExpectedSamplesPerBlock > 0 ? juce::jlimit (1, maxSubBlock, maximumExpectedSamplesPerBlock) : 512;
    currentChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    ++tunerEpoch;
    tunerFrequency = 0.0;
    prepared = true;
    notify();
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

void VantorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();
    buffer.clear();
}

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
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
    // Until chain building lands the loop only follows the engine parameter.
    while (! threadShouldExit())
    {
        syncEngineMode();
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
    return parameters.getRawParameterValue ("engineMode")->load() > 0.5f;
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
    statusMessage.clear();
    reloadPending = true;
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
        if (slot == 0)
            enginePaths[vtrEngine ? 1 : 0] = path;
        statusMessage.clear();
        reloadPending = true;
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
           && parameters.getRawParameterValue ("cabSplit")->load() > 0.5f;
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
    vtrEngine = loadedVtrEngine = isVtrEngineSelected();
    statusMessage.clear();
    reloadPending = true;
    ++generation;
    notify();
}
