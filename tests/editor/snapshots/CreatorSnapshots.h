#pragma once

#include <juce_core/juce_core.h>

/** Pictures of the VTR creator panel for review: idle, busy, showing an error and after a save,
    under each engine's accent. Prints each file written; false when one could not be written. */
bool writeCreatorSnapshots (const juce::File& folder);
