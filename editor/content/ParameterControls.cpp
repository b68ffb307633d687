/*
 * Builds one panel's knobs and switches, binds each to its host parameter through an
 * AudioProcessorValueTreeState attachment, and keeps them for later refreshes. addKnob places the
 * knob and its value text box and tags the slider's properties with its style, parameter id and
 * caption size. It then attaches the slider and afterwards installs parameterTable's text
 * conversion and the Alt-click reset. update enables knobs from PanelSettings on each refresh, and
 * setAccent recolours the image switches.
 */
#include "content/ParameterControls.h"

#include "content/PanelDisplays.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"
#include "widgets/ImageSwitch.h"

#include "ParameterTable.h"

namespace vantor::ui
{
namespace
{
// Where a knob's value text goes, from the knob's own rectangle: above small knobs, below the others.
juce::Rectangle<int> knobTextBox (const KnobPlace& place)
{
    // For example, a small "ir" knob at (100, 200) gets its text box at (105, 190, 60, 19), and
    // another small knob gets (108, 187, 49, 18); a panel knob whose bottom is 260 gets (89, 267,
    // 87, 18).
    const auto knob = place.bounds;
    if (place.small)
        return juce::String (place.style) == "ir" ? juce::Rectangle<int> (knob.getX() + 5, knob.getY() - 10, 60, 19)
                                                  : juce::Rectangle<int> (knob.getX() + 8, knob.getY() - 13, 49, 18);
    if (place.inPanel)
        return { knob.getX() - 11, knob.getBottom() + 7, 87, 18 };

    return { knob.getX() - place.textShift, knob.getBottom() - 1, knob.getWidth(), 18 };
}

// A warm white at alpha 150 of 255, about 59% opaque.
const juce::Colour knobLabelColour { (juce::uint8) 255, (juce::uint8) 245, (juce::uint8) 236, (juce::uint8) 150 };
const juce::Colour blueKnobLabelColour { 0xff141414 };
} // namespace

ParameterControls::ParameterControls (juce::AudioProcessorValueTreeState& parametersToBind)
    : parameters (parametersToBind)
{
}

ParameterControls::~ParameterControls() = default;

BitmapKnobSlider& ParameterControls::addKnob (juce::Component& parent, int parameter, const juce::String& name,
                                              const KnobPlace& place)
{
    // parameter is used as an index without a check, so it must be a valid index into
    // parameterTable.
    const juce::String paramId = parameterTable[(size_t) parameter].id;
    auto record = std::make_unique<AttachedKnob>();
    auto& slider = record->slider;
    parent.addAndMakeVisible (slider);

    const auto textBox = knobTextBox (place);
    slider.placeParts (place.bounds, textBox);

    slider.setName (name);
    slider.setTooltip (name + ". Drag to adjust; double-click to reset. Click the value to type.");

    auto& properties = slider.getProperties();
    properties.set (vantorKnob, juce::String (place.style));
    properties.set (parameterId, paramId);
    properties.set (vantorCaptionFontSize, place.captionSize);

    // The box size is the one knobTextBox chose, so the slider's own text box matches the
    // rectangle given to placeParts.
    slider.setTextBoxStyle (place.small ? juce::Slider::TextBoxAbove : juce::Slider::TextBoxBelow, false,
                            textBox.getWidth(), textBox.getHeight());
    slider.setColour (juce::Slider::textBoxTextColourId,
                      place.inPanel ? textColour : (juce::String (place.style) == "blue" ? blueKnobLabelColour : knobLabelColour));
    // The sweep runs from 1.2π to 2.8π radians, which is 288 degrees, and stops at both ends.
    slider.setRotaryParameters (3.7699115f, 8.796459f, true);

    record->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, paramId, slider);

    // The attachment has just installed its own double-click value and text functions: ours go
    // after it. A single click with Alt resets too; many Linux window managers keep Alt+click for
    // moving windows, so there only the double-click may reach the knob.
    if (auto* p = parameters.getParameter (paramId))
        slider.setDoubleClickReturnValue (true, p->convertFrom0to1 (p->getDefaultValue()), juce::ModifierKeys::altModifier);

    // display is captured by reference, so the parameterTable entry must live as long as the
    // slider.
    const auto& display = parameterTable[(size_t) parameter].display;
    slider.setTextValueSuffix (display.unit);
    slider.textFromValueFunction = [&display] (double value) { return display.toText (value); };
    slider.valueFromTextFunction = [&display] (const juce::String& text) { return display.fromText (text); };

    // The attachment set the value before these functions were replaced, so the text is formatted
    // again now.
    slider.updateText();
    // The index is kept so that update can ask knobEnabled about this knob.
    knobs.push_back ({ parameter, std::move (record) });
    return slider;
}

juce::Button& ParameterControls::addSwitch (juce::Component& parent, int parameter, const juce::String& name,
                                            const char* imageName, juce::Rectangle<int> bounds, bool inverted)
{
    auto record = std::make_unique<AttachedButton>();
    auto imageSwitch = std::make_unique<ImageSwitch> (name, imageName, inverted);
    imageSwitch->setBoundsAroundImage (bounds);
    parent.addAndMakeVisible (*imageSwitch);
    record->button = std::move (imageSwitch);
    // The attachment refers to the switch through the record, and moving the unique_ptr leaves the
    // switch's address unchanged.
    record->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        parameters, parameterTable[(size_t) parameter].id, *record->button);
    switches.push_back (std::move (record));
    return *switches.back()->button;
}

juce::Button& ParameterControls::addTextToggle (juce::Component& parent, int parameter, const juce::String& text,
                                                juce::Rectangle<int> bounds)
{
    auto record = std::make_unique<AttachedButton>();
    record->button = std::make_unique<juce::TextButton> (text);
    auto& button = *record->button;
    // A click flips the button's state, and the ButtonAttachment passes the new state to the
    // parameter.
    button.setClickingTogglesState (true);
    button.setTooltip (text);
    parent.addAndMakeVisible (button);
    button.setBounds (bounds);
    record->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        parameters, parameterTable[(size_t) parameter].id, button);
    switches.push_back (std::move (record));
    return button;
}

void ParameterControls::update (const PanelSettings& settings)
{
    for (auto& [parameter, knob] : knobs)
    {
        // Only the IR blend knob's tooltip changes here; every other knob keeps the tooltip that
        // addKnob gave it.
        knob->slider.setEnabled (knobEnabled (parameter, settings));
        if (parameter == pIrBlend)
            knob->slider.setTooltip (irBlendState (settings).tooltip);
    }
}

void ParameterControls::setAccent (juce::Colour accent)
{
    // The text toggles from addTextToggle fail the cast and keep their look.
    for (auto& record : switches)
        if (auto* imageSwitch = dynamic_cast<ImageSwitch*> (record->button.get()))
            imageSwitch->setAccent (accent);
}
} // namespace vantor::ui
