#include "content/PresetFiles.h"

#include "FileLimits.h"

namespace vantor::ui
{
juce::File presetSaveTarget (const juce::File& chosen)
{
    return chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (".vantor2") : chosen;
}

bool writePresetFile (const juce::File& file, const juce::MemoryBlock& state, const vantor::TemporaryStreamOpener& openStream)
{
    // An empty block is what the state export leaves when it fails; written, it would empty the
    // preset and report success.
    if (state.isEmpty())
        return false;

    return vantor::replaceFileAtomically (file, state.getData(), state.getSize(), {}, openStream) == vantor::WholeFileWrite::written;
}

bool readPresetFile (const juce::File& file, juce::MemoryBlock& out)
{
    return vantor::readWholeFile (file, vantor::limits::maxPresetFileBytes, out) == vantor::WholeFileRead::ok;
}
} // namespace vantor::ui
