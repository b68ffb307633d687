#pragma once

#include <juce_graphics/juce_graphics.h>

/* Every picture of the editor is loaded here. The pictures on the re-tint list have their
   accent-coloured pixels (teal: hues of 150 to 225 degrees) re-hued to the accent in force, and
   two of them their reddish pixels too while the accent is not the VTR one. A re-tinted picture
   is computed once per picture and accent and then kept in JUCE's image cache. */
namespace vantor::ui
{
/** True when the picture of that resource name follows the accent. Exact, case-sensitive names;
    null gives false. [any thread] */
bool isAccentTinted (const char* name);

/** How the pixels of one listed picture follow one accent: a pure rule, for any pixel. */
struct AccentTint
{
    /** The rule for a listed picture and an accent. */
    static AccentTint forPicture (const char* name, juce::Colour accent);

    /** The pixel at x, y after the re-tint; both colours unpremultiplied. */
    juce::Colour apply (juce::Colour pixel, int x, int y) const noexcept;

    float accentHue = 0.0f;
    /** Pixels less saturated than this keep their colour. */
    float minSaturation = 0.06f;
    /** Where reddish pixels follow the accent too; empty where they never do. */
    juce::Rectangle<int> redArea;
};

/** A re-tinted copy of the picture; the source, whose pixels other users share, is unchanged. */
juce::Image retintImage (const juce::Image& source, const AccentTint& tint);

/** The key under which the picture re-tinted for that accent is cached. */
juce::int64 accentCacheKey (const char* name, juce::Colour accent);

/** The picture of that resource name: shared as decoded when it is not on the re-tint list,
    else re-tinted for the accent (from the cache when it was made before). An invalid image when
    the resource table has no such name or the bytes do not decode. [message thread] */
juce::Image loadAccentImage (const char* name, juce::Colour accent);
} // namespace vantor::ui
