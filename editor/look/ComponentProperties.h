#pragma once

#include <juce_core/juce_core.h>

/* Names of the values the main panel stores in a component's properties
   (juce::Component::getProperties) to tell the look and feel and the widgets how to draw it. */
namespace vantor::ui
{
/** Text "black", "blue" or "ir": which strip draws a knob. Absent or anything else means black. */
inline const juce::Identifier vantorKnob { "vantorKnob" };
/** Text: the ID of the parameter a control is bound to. The look and feel does not read it. */
inline const juce::Identifier parameterId { "parameterId" };
/** Number: height of a button's text. */
inline const juce::Identifier vantorFontSize { "vantorFontSize" };
/** Number: height of a knob's value text (12 when absent); copied to the knob's text box. */
inline const juce::Identifier vantorCaptionFontSize { "vantorCaptionFontSize" };
/** Integer holding an ARGB value: a button's own accent, which does not follow the engine. */
inline const juce::Identifier vantorFixedAccent { "vantorFixedAccent" };
} // namespace vantor::ui
