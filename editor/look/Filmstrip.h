#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vantor::ui
{
/** Draws frame `index` of a strip of `frames` equal frames (side by side when horizontal, else one
    above the other), at its natural size, centred in the bounds. The frame is never scaled here:
    the window's transform scales it, and a fractional centre places it between pixels. Draws
    nothing for an invalid strip. [message thread] */
void drawFilmstripFrame (juce::Graphics& g, const juce::Image& strip, int frames, int index, bool horizontal,
                         juce::Rectangle<float> bounds);
} // namespace vantor::ui
