#include "content/Content.h"

#include "content/PanelDisplays.h"
#include "content/SlotFolder.h"
#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"
#include "widgets/ImageSwitch.h"

using namespace vantor::ui;

namespace
{
// A parameter the tree lacks reads 0.
float rawValue (const VantorAudioProcessor& processor, const char* id)
{
    const auto* value = processor.parameters.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

bool vtrEngineSelected (const VantorAudioProcessor& processor)
{
    return rawValue (processor, "engineMode") > 0.5f;
}

const juce::Colour cabLabelColour { 0xfff2ecdf };

// Where the panel draws what changes between ticks, in design units.
const juce::Rectangle<int> inputMeterArea { 77, 216, 13, 197 };
const juce::Rectangle<int> outputMeterArea { 929, 212, 13, 197 };
const juce::Rectangle<int> loadingArea { 650, 23, 150, 18 };
const juce::Rectangle<int> messageArea { 274, 593, 466, 58 };
const juce::Rectangle<int> messageTextArea { 288, 601, 438, 42 };
const juce::Rectangle<int> tunerStripArea { 450, 68, 109, 42 };
const juce::Rectangle<float> needleArea { 500.5f, 89.0f, 8.0f, 32.0f };
const juce::Rectangle<int> octaveArea { 450, 118, 109, 24 };
const juce::Rectangle<int> mutedArea { 450, 140, 109, 18 };
} // namespace

//==============================================================================
void VantorAudioProcessorEditor::Content::timerCallback()
{
    refresh();
}

void VantorAudioProcessorEditor::Content::refresh()
{
    // File slots: the file that plays, or what to load.
    for (int slot = 0; slot < 4; ++slot)
    {
        const bool model = slot < 2;
        const auto shown = model ? processor.getModelDisplayName (slot) : processor.getImpulseResponseDisplayName (slot - 2);
        const auto file = model ? processor.getModelFile (slot) : processor.getImpulseResponseFile (slot - 2);
        auto& button = fileSlots[(size_t) slot].nameButton;
        button.setButtonText (slotButtonText (slot, shown));
        button.setTooltip (slotTooltip (slot, slotKind (slot).name, shown, file.getFullPathName()));
    }

    const int outputs = processor.getTotalNumOutputChannels();
    const int irMask = processor.loadedIrMask.load();
    cabSwitch.update (outputs == 2, irMask, rawValue (processor, "cabSplit") >= 0.5f);

    // Meters: a held peak falls by a fixed factor per tick unless the processor's level is higher.
    for (size_t c = 0; c < 2; ++c)
    {
        shownInputLevels[c] = decayedMeterLevel (shownInputLevels[c], processor.inputLevels[c].load());
        shownOutputLevels[c] = decayedMeterLevel (shownOutputLevels[c], processor.outputLevels[c].load());
    }
    if (processor.getTotalNumInputChannels() == 1)
        shownInputLevels[1] = shownInputLevels[0];
    if (outputs == 1)
        shownOutputLevels[1] = shownOutputLevels[0];

    const bool vtr = vtrEngineSelected (processor);
    setEngineAccent (vtr);
    vtrButton.setToggleState (vtr, juce::dontSendNotification);
    namButton.setToggleState (! vtr, juce::dontSendNotification);
    inputKnob->setVisible (! vtr);
    vtrGainKnob->setVisible (vtr);
    vtrGainKnob->setTooltip (vtrGainTooltip);

    PanelSettings settings;
    settings.ampBypass = rawValue (processor, "ampBypass");
    settings.pedalBypass = rawValue (processor, "pedalBypass");
    settings.eqEnabled = rawValue (processor, "eqEnabled");
    settings.outputMode = rawValue (processor, "outputMode");
    settings.gateEnabled = rawValue (processor, "gateEnabled");
    settings.irEnabled = rawValue (processor, "irEnabled");
    settings.loadedIrMask = irMask;
    settings.splitActive = processor.isCabSplitActive();
    settings.modelIsSlimmable = processor.modelIsSlimmable.load();

    for (auto& knob : knobs)
    {
        const auto id = knob->slider.getProperties()[parameterId].toString();
        knob->slider.setEnabled (knobEnabled (id, settings));
        if (id == "irBlend")
            knob->slider.setTooltip (irBlendState (settings).tooltip);
    }

    if (settingsPanel.slimmable != settings.modelIsSlimmable)
    {
        settingsPanel.slimmable = settings.modelIsSlimmable;
        settingsPanel.repaint();
    }

    messageText = ownStatus.isNotEmpty() ? ownStatus : processor.getStatusMessage();

    repaint();
}

//==============================================================================
void VantorAudioProcessorEditor::Content::setEngineAccent (bool vtr)
{
    if (lastAccentState == (vtr ? 1 : 0))
        return;
    lastAccentState = vtr ? 1 : 0;

    const auto accent = vtr ? vtrAccentColour : namAccentColour;
    lookAndFeel.setAccent (accent);

    for (auto& record : switches)
        if (auto* imageSwitch = dynamic_cast<ImageSwitch*> (record->button.get()))
            imageSwitch->setAccent (accent);

    for (auto* button : { &settingsButton, &resetButton, &infoButton, &shopButton })
        button->setAccent (accent);
    for (auto& slot : fileSlots)
        for (auto* button : { &slot.previousButton, &slot.nextButton, &slot.loadButton })
            button->setAccent (accent);

    ampNamePlate = loadAccentImage ("ampName_png", accent);
    pedalNamePlate = loadAccentImage ("pedalName_png", accent);
    irNamePlate = loadAccentImage ("IRName_png", accent);
    tunerStrip = loadAccentImage ("tunerFrames_png", accent);
    needleImage = loadAccentImage ("needle_png", accent);

    ampInputSlider.setColour (juce::Slider::thumbColourId, accent);
    ampInputSlider.setColour (juce::Slider::trackColourId, accent);

    creatorPanel.updateAccent();
    aboutPanel.updateAccent();

    sendLookAndFeelChange();
    repaint();
}

//==============================================================================
void VantorAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    const auto accent = lookAndFeel.getAccent();

    g.fillAll (panelColour);
    if (const auto& background = vtrEngineSelected (processor) ? vtrBackground : namBackground; background.isValid())
        g.drawImageAt (background, 0, 0);

    g.drawImage (ampNamePlate, { 364.0f, 428.0f, 290.0f, 150.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (pedalNamePlate, { 36.0f, 416.0f, 224.0f, 254.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (irNamePlate, { 768.0f, 412.0f, 218.0f, 260.0f }, juce::RectanglePlacement::stretchToFit);

    paintCabRoutingLabels (g);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (18.0f));
    g.drawText ("ENGINE", juce::Rectangle<int> (28, 18, 60, 29), juce::Justification::centredLeft, true);

    if (processor.reloadPending.load())
    {
        g.setColour (accent.brighter (0.2f));
        g.setFont (lookAndFeel.getBodyFont (11.0f));
        g.drawText ("Loading...", loadingArea, juce::Justification::centredLeft, true);
    }

    paintMeters (g, inputMeterArea, shownInputLevels);
    paintMeters (g, outputMeterArea, shownOutputLevels);
    paintTuner (g);

    if (messageText.isNotEmpty())
    {
        g.setColour (accent.darker (0.7f));
        g.fillRoundedRectangle (messageArea.toFloat(), 4.0f);
        g.setColour (accent.interpolatedWith (textColour, 0.8f));
        g.setFont (lookAndFeel.getBodyFont (12.0f));
        g.drawFittedText (messageText, messageTextArea, juce::Justification::centredLeft, 3);
    }
}

void VantorAudioProcessorEditor::Content::paintCabRoutingLabels (juce::Graphics& g)
{
    // The background's "SPLIT" and "BLEND" boxes are blanked with the background next to them
    // and written again; a small area beside the switch moves 2 pixels to the right.
    if (const auto& background = vtrEngineSelected (processor) ? vtrBackground : namBackground; background.isValid())
    {
        struct Patch { int dx, dy, w, h, sx, sy; };
        for (const auto p : { Patch { 796, 436, 27, 13, 796, 449 }, Patch { 798, 436, 27, 13, 796, 436 },
                              Patch { 849, 434, 52, 18, 849, 452 }, Patch { 850, 503, 50, 18, 850, 484 } })
            g.drawImage (background, p.dx, p.dy, p.w, p.h, p.sx, p.sy, p.w, p.h);
    }

    g.setColour (cabLabelColour);
    g.setFont (lookAndFeel.getBodyFont (14.0f));
    g.drawText ("SPLIT", juce::Rectangle<int> (849, 434, 52, 18), juce::Justification::centred, false);
    g.drawText ("BLEND", juce::Rectangle<int> (850, 503, 50, 18), juce::Justification::centred, false);
}

void VantorAudioProcessorEditor::Content::paintMeters (juce::Graphics& g, juce::Rectangle<int> area, const float levels[2])
{
    constexpr int barWidth = 5, barSpacing = 8;
    for (int c = 0; c < 2; ++c)
    {
        const juce::Rectangle<int> bar (area.getX() + c * barSpacing, area.getY(), barWidth, area.getHeight());
        g.setColour (meterBackgroundColour);
        g.fillRect (bar);

        const float level = levels[c];
        const int lit = meterBarHeight (level, bar.getHeight());
        g.setColour (meterClips (level) ? meterClipColour : lookAndFeel.getAccent());
        g.fillRect (bar.withTop (bar.getBottom() - lit));
    }
}

void VantorAudioProcessorEditor::Content::paintTuner (juce::Graphics& g)
{
    if (! (rawValue (processor, "tunerEnabled") >= 0.5f) || ! tunerStrip.isValid())
        return;

    const auto reading = readTuner (processor.tunerFrequency.load());
    const int frameHeight = tunerStrip.getHeight() / tunerFramesPerOctave;

    g.setOpacity (reading.opacity);
    g.drawImage (tunerStrip, tunerStripArea.getX(), tunerStripArea.getY(), tunerStripArea.getWidth(), tunerStripArea.getHeight(),
                 0, reading.frame * frameHeight, tunerStrip.getWidth(), frameHeight);
    g.setOpacity (1.0f);

    g.drawImage (needleImage, needleArea, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colours::white);
    g.setFont (lookAndFeel.getDisplayFont (20.0f));
    g.drawText (reading.text, octaveArea, juce::Justification::centred, true);

    g.setColour (lookAndFeel.getAccent().brighter (0.3f));
    g.setFont (lookAndFeel.getDisplayFont (15.0f));
    g.drawText ("OUTPUT MUTED", mutedArea, juce::Justification::centred, true);
}
