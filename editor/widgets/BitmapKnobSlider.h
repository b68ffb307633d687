#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{

/** A rotary knob drawn from one of the look and feel's filmstrips (chosen by the component
    property vantorKnob), with its text box below. The owner places the knob picture and the
    text box inside the slider's bounds by setting the two rectangles; the look and feel's slider
    layout returns them unchanged. [message thread] */
class BitmapKnobSlider : public juce::Slider
{
public:
    BitmapKnobSlider();
    ~BitmapKnobSlider() override;

    /** Where the knob picture goes, in the slider's own coordinates (empty until placed). */
    juce::Rectangle<int> sliderBounds;
    /** Where the value text box goes, in the slider's own coordinates (empty until placed). */
    juce::Rectangle<int> textBoxBounds;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitmapKnobSlider)
};

} // namespace vantor::ui
