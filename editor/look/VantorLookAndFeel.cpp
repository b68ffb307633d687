/*
 * Implements the editor's look and feel. The constructor loads the knob strips and typefaces and
 * applies the VTR accent. setAccent later swaps the accent, reloads the blue strip and resets the
 * accent-dependent widget colours. The draw overrides read component properties (knob style, font
 * sizes, fixed accent) to choose strips, fonts and colours. A knob is one strip frame chosen by
 * knobFrame, or a plain dial when its strip did not load.
 */
#include "look/VantorLookAndFeel.h"
#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"
#include "look/Filmstrip.h"
#include "look/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace vantor::ui
{
namespace
{
// drawFilmstripFrame divides each strip's length by these counts, so they must match the pictures.
constexpr int blackFrames = 129;
constexpr int blueFrames = 128;
constexpr int irFrames = 101;

// The var is read through double, so an integer or a floating property both work.
float captionFontSize (const juce::Component& component)
{
    const auto* size = component.getProperties().getVarPointer (vantorCaptionFontSize);
    return size != nullptr ? (float) static_cast<double> (*size) : 12.0f;
}
} // namespace

// Of the three strip names, only blueKnob_png is on the re-tint list. The black and IR strips
// therefore come back as decoded, are never reloaded, and ignore the accent passed here.
VantorLookAndFeel::VantorLookAndFeel()
    : accent (vtrAccentColour),
      blackStrip (loadAccentImage ("blackKnob_png", vtrAccentColour)),
      blueStrip (loadAccentImage ("blueKnob_png", vtrAccentColour)),
      irStrip (loadAccentImage ("IRknob_PNG", vtrAccentColour)),
      displayTypeface (loadTypeface ("BebasNeueRegular_ttf")),
      bodyTypeface (loadTypeface ("RobotoRegular_ttf"))
{
    // Sets the widget colours. The blue strip it reloads for the same accent comes from the image
    // cache the second time.
    setAccent (vtrAccentColour);
}

VantorLookAndFeel::~VantorLookAndFeel() = default;

void VantorLookAndFeel::setAccent (juce::Colour newAccent)
{
    accent = newAccent;
    // After the first load for an accent, this is a lookup in JUCE's image cache rather than a new
    // re-tint.
    blueStrip = loadAccentImage ("blueKnob_png", newAccent);

    // pressed is the accent 40% darker, used for toggled-on text buttons and highlighted menu
    // rows. highlight is the accent at 55% alpha, used for text selections.
    const auto pressed = newAccent.darker (0.4f);
    const auto highlight = newAccent.withAlpha (0.55f);

    setColour (juce::TextButton::buttonColourId, panelColour);
    setColour (juce::TextButton::buttonOnColourId, pressed);
    setColour (juce::TextButton::textColourOffId, textColour);
    setColour (juce::TextButton::textColourOnId, textColour.brighter (0.4f));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff121411));
    setColour (juce::ComboBox::textColourId, textColour);
    setColour (juce::ComboBox::outlineColourId, newAccent.withAlpha (0.5f));
    setColour (juce::ComboBox::focusedOutlineColourId, newAccent);
    setColour (juce::PopupMenu::backgroundColourId, panelColour);
    setColour (juce::PopupMenu::textColourId, textColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, pressed);
    setColour (juce::PopupMenu::highlightedTextColourId, textColour);
    setColour (juce::Slider::textBoxTextColourId, textColour);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, highlight);
    setColour (juce::TooltipWindow::backgroundColourId, panelColour);
    setColour (juce::TooltipWindow::textColourId, textColour);
    setColour (juce::TooltipWindow::outlineColourId, newAccent);
    setColour (juce::TextEditor::backgroundColourId, panelColour);
    setColour (juce::TextEditor::textColourId, textColour);
    setColour (juce::TextEditor::highlightColourId, highlight);
    setColour (juce::TextEditor::highlightedTextColourId, textColour);
    setColour (juce::TextEditor::focusedOutlineColourId, newAccent);
    setColour (juce::Label::backgroundWhenEditingColourId, panelColour);
    setColour (juce::Label::textWhenEditingColourId, textColour);
    setColour (juce::Label::outlineWhenEditingColourId, newAccent);
}

juce::Font VantorLookAndFeel::getDisplayFont (float height) const
{
    return fontOrFallback (displayTypeface, height, juce::Font::bold);
}

juce::Font VantorLookAndFeel::getBodyFont (float height) const
{
    return fontOrFallback (bodyTypeface, height, juce::Font::plain);
}

juce::Font VantorLookAndFeel::getCaptionFont (float height) const
{
    return fontOrFallback (displayTypeface, height, juce::Font::plain);
}

int VantorLookAndFeel::knobFrame (int frames, float position)
{
    // nearbyint rounds halves to even in the default rounding mode, on every platform.
    const auto frame = std::nearbyint ((float) (frames - 1) * position);
    // Any comparison with NaN is false, so a NaN position also lands on frame 0.
    if (! (frame > 0.0f)) // below the first frame, or not a number
        return 0;
    // The inner max keeps a zero frame count from clamping to -1.
    return (int) std::min (frame, (float) std::max (0, frames - 1));
}

//==============================================================================
void VantorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // The half-pixel inset centres the one-pixel outline stroke on pixel centres. Width and height
    // are floored at 0 for buttons narrower than a pixel.
    const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                    std::max (0.0f, bounds.getWidth() - 1.0f), std::max (0.0f, bounds.getHeight() - 1.0f));

    const auto* fixedAccent = button.getProperties().getVarPointer (vantorFixedAccent);
    const bool fixed = fixedAccent != nullptr;
    // The fixed accent is stored as a 64-bit integer and truncated to its 32 ARGB bits.
    const auto base = fixed ? juce::Colour ((juce::uint32) static_cast<juce::int64> (*fixedAccent)) : accent;
    const bool on = button.getToggleState();

    juce::Colour face;
    // A button with a fixed accent ignores the colour it is given. Toggled on, it is the base 40%
    // darker; hovered, the base itself; otherwise the panel colour.
    if (fixed)
        face = on ? base.darker (0.4f) : (shouldDrawButtonAsHighlighted ? base : panelColour);
    else
        face = backgroundColour;

    // Pressed darkens every button to 80%. Hovering brightens only accent-following buttons to
    // 120%, since fixed buttons already change face on hover.
    const float brightness = shouldDrawButtonAsDown ? 0.8f : (! fixed && shouldDrawButtonAsHighlighted ? 1.2f : 1.0f);
    g.setColour (face.withMultipliedBrightness (brightness));
    g.fillRoundedRectangle (r, 3.0f);

    // The outline takes the base colour when toggled on, or when a fixed button is hovered.
    // Otherwise it is a faint text-coloured line.
    const auto outline = (on || (fixed && shouldDrawButtonAsHighlighted)) ? base : textColour.withAlpha (0.22f);
    g.setColour (outline.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.35f));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

juce::Font VantorLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (const auto* size = button.getProperties().getVarPointer (vantorFontSize))
        return getDisplayFont ((float) static_cast<double> (*size));

    // Without a set size, the text is 67% of the button height, kept within 12 to 19. For a
    // 24-pixel button this gives 16.08.
    return getDisplayFont (juce::jlimit (12.0f, 19.0f, (float) buttonHeight * 0.67f));
}

juce::Font VantorLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return getBodyFont (13.0f);
}

void VantorLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Only labels carrying a caption font size take the custom path; a label being edited also
    // falls back, so its editor is shown.
    if (! label.getProperties().contains (vantorCaptionFontSize) || label.isBeingEdited())
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (getBodyFont (captionFontSize (label)));
    // This path ignores the label's own justification, border and font. The text is centred over
    // the full bounds in the body font and never ellipsised.
    g.drawText (label.getText(), label.getLocalBounds().toFloat(), juce::Justification::centred, false);
}

juce::Font VantorLookAndFeel::getLabelFont (juce::Label& label)
{
    return getBodyFont (captionFontSize (label));
}

void VantorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // An absent property reads as an empty string, so it and any unknown style both keep the black
    // strip.
    const auto style = slider.getProperties()[vantorKnob].toString();
    const auto* strip = &blackStrip;
    int frames = blackFrames;
    bool horizontal = true;

    if (style == "blue")
    {
        strip = &blueStrip;
        frames = blueFrames;
    }
    else if (style == "ir")
    {
        strip = &irStrip;
        frames = irFrames;
        horizontal = false;
    }

    if (strip->isValid())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        // Disabled knobs are drawn at 35% opacity. The saved state keeps that opacity from
        // reaching later drawing.
        g.setOpacity (slider.isEnabled() ? 1.0f : 0.35f);
        drawFilmstripFrame (g, *strip, frames, knobFrame (frames, sliderPosProportional), horizontal,
                            juce::Rectangle<int> (x, y, width, height).toFloat());
        return;
    }

    // The strip's resource is missing: a plain knob with a pointer.
    const juce::Rectangle<float> knob ((float) x + 5.0f, (float) y + 5.0f,
                                       (float) std::max (0, width - 10), (float) std::max (0, height - 10));
    g.setColour (panelColour.brighter (0.3f));
    g.fillEllipse (knob);

    // The angle is measured clockwise from straight up, hence sin for x and minus cos for y on the
    // next lines.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto radius = 0.38f * std::min (knob.getWidth(), knob.getHeight());
    const auto centre = knob.getCentre();
    g.setColour (textColour);
    g.drawLine (centre.x, centre.y, centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius, 2.0f);
}

juce::Label* VantorLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The caption size is copied onto the text box, so drawLabel takes the custom path for it.
    // With no border and a minimum horizontal scale of 1, the value text is not squeezed.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    const auto size = captionFontSize (slider);
    label->getProperties().set (vantorCaptionFontSize, size);
    label->setFont (getBodyFont (size));
    label->setBorderSize ({ 0, 0, 0, 0 });
    label->setMinimumHorizontalScale (1.0f);
    return label;
}
} // namespace vantor::ui
