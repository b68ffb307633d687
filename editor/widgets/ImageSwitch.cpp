/*
 * Implements a two-frame picture switch. The constructor loads the accent-tinted strip and keeps
 * its resource name, so setAccent can reload it in another tint. setBoundsAroundImage grows the
 * given rectangle until one frame fits. paintButton picks the frame from the toggle state compared
 * with inverted.
 */
#include "widgets/ImageSwitch.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/Filmstrip.h"
#include "widgets/WidgetDrawing.h"

namespace vantor::ui
{

ImageSwitch::ImageSwitch (const juce::String& name, const char* imageNameToUse, bool invertedState)
    : juce::Button (name),
      image (loadAccentImage (imageNameToUse, vtrAccentColour)),
      imageName (imageNameToUse),
      inverted (invertedState)
{
    setClickingTogglesState (true);
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip (name);
}

ImageSwitch::~ImageSwitch() = default;

void ImageSwitch::setAccent (juce::Colour accent)
{
    image = loadAccentImage (imageName.toRawUTF8(), accent);
    repaint();
}

void ImageSwitch::setBoundsAroundImage (juce::Rectangle<int> r)
{
    // Truncating divisions, as for the main panel's switches: an odd shortfall grows by one unit less.
    const int dx = juce::jmax (0, (image.getWidth() / 2 - r.getWidth() + 1) / 2);
    // Example: a 40 by 30 strip (frames of 20 by 30) around r of 15 by 25 gives dx = (20 − 15 + 1)
    // / 2 = 3 and dy = (30 − 25 + 1) / 2 = 3, so the bounds become 21 by 31. A frame smaller than
    // r gives a negative shortfall, which jmax turns into 0.
    const int dy = juce::jmax (0, (image.getHeight() - r.getHeight() + 1) / 2);
    setBounds (r.getX() - dx, r.getY() - dy,
               juce::jmax (0, r.getWidth() + 2 * dx), juce::jmax (0, r.getHeight() + 2 * dy));
}

void ImageSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    // With no picture the opacity stays 1, so the focus outline is drawn at full alpha even on a
    // disabled switch.
    float opacity = 1.0f;

    if (image.isValid())
    {
        opacity = pictureOpacity (*this);
        g.setOpacity (opacity);
        drawFilmstripFrame (g, image, 2, getToggleState() != inverted ? 1 : 0, true, getLocalBounds().toFloat());
    }

    if (hasKeyboardFocus (true))
        drawSwitchFocusOutline (g, getLocalBounds(), opacity);
}

} // namespace vantor::ui
