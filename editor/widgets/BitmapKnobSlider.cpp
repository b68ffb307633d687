#include "widgets/BitmapKnobSlider.h"

namespace vantor::ui
{

BitmapKnobSlider::BitmapKnobSlider()
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow)
{
}

BitmapKnobSlider::~BitmapKnobSlider() = default;

void BitmapKnobSlider::placeParts (juce::Rectangle<int> knob, juce::Rectangle<int> textBox)
{
    const auto area = knob.isEmpty() ? textBox : (textBox.isEmpty() ? knob : knob.getUnion (textBox));
    knobBounds = knob - area.getPosition();
    textBoxBounds = textBox - area.getPosition();
    setBounds (area);
    resized(); // the parts may have moved inside bounds that stayed the same
}

void BitmapKnobSlider::paint (juce::Graphics& g)
{
    // What juce::Slider paints for a rotary style, with the picture's own rectangle: the drag
    // style never asks where the picture is, so the slider's layout is not told.
    const auto rotary = getRotaryParameters();
    getLookAndFeel().drawRotarySlider (g, knobBounds.getX(), knobBounds.getY(), knobBounds.getWidth(), knobBounds.getHeight(),
                                       (float) valueToProportionOfLength (getValue()), rotary.startAngleRadians,
                                       rotary.endAngleRadians, *this);
}

void BitmapKnobSlider::resized()
{
    juce::Slider::resized();
    // The slider's one label is its value text box.
    for (auto* child : getChildren())
        if (auto* textBox = dynamic_cast<juce::Label*> (child))
            textBox->setBounds (textBoxBounds);
}

} // namespace vantor::ui
