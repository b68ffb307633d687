#include "widgets/BitmapKnobSlider.h"

namespace vantor::ui
{

BitmapKnobSlider::BitmapKnobSlider()
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow)
{
}

BitmapKnobSlider::~BitmapKnobSlider() = default;

} // namespace vantor::ui
