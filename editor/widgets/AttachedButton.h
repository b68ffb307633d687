#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vantor::ui
{

/** A switch (an ImageSwitch or a toggling text button) and the attachment that binds it to its
    parameter. The attachment is declared last, so it is destroyed first, while the button it
    listens to still exists. [message thread] */
struct AttachedButton
{
    std::unique_ptr<juce::Button> button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};

} // namespace vantor::ui
