// The factory that every client shell calls to create the processor.

#include "VantorAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VantorAudioProcessor();
}
