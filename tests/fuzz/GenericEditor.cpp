// The fuzz build compiles the processor without the editor library: its processor shows JUCE's
// generic editor.
#include "EditorFactory.h"
#include "VantorAudioProcessor.h"

juce::AudioProcessorEditor* createEditorFor (VantorAudioProcessor& processor)
{
    return new juce::GenericAudioProcessorEditor (processor);
}
