#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{

/** A rotary knob drawn from one of the look and feel's filmstrips (chosen by the component
    property vantorKnob), with its value text box. The knob lays out its own two parts: the owner
    says where the picture and the text box go, and the slider covers both. [message thread] */
class BitmapKnobSlider : public juce::Slider
{
public:
    BitmapKnobSlider();
    ~BitmapKnobSlider() override;

    /** Places the knob picture and the value text box, both in the parent's coordinates: the
        slider's bounds become the smallest rectangle holding both (an empty one is left out). */
    void placeParts (juce::Rectangle<int> knob, juce::Rectangle<int> textBox);

    /** Where the picture and the text box go, in the slider's own coordinates; empty until placed. */
    juce::Rectangle<int> getKnobBounds() const noexcept { return knobBounds; }
    juce::Rectangle<int> getTextBoxBounds() const noexcept { return textBoxBounds; }

    /** Draws the look and feel's knob in the picture's place. */
    void paint (juce::Graphics&) override;
    /** Puts the text box in its place; JUCE's own layout would centre it under the whole slider. */
    void resized() override;

private:
    juce::Rectangle<int> knobBounds;
    juce::Rectangle<int> textBoxBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitmapKnobSlider)
};

} // namespace vantor::ui
