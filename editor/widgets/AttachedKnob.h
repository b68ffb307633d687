#pragma once

#include "widgets/BitmapKnobSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vantor::ui
{

/** A knob and the attachment that binds it to its parameter. The attachment is declared last, so
    it is destroyed first: it removes itself from the slider while the slider still exists.
    [message thread] */
struct AttachedKnob
{
    BitmapKnobSlider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

} // namespace vantor::ui
