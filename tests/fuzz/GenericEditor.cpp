// The fuzz build compiles the processor without the editor library: its processor shows JUCE's
// generic editor.
#include "VantorAudioProcessor.h"

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
