#include "widgets/LegacyFileNameButton.h"

#include "look/ComponentProperties.h"
#include "look/VantorLookAndFeel.h"

namespace vantor::ui
{

LegacyFileNameButton::LegacyFileNameButton() = default;

LegacyFileNameButton::~LegacyFileNameButton() = default;

void LegacyFileNameButton::setTwoLines (bool shouldUseTwoLines)
{
    twoLines = shouldUseTwoLines;
    repaint();
}

void LegacyFileNameButton::setTextOffset (int dx, int dy)
{
    textOffset = { dx, dy };
    repaint();
}

void LegacyFileNameButton::mouseDown (const juce::MouseEvent& e)
{
    // A right press is the menu's gesture: the button must not look pressed or click.
    rightPressed = e.mods.isRightButtonDown();

    if (! rightPressed)
        juce::TextButton::mouseDown (e);
}

void LegacyFileNameButton::mouseUp (const juce::MouseEvent& e)
{
    if (rightPressed)
    {
        rightPressed = false;

        if (onRightClick)
            onRightClick();

        return;
    }

    juce::TextButton::mouseUp (e);
}

void LegacyFileNameButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& properties = getProperties();
    const float height = properties.contains (vantorFontSize)
                             ? (float) properties[vantorFontSize]
                             : juce::jlimit (12.0f, 19.0f, (float) getHeight() * 0.67f);

    if (auto* vantorLookAndFeel = dynamic_cast<VantorLookAndFeel*> (&getLookAndFeel()))
        g.setFont (vantorLookAndFeel->getDisplayFont (height));
    else
        g.setFont (juce::Font (juce::FontOptions (height, juce::Font::bold)));

    // The same colour whether enabled or not: a disabled slot still names its file clearly.
    g.setColour (juce::Colour ((juce::uint8) 255, (juce::uint8) 245, (juce::uint8) 236, (juce::uint8) 180));
    // JUCE squeezes a line down to the minimum scale before it breaks it: a name too wide for one
    // line of a two-line button breaks first (each line may still be squeezed), so it neither
    // shrinks to half its width on one line nor reaches past the button's edge, which the text
    // offset brings 6 units closer on the pedal's button.
    const bool breakFirst = twoLines && juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), getButtonText()) > (float) getWidth();
    g.drawFittedText (getButtonText(), getLocalBounds() + textOffset, juce::Justification::centred,
                      twoLines ? 2 : 1, breakFirst ? 1.0f : 0.5f);
}

} // namespace vantor::ui
