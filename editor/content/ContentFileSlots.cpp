#include "content/Content.h"

// The file slots' buttons, dialog, menu and stepping come here; until then the slots show nothing
// and do nothing.

void VantorAudioProcessorEditor::Content::setupFileControls (int, juce::Rectangle<int>, juce::Rectangle<int>,
                                                             juce::Rectangle<int>, juce::Rectangle<int>,
                                                             const char*, const char*, const char*, const char*,
                                                             const char*, const char*)
{
}

void VantorAudioProcessorEditor::Content::chooseFile (int) {}

void VantorAudioProcessorEditor::Content::showFileMenu (int) {}

void VantorAudioProcessorEditor::Content::fileMenuChosen (int, int, const juce::Array<juce::File>&) {}

void VantorAudioProcessorEditor::Content::stepFile (int, int) {}

void VantorAudioProcessorEditor::Content::loadFile (int, const juce::File&) {}
