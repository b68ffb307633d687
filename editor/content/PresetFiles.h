#pragma once

// Preset files on disk: the processor's state blob, nothing else, in a ".vantor2" file.

#include "WholeFile.h"

#include <juce_core/juce_core.h>

namespace vantor::ui
{
/** The file a save writes: the chosen one, with ".vantor2" added when its name has no extension
    (any other extension is kept). [any thread] */
juce::File presetSaveTarget (const juce::File& chosen);

/** Writes the state bytes as the file's whole content (replaceFileAtomically). False when the
    state is empty (a failed state export must not pass for a preset) or the write failed; the
    file then keeps its former content byte for byte. openStream is the writer's test seam.
    [message thread; any thread] */
bool writePresetFile (const juce::File& file, const juce::MemoryBlock& state, const vantor::TemporaryStreamOpener& openStream = {});

/** Reads a preset's bytes: true when the file is a regular file of 1 to 16,777,216 bytes and all
    of it was read. Anything else is refused without being opened (a FIFO, a device, an empty or
    oversized file) or when reading falls short; out is then empty. [any thread] */
bool readPresetFile (const juce::File& file, juce::MemoryBlock& out);
} // namespace vantor::ui
