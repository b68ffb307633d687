// libFuzzer target for host state and presets: each input is restored into one processor that
// is never prepared, so no chain is built (the chain target does that with the same inputs),
// and saved again. A refused blob must leave the amplifier that was requested; a saved state
// restored and saved once more must give the same bytes. A crash, a sanitizer report, a leak,
// a timeout or a broken promise is a finding.

#include "FuzzFiles.h"
#include "VantorAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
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
    instance->loadModelFile (FileSlot::amplifier, folder.getChildFile ("amp.nam"));
    instance->loadModelFile (FileSlot::pedal, folder.getChildFile ("pedal.nam"));
    instance->loadImpulseResponse (FileSlot::responseA, folder.getChildFile ("cab.wav"));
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

    juce::MemoryBlock saved, again;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    p.getStateInformation (again);
    if (again != saved)
        std::abort();
    return 0;
}
