/*
 * Loads compiled-in fonts from the resource table and builds fonts of them, falling back to JUCE's
 * default typeface when a font did not load.
 */
#include "look/Typefaces.h"

#include <BinaryData.h>

namespace vantor::ui
{
juce::Typeface::Ptr loadTypeface (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    // A size of zero or less counts as missing, since the typeface is built from that many bytes.
    if (data == nullptr || size <= 0)
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

juce::Font fontOrFallback (const juce::Typeface::Ptr& typeface, float height, int fallbackStyle)
{
    if (typeface != nullptr)
        return juce::Font (juce::FontOptions (typeface).withHeight (height));

    return juce::Font (juce::FontOptions (height, fallbackStyle));
}
} // namespace vantor::ui
