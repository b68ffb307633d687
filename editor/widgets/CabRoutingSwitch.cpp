/*
 * Draws and updates the cabinet Split / Blend switch. update takes the processor's state on each
 * refresh: it stores whether the output is stereo, mirrors the split setting without notifying
 * listeners, enables the switch only for stereo output and rebuilds the tooltip. paintButton shows
 * frame 1 of the two-frame strip only when the output is stereo and the toggle is on.
 */
#include "widgets/CabRoutingSwitch.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/Filmstrip.h"
#include "widgets/WidgetDrawing.h"

namespace vantor::ui
{

CabRoutingSwitch::CabRoutingSwitch()
    : juce::Button ("Cab routing: Split / Blend"),
      image (loadAccentImage ("bigToggle_png", vtrAccentColour))
{
    setClickingTogglesState (true);
    setMouseClickGrabsKeyboardFocus (false);
}

CabRoutingSwitch::~CabRoutingSwitch() = default;

void CabRoutingSwitch::update (bool stereoOutput, int irMask, bool split)
{
    // The stored flag decides which frame paintButton picks, so a change must trigger a repaint.
    if (stereoOutput != stereo)
    {
        stereo = stereoOutput;
        repaint();
    }

    if (getToggleState() != split)
    {
        setEnabled (true);
        setToggleState (split, juce::dontSendNotification);
    }

    setEnabled (stereoOutput);

    juce::String tip ("Blend mixes IR A and IR B. Split sends A left and B right.");

    // A mask of 3 has both bits set, so A and B are loaded; for example, mask 1 (only A loaded)
    // adds the single-IR note.
    if (! stereoOutput)
        tip << "\nMono output uses Blend. Split is available with stereo output.";
    else if (irMask != 3)
        tip << "\nLoad both IRs to split them. A single IR plays across the output at full level.";

    setTooltip (tip);
    setDescription (tip);
}

void CabRoutingSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    g.setOpacity (pictureOpacity (*this));

    // A mono output always plays Blend, so it always shows Blend.
    const int frame = stereo && getToggleState() ? 1 : 0;

    if (image.isValid())
        drawFilmstripFrame (g, image, 2, frame, true, getLocalBounds().toFloat());

    if (hasKeyboardFocus (true))
    {
        g.setOpacity (1.0f);
        drawSwitchFocusOutline (g, getLocalBounds(), 1.0f);
    }
}

} // namespace vantor::ui
