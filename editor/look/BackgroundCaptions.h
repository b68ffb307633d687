#pragma once

#include <juce_graphics/juce_graphics.h>

/* The main background carries the captions of the knob row. They are painted into the picture
   once per engine: each caption's old text is blended away, then the caption is drawn. */
namespace vantor::ui
{
/** Paints over a text box of a picture with a vertical blend between the row two above the box
    and the row just below it. The box is clipped to the picture in place; nothing happens for an
    invalid picture or an empty box. [message thread] */
void eraseCaptionBox (juce::Image& image, juce::Rectangle<int>& box);

/** A copy of the background with the nine knob-row captions of the VTR or the NAM engine erased
    and drawn again in the given font; an invalid image for an invalid background. [message thread] */
juce::Image paintBackgroundCaptions (const juce::Image& background, const juce::Font& font, bool vtrEngine);
} // namespace vantor::ui
