#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vantor::ui
{
/** Accent while the VTR engine is selected, and the accent every re-tinted picture starts from. */
inline const juce::Colour vtrAccentColour { 0xff99544c };
/** Accent while the NAM engine is selected. */
inline const juce::Colour namAccentColour { 0xff4c9993 };
/** Text, knob pointers, outlines and focus marks. */
inline const juce::Colour textColour { 0xffe8e0d0 };
/** Headings, help texts, frames and separator lines of the panels. */
inline const juce::Colour mutedTextColour { 0xffa9aaa2 };
/** Background of the panels and resting face of buttons, menus, tooltips and text fields. */
inline const juce::Colour panelColour { 0xff20211f };
} // namespace vantor::ui
