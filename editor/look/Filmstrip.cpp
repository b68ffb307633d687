/*
 * Draws one frame of a knob strip. It cuts the frame out by offset and draws it unscaled at a
 * translated origin, so the strip's pixels are never resampled here.
 */
#include "look/Filmstrip.h"

namespace vantor::ui
{
void drawFilmstripFrame (juce::Graphics& g, const juce::Image& strip, int frames, int index, bool horizontal,
                         juce::Rectangle<float> bounds)
{
    if (! strip.isValid() || frames < 1)
        return;

    // Integer division: when a strip's length is not a multiple of frames, the leftover pixels at
    // its end are never shown.
    const int frameWidth = horizontal ? strip.getWidth() / frames : strip.getWidth();
    const int frameHeight = horizontal ? strip.getHeight() : strip.getHeight() / frames;

    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The offset centres the frame in the bounds. For example, bounds 100 wide at x 0 with a frame
    // 80 wide put the frame at x 10.
    g.addTransform (juce::AffineTransform::translation (bounds.getX() + (bounds.getWidth() - (float) frameWidth) * 0.5f,
                                                        bounds.getY() + (bounds.getHeight() - (float) frameHeight) * 0.5f));
    g.drawImage (strip, 0, 0, frameWidth, frameHeight,
                 horizontal ? index * frameWidth : 0, horizontal ? 0 : index * frameHeight,
                 frameWidth, frameHeight);
}
} // namespace vantor::ui
