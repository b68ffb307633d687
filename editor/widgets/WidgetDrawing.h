#pragma once

#include "look/Colours.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{

/** Opacity of a bitmap widget's picture: full when enabled, faded when disabled. */
inline float pictureOpacity (const juce::Component& widget) noexcept
{
    return widget.isEnabled() ? 1.0f : 0.35f;
}

/** The keyboard-focus mark of the switches: a thin rounded outline 1 unit inside the bounds.
    The alpha is multiplied by opacity, because setting a colour replaces the opacity that an
    earlier setOpacity gave the graphics context. */
inline void drawSwitchFocusOutline (juce::Graphics& g, juce::Rectangle<int> localBounds, float opacity)
{
    g.setColour (textColour.withAlpha (0.3f * opacity));
    g.drawRoundedRectangle (localBounds.reduced (1).toFloat(), 3.0f, 1.0f);
}

} // namespace vantor::ui
