// libFuzzer target for restored state as it reaches the loaders: the state target's inputs, each
// restored into a processor that is prepared (48 kHz, blocks of 256, stereo) and played a small
// amplifier, pedal and response from the scratch folder before the first input (one processor
// for the whole run: making one costs far more than an input, and a restore replaces all state
// anyway); then a block is rendered offline (which builds the restored chain inline, through
// the real loaders), the state is saved again and one more block is rendered. A refused blob
// must leave the amplifier that played; every output sample must be finite. A crash, a
// sanitizer report, a leak, a timeout or a broken promise is a finding. Building chains makes
// this target far slower than the state target, which reads the same blobs without them.

#include "FuzzFiles.h"
#include "VantorAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
constexpr int blockSize = 256;

void render (VantorAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.3f * std::sin ((float) i * 0.05f));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                std::abort();
}

// Made in LLVMFuzzerInitialize and destroyed by an exit handler registered after JUCE's own
// statics exist, so they go before those statics do.
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
VantorAudioProcessor* instance = nullptr;

void shutDown()
{
    delete instance;
    delete juceRuntime;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Parameter listeners and asynchronous updates need a message manager.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    fuzzfiles::writeStateScratchFiles();

    const auto folder = fuzzfiles::stateScratchFolder();
    instance = new VantorAudioProcessor();
    auto& p = *instance;
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, blockSize);
    p.loadModelFile (FileSlot::amplifier, folder.getChildFile ("amp.nam"));
    p.loadModelFile (FileSlot::pedal, folder.getChildFile ("pedal.nam"));
    p.loadImpulseResponse (FileSlot::responseA, folder.getChildFile ("cab.wav"));
    render (p);
    std::atexit (shutDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = *instance;
    const auto ampBefore = p.getModelFile (FileSlot::amplifier);

    p.setStateInformation (data, (int) size);
    if (p.getStatusMessage() == "This preset is not a Vantor2 preset." && p.getModelFile (FileSlot::amplifier) != ampBefore)
        std::abort();

    render (p);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    render (p);
    return 0;
}
