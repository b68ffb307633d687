#pragma once

#include "VantorAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vantor::ui
{
class Content;
}

/** The editor window that the host, or the standalone shell, shows for the processor. It holds one
    child, the main panel, laid out and drawn in a fixed design of 1024 x 675 units; the window only
    scales the panel to its own size and centres it, keeping the panel's aspect ratio.

    Made only by the processor's createEditor (through createEditorFor); never outlives the processor. [message thread] */
class VantorAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VantorAudioProcessorEditor (VantorAudioProcessor&);
    ~VantorAudioProcessorEditor() override;

    /** Fits the main panel into the window: scaled by the smaller of the two ratios, centred. */
    void resized() override;

private:
    std::unique_ptr<vantor::ui::Content> content; // in design units

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessorEditor)
};
