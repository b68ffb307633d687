#pragma once

#include "ChainHandOver.h"
#include "FileSlots.h"
#include "NoiseGate.h"
#include "ParameterRamps.h"
#include "ParameterTable.h"
#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

struct ProcessingChain;
class Tuner;

/** The plug-in's audio side: the host parameters, saved state, the file slots and engine
    bookkeeping, the loader thread that builds processing chains, and the block processing
    that plays the chain the hand-over makes active.

    Collaborators: parameterTable (what the parameters are), FileSlots (which files),
    StateBlob (the saved bytes), ChainHandOver (which chain plays), ParameterRamps (the audio
    thread's per-sample values), NoiseGate (detects on the input; processChain applies its
    gains), Tuner (pitch), processChain (the signal path).
    Lock order: prepareLock before the file slots' lock, never the reverse. */
class VantorAudioProcessor : public juce::AudioProcessor,
                             private juce::Thread,
                             private juce::AsyncUpdater
{
public:
    VantorAudioProcessor();
    ~VantorAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Vantor2"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 10.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Editor-facing operations, forwarded to the file slots. [message thread]
    // The model operations take the amplifier and pedal slots, the response operations the
    // slots of responses A and B; given the other kind of slot they change nothing and
    // report no file.

    /** Requests a model for the amplifier or the pedal; a ".vtr" amplifier switches to the VTR engine first.
        A path longer than any file can have changes nothing but the status text (both loads). */
    void loadModelFile (FileSlot slot, const juce::File& file);
    /** Requests impulse response A or B. */
    void loadImpulseResponse (FileSlot slot, const juce::File& file);
    juce::File getModelFile (FileSlot slot) const;
    juce::File getImpulseResponseFile (FileSlot slot) const;
    juce::String getModelDisplayName (FileSlot slot) const;
    juce::String getImpulseResponseDisplayName (FileSlot slot) const;
    /** The status text of the last request or build; then, on a line of its own, one sentence
        for each model of the chain that plays whose output went out of range while playing
        and is played as silence, named by its file. */
    juce::String getStatusMessage() const;
    bool isCabSplitActive() const;
    void setEngineMode (bool vtr);
    /** Forgets every file of both engines; parameters stay. */
    void clearAllFiles();

    /** A parameter's value as the processor plays it (never NaN, never out of range), by its
        index in parameterTable. What the editor shows and enables is read through this, so the
        panel never disagrees with the sound over a value a host left unclean. [any thread] */
    float parameterValue (int index) const noexcept;

    //==============================================================================
    // Read by the editor without locks.
    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>, 2> inputLevels {};
    std::array<std::atomic<float>, 2> outputLevels {};
    std::atomic<double> tunerFrequency { 0.0 };
    /** True while a requested change waits for its chain: the generation installed last differs
        from the current one. Derived rather than stored, so that the audio thread can never
        clear a flag that a newer request has just set. */
    struct PendingFlag
    {
        const std::atomic<int>& requested;
        const std::atomic<int>& installed;
        bool load() const noexcept { return requested.load() != installed.load(); }
        operator bool() const noexcept { return load(); }
    };
    const PendingFlag reloadPending { generation, installedGeneration };
    /** reloadPending while the host has the processor prepared (from the start of prepareToPlay
        until releaseResources), the only time its chains are built: a request made before the
        host prepares, or while no audio device runs, waits for the host rather than for a
        load. What the editor shows as loading. [any thread] */
    bool isLoadingChain() const noexcept { return buildingChains.load() && reloadPending.load(); }
    std::atomic<int> loadedIrMask { 0 };
    std::atomic<bool> modelIsSlimmable { false };

private:
    void run() override;
    void handleAsyncUpdate() override;

    /** A build attempt's outcome: the chain, or the user's message; with what it was built from. */
    struct BuildResult
    {
        std::unique_ptr<ProcessingChain> chain;
        FileSlots::Selection used;
        int generation = 0;   // what it was built for
        juce::String message; // the first attempt's; empty when it succeeded
    };

    BuildResult attemptBuild (const FileSlots::Selection& selection, float slim, int forGeneration, const juce::String& prefix);
    void buildFallbacks (BuildResult& result, float slim, int forGeneration);
    bool acceptBuild (const BuildResult& result, const std::function<bool()>& stillWanted);
    void publishInstalled (const ProcessingChain& chain);

    // The steps of processBlock. [audio thread]
    void rebuildStaleChainWhenOffline();
    bool isChainStale (const ProcessingChain& chain) const;
    void feedTuner (const juce::AudioBuffer<float>& buffer, int offset, int n) noexcept;
    void reportSilencedModels (const ProcessingChain& chain) noexcept;
    void fadeAndMuteForTuner (juce::AudioBuffer<float>& buffer, int offset, int n, int numChannels, std::array<float, 2>& outputPeaks) noexcept;
    void updateMeters (const std::array<float, 2>& inputPeaks, const std::array<float, 2>& outputPeaks, int numChannels) noexcept;

    void setFileSlot (FileSlot slot, const juce::String& path);
    /** True, with a status text, for a path longer than any file this platform can open. */
    bool refusesPath (const juce::File& file);
    /** After a request has moved the generation: stops the loader's build for an older one
        and wakes the loader. [any thread] */
    void wakeLoaderForRequest();
    void syncEngineMode();
    bool isVtrEngineSelected() const;
    void selectEngineParameter (bool vtr);
    void clearMeters();

    std::array<std::atomic<float>*, numParameters> rawValues {}; // set in the constructor, constant afterwards
    std::unique_ptr<ParameterRamps> ramps;
    NoiseGate gate; // [audio thread; prepareToPlay]
    std::unique_ptr<Tuner> tuner;
    ChainHandOver handOver;

    juce::CriticalSection prepareLock;

    std::atomic<int> generation { 1 };
    std::atomic<int> installedGeneration { 1 }; // generation of the chain installed last
    FileSlots files { generation };
    StateBlob stateBlob { parameters };
    std::atomic<int> builtGeneration { 0 };
    std::atomic<float> builtSlim { 1.0f };
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentChannels { 2 };
    std::atomic<int> currentMaxBlock { 512 };
    std::atomic<bool> prepared { false };
    std::atomic<bool> buildingChains { false }; // from the start of prepareToPlay until releaseResources
    // Set by the destructor before it stops the loader thread: closing the plug-in never waits
    // for a slow document to finish loading.
    std::atomic<bool> stopLoading { false };
    // The loader's cancellation flag: model building and prewarming on that thread check it and
    // give up (nam::CancellationScope). Set on closing, and by every request that leaves the
    // build under way behind (buildingFor is not the generation any more), so that a newer
    // choice never waits for an older one to finish loading. Cleared by the loader before each
    // build.
    std::atomic<bool> abandonBuild { false };
    std::atomic<int> buildingFor { 0 }; // generation of the loader's build under way, or of its last
    // The models of the playing chain that went silent because their output was not finite:
    // the chain's generation in the upper 32 bits, its silencedModels in the lower ones; 0
    // when none has. Written by the audio thread when the chain's bits change (once per model,
    // never per block), read by getStatusMessage, which names the files of the build that
    // generation accepted; a report of a chain older than that names nothing, since the
    // chain about to replace it plays the files the slots show.
    std::atomic<std::uint64_t> silencedReport { 0 };
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the audio thread stores it");
    std::atomic<int> tunerEpoch { 0 };
    std::atomic<int> pendingLatency { 0 };
    std::atomic<int> appliedLatency { 0 };

    friend struct VantorAudioProcessorProbe; // tests reach the collaborators through it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessor)
};
