/*
 * Builds the settings overlay and binds its controls to the processor's parameter tree.
 * `ParameterControls` makes and binds the two knobs and the EQ switch. The output-mode menu and
 * the amp input slider are bound through their own attachments, each created after its control.
 * The three buttons only call the owner's handlers. `update` passes each refresh to `controls` and
 * records whether the loaded model can change size; `paint` reads that flag to choose one of two
 * help texts. `paint` draws the shadow, frame, headings, separator and help texts behind the
 * children.
 */
#include "panels/SettingsPanel.h"

#include "content/PanelDisplays.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"

#include "ParameterTable.h"

namespace vantor::ui
{
SettingsPanel::SettingsPanel (VantorLookAndFeel& lookAndFeelToUse, juce::AudioProcessorValueTreeState& parameters)
    : lookAndFeel (lookAndFeelToUse),
      controls (parameters)
{
    addAndMakeVisible (closeButton);
    closeButton.setButtonText ("CLOSE");
    closeButton.setBounds (324, 20, 65, 24);
    // Each handler is checked for null because the owner may leave any of them unset.
    closeButton.onClick = [this] {
        if (onClose != nullptr)
            onClose();
    };

    // The 65 px knobs at x 76 and x 272 sit under the 166 px headings that `paint` draws at x 24
    // and x 222.
    controls.addKnob (*this, pInputCalibration, "Shared input calibration",
                      { .bounds = { 76, 115, 65, 65 }, .style = "black", .inPanel = true, .captionSize = 12.0f });
    controls.addKnob (*this, pSlim, "NAM model size",
                      { .bounds = { 272, 115, 65, 65 }, .style = "black", .inPanel = true, .captionSize = 12.0f });

    addAndMakeVisible (outputModeBox);
    outputModeBox.setBounds (154, 305, 233, 30);
    // Item IDs start at 1 because JUCE reserves 0 for no selection. The attachment matches a
    // parameter choice to a menu item by its position in the list.
    outputModeBox.addItemList (choiceTexts (pOutputMode), 1);
    outputModeBox.setTooltip ("Raw: unchanged NAM level. Normalized: match NAM loudness metadata. "
                              "Calibrated: apply the interface calibration to NAM input and output.");
    // Created after the items are added, so the attachment can select the item for the parameter's
    // current value right away.
    outputModeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        parameters, parameterTable[pOutputMode].id, outputModeBox);

    addAndMakeVisible (ampInputSlider);
    ampInputSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    ampInputSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 74, 26);
    ampInputSlider.setBounds (150, 393, 237, 30);
    // Gives the thumb and track the default accent until the owner calls `setAccent` with the
    // engine's accent.
    setAccent (vtrAccentColour);
    ampInputSlider.setColour (juce::Slider::textBoxTextColourId, textColour);
    ampInputSlider.setName ("Amp input gain");
    ampInputSlider.setTooltip ("Input drive before the amp. In VTR mode this is independent of the main Gain control.");
    // The attachment takes over the slider's range and value from the parameter.
    ampInputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        parameters, parameterTable[pInput].id, ampInputSlider);
    // After binding: the attachment installs its own double-click value.
    ampInputSlider.setTextValueSuffix (parameterTable[pInput].display.unit);
    // A double-click, or a single click with alt held, sets the parameter's default value.
    ampInputSlider.setDoubleClickReturnValue (true, parameterTable[pInput].defaultValue, juce::ModifierKeys::altModifier);

    addAndMakeVisible (loadPresetButton);
    loadPresetButton.setButtonText ("LOAD PRESET");
    loadPresetButton.setBounds (26, 355, 123, 27);
    loadPresetButton.onClick = [this] {
        if (onLoadPreset != nullptr)
            onLoadPreset();
    };
    addAndMakeVisible (savePresetButton);
    savePresetButton.setButtonText ("SAVE PRESET");
    savePresetButton.setBounds (159, 355, 123, 27);
    savePresetButton.onClick = [this] {
        if (onSavePreset != nullptr)
            onSavePreset();
    };

    // Bound through `controls`, like the two knobs, rather than through an attachment of its own.
    controls.addTextToggle (*this, pEqEnabled, "EQ", { 306, 355, 81, 27 });
}

SettingsPanel::~SettingsPanel() = default;

void SettingsPanel::update (const PanelSettings& settings)
{
    // The controls are updated on every refresh. The panel repaints only when the flag changes,
    // because the model-size help text is the only painted part that depends on it.
    controls.update (settings);
    if (slimmable != settings.modelIsSlimmable)
    {
        slimmable = settings.modelIsSlimmable;
        repaint();
    }
}

void SettingsPanel::setAccent (juce::Colour accent)
{
    ampInputSlider.setColour (juce::Slider::thumbColourId, accent);
    ampInputSlider.setColour (juce::Slider::trackColourId, accent);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();

    // The shadow's part outside the panel is clipped away: only its edge inside shows.
    g.setColour (juce::Colours::black.withAlpha (0.65f));
    // Offset 3 px right and 4 px down, with a larger corner radius than the face, so a thin dark
    // edge shows below and to the right.
    g.fillRoundedRectangle (bounds.translated (3, 4).toFloat(), 9.0f);

    // Inset by 1 px so the 1 px accent outline stays inside the component bounds.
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
    // The two help texts differ only with `slimmable`, which `update` keeps current.
    g.drawFittedText (slimmable ? "0% selects the smallest size.\n100% uses the full model."
                                : "Available for compatible\nNAM files.",
                      { 224, 230, 164, 40 }, juce::Justification::centred, 2);

    g.setColour (textColour.withAlpha (0.17f));
    // A faint line at y 286 that separates the two knobs from the output mode and preset rows
    // below it.
    g.drawLine (24.0f, 286.0f, 388.0f, 286.0f);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (17.0f));
    g.drawText ("OUTPUT MODE", 26, 305, 116, 30, juce::Justification::centredLeft, true);
    g.drawText ("AMP INPUT", 26, 393, 116, 30, juce::Justification::centredLeft, true);

    g.setColour (mutedTextColour);
    g.setFont (lookAndFeel.getBodyFont (11.0f));
    // Help text at the bottom of the panel, under the amp input row.
    g.drawFittedText ("Mono/stereo follows the host. Mono uses Blend.\nSplit sends IR A left and IR B right.",
                      { 26, 439, 362, 28 }, juce::Justification::centred, 2);
}
} // namespace vantor::ui
