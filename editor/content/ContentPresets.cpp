#include "content/Content.h"

// Presets and reset come here; until then the preset buttons and the reset icon do nothing.

void VantorAudioProcessorEditor::Content::choosePreset (bool) {}

void VantorAudioProcessorEditor::Content::presetChosen (bool, const juce::File&) {}

void VantorAudioProcessorEditor::Content::confirmReset() {}

void VantorAudioProcessorEditor::Content::resetConfirmed (int) {}
