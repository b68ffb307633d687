#include "panels/SettingsPanel.h"

#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"

namespace vantor::ui
{
SettingsPanel::SettingsPanel (VantorLookAndFeel& lookAndFeelToUse)
    : lookAndFeel (lookAndFeelToUse)
{
}

SettingsPanel::~SettingsPanel() = default;

void SettingsPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();

    // The shadow's part outside the panel is clipped away: only its edge inside shows.
    g.setColour (juce::Colours::black.withAlpha (0.65f));
    g.fillRoundedRectangle (bounds.translated (3, 4).toFloat(), 9.0f);

    const auto face = bounds.reduced (1).toFloat();
    g.setColour (panelColour);
    g.fillRoundedRectangle (face, 7.0f);
    g.setColour (lookAndFeel.getAccent());
    g.drawRoundedRectangle (face, 7.0f, 1.0f);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (26.0f));
    g.drawText ("SETTINGS", 24, 17, 300, 32, juce::Justification::centredLeft, true);

    g.setFont (lookAndFeel.getDisplayFont (19.0f));
    g.drawText ("INPUT CALIBRATION", 24, 70, 166, 25, juce::Justification::centred, true);
    g.drawText ("NAM MODEL SIZE", 222, 70, 166, 25, juce::Justification::centred, true);

    g.setColour (mutedTextColour);
    g.setFont (lookAndFeel.getBodyFont (12.0f));
    g.drawFittedText ("Interface level in dBu at 0 dBFS.\nActive only in Calibrated mode.",
                      { 28, 230, 160, 40 }, juce::Justification::centred, 2);
    g.drawFittedText (slimmable ? "0% selects the smallest size.\n100% uses the full model."
                                : "Available for compatible\nNAM files.",
                      { 224, 230, 164, 40 }, juce::Justification::centred, 2);

    g.setColour (textColour.withAlpha (0.17f));
    g.drawLine (24.0f, 286.0f, 388.0f, 286.0f);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (17.0f));
    g.drawText ("OUTPUT MODE", 26, 305, 116, 30, juce::Justification::centredLeft, true);
    g.drawText ("AMP INPUT", 26, 393, 116, 30, juce::Justification::centredLeft, true);

    g.setColour (mutedTextColour);
    g.setFont (lookAndFeel.getBodyFont (11.0f));
    g.drawFittedText ("Mono/stereo follows the host. Mono uses Blend.\nSplit sends IR A left and IR B right.",
                      { 26, 439, 362, 28 }, juce::Justification::centred, 2);
}
} // namespace vantor::ui
