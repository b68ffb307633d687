#pragma once

#include "ParameterRamps.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

struct ProcessingChain;
struct TunerState;

/** The plug-in's audio side: parameters, saved state, file-slot and engine bookkeeping, the loader
    thread that builds processing chains and the lock-free hand-over of chains to the audio thread.

    File slots: 0 amplifier model, 1 pedal model, 2 impulse response A, 3 impulse response B.
    Lock order: prepareLock before pathsLock, never the reverse. */
class VantorAudioProcessor : public juce::AudioProcessor,
                             private juce::Thread,
                             private juce::AsyncUpdater
{
public:
    VantorAudioProcessor();
    ~VantorAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout makeParameters();

    //==============================================================================
    const juce::String getName() const override { return "Vantor2"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 10.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override; // defined by the editor library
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
    // Editor-facing operations. [message thread]

    /** Requests a model for slot 0 (amplifier) or 1 (pedal); a ".vtr" amplifier switches to the VTR engine first. */
    void loadModelFile (int slot, const juce::File& file);
    /** Requests impulse response A (index 0) or B (index 1). */
    void loadImpulseResponse (int index, const juce::File& file);
    juce::File getModelFile (int slot) const;
    juce::File getImpulseResponseFile (int index) const;
    juce::String getModelDisplayName (int slot) const;
    juce::String getImpulseResponseDisplayName (int index) const;
    juce::String getStatusMessage() const;
    bool isCabSplitActive() const;
    void setEngineMode (bool vtr);
    /** Forgets every file of both engines; parameters stay. */
    void clearAllFiles();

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
    std::atomic<int> loadedIrMask { 0 };
    std::atomic<bool> modelIsSlimmable { false };

private:
    static constexpr int numRetiredSlots = 16;
    static constexpr int tunerFifoSize = 32768;

    void run() override;
    void handleAsyncUpdate() override;

    struct BuildResult
    {
        std::unique_ptr<ProcessingChain> chain;
        std::array<juce::String, 4> paths;
        bool vtr = false;
        juce::String message; // the first attempt's; empty when it succeeded
    };

    BuildResult buildWithFallbacks (float slim, int forGeneration, const juce::String& prefix, bool firstOnly,
                                    std::array<juce::String, 4> requested, bool requestedVtr);
    void continueWithFallbacks (BuildResult& result, float slim, int forGeneration);
    void publishBookkeeping (const BuildResult& result);
    void installChain (ProcessingChain* chain);
    bool isChainStale (const ProcessingChain& chain) const;
    void updateTuner();
    void discardTunerInput();

    void setFileSlot (int slot, const juce::String& path);
    void syncEngineMode();
    bool isVtrEngineSelected() const;

    /** A parameter's value as everything off the audio thread reads it: never NaN, never out
        of range. [any thread] */
    float parameterValue (int index) const noexcept;
    void clearMeters();
    static void deleteChain (ProcessingChain* chain);

    std::unique_ptr<ParameterRamps> ramps;
    std::unique_ptr<TunerState> tuner;

    juce::CriticalSection pathsLock;
    juce::CriticalSection prepareLock;

    std::array<juce::String, 4> requestedPaths;   // guarded by pathsLock
    std::array<juce::String, 4> loadedPaths;      // guarded by pathsLock
    std::array<juce::String, 2> enginePaths;      // guarded by pathsLock; 0 NAM, 1 VTR
    bool vtrEngine = false;                       // guarded by pathsLock
    bool loadedVtrEngine = false;                 // guarded by pathsLock
    juce::String statusMessage;                   // guarded by pathsLock
    // Paths restored from a saved state whose files were missing when the build fell back:
    // kept so that the next save does not lose them (a drive may just not be mounted).
    std::array<juce::String, 4> restoredPaths;    // guarded by pathsLock; as restored
    std::array<juce::String, 4> missingPaths;     // guarded by pathsLock; written back on save

    std::atomic<int> generation { 1 };
    std::atomic<int> installedGeneration { 1 }; // generation of the chain installed last
    std::atomic<int> builtGeneration { 0 };
    std::atomic<float> builtSlim { 1.0f };
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentChannels { 2 };
    std::atomic<int> currentMaxBlock { 512 };
    std::atomic<bool> prepared { false };
    std::atomic<int> tunerEpoch { 0 };
    std::atomic<int> pendingLatency { 0 };
    std::atomic<int> appliedLatency { 0 };
    std::atomic<ProcessingChain*> pendingChain { nullptr };
    std::array<std::atomic<ProcessingChain*>, numRetiredSlots> retiredChains {};
    ProcessingChain* activeChain = nullptr; // audio thread; prepareToPlay

    juce::AbstractFifo tunerFifo { tunerFifoSize };
    std::array<float, tunerFifoSize> tunerBuffer {};

    friend struct VantorAudioProcessorProbe; // tests read the bookkeeping through it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessor)
};
