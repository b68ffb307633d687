/*
 * Paints a picture button from a normal strip and an optional one-frame clicked picture. setImages
 * stores the resource names and frame count and loads both pictures with the VTR accent. setAccent
 * reloads from the stored names, so a tint change keeps the same pictures. Until setImages runs,
 * both images are invalid and paintButton draws nothing.
 */
#include "widgets/LegacyBitmapButton.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/Filmstrip.h"
#include "widgets/WidgetDrawing.h"

namespace vantor::ui
{

LegacyBitmapButton::LegacyBitmapButton() = default;

LegacyBitmapButton::~LegacyBitmapButton() = default;

void LegacyBitmapButton::setImages (const char* normalName, const char* clickedName, int normalFrames)
{
    normalImageName = normalName;
    // A null clickedName becomes an empty name, which means no clicked picture, both here and in
    // setAccent.
    clickedImageName = clickedName != nullptr ? juce::String (clickedName) : juce::String();
    normalImage = loadAccentImage (normalName, vtrAccentColour);
    clickedImage = clickedImageName.isNotEmpty() ? loadAccentImage (clickedName, vtrAccentColour) : juce::Image();
    normalFrameCount = normalFrames;
    setMouseClickGrabsKeyboardFocus (false);
    repaint();
}

void LegacyBitmapButton::setAccent (juce::Colour accent)
{
    normalImage = loadAccentImage (normalImageName.toRawUTF8(), accent);
    clickedImage = clickedImageName.isNotEmpty() ? loadAccentImage (clickedImageName.toRawUTF8(), accent) : juce::Image();
    repaint();
}

void LegacyBitmapButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const bool active = shouldDrawButtonAsDown || getToggleState();
    const bool useClicked = active && clickedImage.isValid();
    const auto& picture = useClicked ? clickedImage : normalImage;

    if (! picture.isValid())
        return;

    // The clicked picture always counts as one frame. Example: a pressed button with a 3-frame
    // normal strip and no clicked picture draws frame 1 of 3. With a 1-frame strip it stays on
    // frame 0, so pressing shows no change.
    const int frames = useClicked ? 1 : normalFrameCount;
    const int frame = ! useClicked && active && normalFrameCount > 1 ? 1 : 0;

    g.setOpacity (pictureOpacity (*this));
    drawFilmstripFrame (g, picture, frames, frame, true, getLocalBounds().toFloat());

    if (hasKeyboardFocus (true))
    {
        // Setting a colour replaces the faded opacity set above, so this square focus mark keeps
        // alpha 0.6 even on a disabled button.
        g.setColour (textColour.withAlpha (0.6f));
        g.drawRect (getLocalBounds().reduced (1), 1);
    }
}

} // namespace vantor::ui
