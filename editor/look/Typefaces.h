#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vantor::ui
{
/** The compiled-in font of that resource name; null when the resource table has no such name or
    the system cannot read the bytes. [message thread] */
juce::Typeface::Ptr loadTypeface (const char* name);

/** A font of the typeface at the given height; without a typeface, the default typeface at that
    height in the fallback style (a juce::Font style flag). */
juce::Font fontOrFallback (const juce::Typeface::Ptr& typeface, float height, int fallbackStyle);
} // namespace vantor::ui
