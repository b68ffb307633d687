#include "content/Content.h"

#include "BuildSettings.h"
#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"

namespace vantor::ui
{

Content::Content (VantorAudioProcessor& p)
    : processor (p),
      ampNamePlate (loadAccentImage ("ampName_png", vtrAccentColour)),
      pedalNamePlate (loadAccentImage ("pedalName_png", vtrAccentColour)),
      irNamePlate (loadAccentImage ("IRName_png", vtrAccentColour)),
      needleImage (loadAccentImage ("needle_png", vtrAccentColour))
{
    setSize (designWidth, designHeight);
    setOpaque (true);
    setLookAndFeel (&lookAndFeel);

    // The knob row; the input and gain knobs share one place and the refresh shows one per engine.
    inputKnob = &controls.addKnob (*this, pInput, "Input", { .bounds = { 150, 263, 65, 65 }, .style = "black" });
    vtrGainKnob = &controls.addKnob (*this, pVtrGain, "Gain", { .bounds = { 150, 263, 65, 65 }, .style = "black" });
    vtrGainKnob->setVisible (false);
    controls.addKnob (*this, pGateThreshold, "Noise gate threshold", { .bounds = { 222, 263, 65, 65 }, .style = "black", .captionSize = 14.0f });
    controls.addKnob (*this, pBass, "Low", { .bounds = { 330, 263, 65, 65 }, .style = "black", .captionSize = 14.0f });
    controls.addKnob (*this, pMiddle, "Mid", { .bounds = { 396, 263, 65, 65 }, .style = "black", .captionSize = 14.0f });
    controls.addKnob (*this, pTreble, "High", { .bounds = { 466, 263, 65, 65 }, .style = "black", .captionSize = 14.0f });
    controls.addKnob (*this, pHighCut, "Tame", { .bounds = { 532, 263, 65, 65 }, .style = "black", .textShift = 2 });
    controls.addKnob (*this, pPresence, "Presence", { .bounds = { 600, 263, 65, 65 }, .style = "black", .textShift = 2 });
    controls.addKnob (*this, pOutput, "Output", { .bounds = { 670, 263, 65, 65 }, .style = "black", .captionSize = 14.0f });
    controls.addKnob (*this, pPedalInput, "Pedal input gain", { .bounds = { 42, 436, 60, 60 }, .style = "blue", .small = true });
    controls.addKnob (*this, pPedalTone, "Pedal tone", { .bounds = { 92, 436, 60, 60 }, .style = "blue", .small = true });
    controls.addKnob (*this, pPedalOutput, "Pedal output", { .bounds = { 144, 436, 60, 60 }, .style = "blue", .small = true });
    controls.addKnob (*this, pPedalMix, "Pedal mix", { .bounds = { 196, 436, 60, 60 }, .style = "blue", .small = true });
    controls.addKnob (*this, pIrBlend, "IR A / B blend", { .bounds = { 900, 442, 70, 70 }, .style = "ir", .small = true });

    // Switches; the lamp follows the amp bypass too and lies over its switch.
    controls.addSwitch (*this, pGateEnabled, "Noise gate", "vToggle_png", { 280, 280, 32, 32 }, false);
    controls.addSwitch (*this, pIrEnabled, "Cabinet impulse responses", "bigToggle_png", { 786, 450, 50, 50 }, false);
    controls.addSwitch (*this, pPedalBypass, "Pedal bypass", "pedal_toggle_png", { 124, 622, 50, 50 }, false);
    controls.addSwitch (*this, pAmpBypass, "Amp bypass", "hToggle_png", { 820, 308, 32, 32 }, false);
    controls.addSwitch (*this, pAmpBypass, "Amp bypass lamp", "light_png", { 800, 248, 74, 74 }, false);
    controls.addSwitch (*this, pTunerEnabled, "TUNER", "tuner_toggle_png", { 480, 20, 48, 25 }, false)
        .setTooltip ("Tuner: mute output while tuning");

    addAndMakeVisible (cabSwitch);
    cabSwitch.setBounds (850, 450, 50, 50);
    cabAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, parameterTable[pCabSplit].id, cabSwitch);

    setupFileControls (0, { 389, 452, 239, 46 }, { 488, 534, 50, 44 }, { 410, 534, 38, 42 }, { 568, 534, 40, 42 },
                       "ampOpen_png", "ampOpen_clicked_png", "leftAmp_png", "leftAmp_clicked_png", "rightAmp_png", "rightAmp_clicked_png");
    setupFileControls (1, { 67, 562, 176, 47 }, { 128, 522, 38, 25 }, { 68, 520, 30, 25 }, { 198, 520, 28, 25 },
                       "pedalOpen_png", "pedalOpen_clicked_png", "left_png", "left_clicked_png", "right_png", "right_clicked_png");
    setupFileControls (2, { 792, 602, 170, 25 }, { 860, 630, 38, 36 }, { 796, 634, 36, 32 }, { 922, 634, 36, 32 },
                       "L_png", "L_clicked_png", "left_png", "left_clicked_png", "right_png", "right_clicked_png");
    setupFileControls (3, { 792, 564, 170, 25 }, { 858, 518, 38, 36 }, { 794, 522, 36, 32 }, { 920, 522, 36, 32 },
                       "R_png", "R_clicked_png", "left_png", "left_clicked_png", "right_png", "right_clicked_png");

    // Engine buttons: each always shows its own engine's colour, and only the refresh sets their
    // toggle states (they do not toggle on click).
    addTextButton (vtrButton, "VTR", { 98, 18, 70, 29 }, [this] {
        processor.setEngineMode (true);
        refresh();
    });
    vtrButton.setTooltip ("VTR: load a VTR amp or a compatible NAM capture");
    addTextButton (namButton, "NAM", { 180, 18, 70, 29 }, [this] {
        processor.setEngineMode (false);
        refresh();
    });
    namButton.setTooltip ("NAM: standard single-capture playback");
    addTextButton (createVtrButton, "Create Vtr Capture", { 848, 18, 150, 29 }, [this] { showCreatorPanel(); });
    applyFixedAccent (vtrButton, vtrAccentColour);
    applyFixedAccent (namButton, namAccentColour);

    addChildComponent (creatorPanel);
    creatorPanel.setBounds (42, 130, 940, 420);

    // Top-bar icons.
    settingsButton.setImages ("setting_png", nullptr, 2);
    addTextButton (settingsButton, "SETTINGS", { 390, 20, 22, 23 }, [this] { toggleSettingsPanel(); });
    settingsButton.setTooltip ("Settings: calibration, model size and presets");
    infoButton.setImages ("info2_png", "info_png", 1);
    addTextButton (infoButton, "INFO", { 443, 20, 23, 23 }, [this] { toggleAboutPanel(); });
    infoButton.setTooltip ("About VANTOR");
    shopButton.setImages ("shop2_png", "shop_png", 1);
    addTextButton (shopButton, "SHOP", { 540, 20, 25, 25 }, [this] {
        if (const auto address = shopAddress(); address.isNotEmpty() && launchShop != nullptr)
            launchShop (juce::URL (address));
    });
    shopButton.setTooltip ("Maresk Audio guitar tones");
    shopButton.setEnabled (shopAddress().isNotEmpty()); // a build without a shop address has no shop to open
    resetButton.setImages ("reset2_png", "reset_png", 1);
    addTextButton (resetButton, "RESET", { 594, 22, 22, 21 }, [this] { confirmReset(); });
    resetButton.setTooltip ("Reset all controls and clear loaded models and IRs");

    // The settings panel, which makes its own controls.
    addChildComponent (settingsPanel);
    settingsPanel.setBounds (306, 96, 414, 480);
    settingsPanel.onClose = [this] { closeSettingsPanel(); };
    settingsPanel.onLoadPreset = [this] { choosePreset (false); };
    settingsPanel.onSavePreset = [this] { choosePreset (true); };

    addChildComponent (aboutPanel);
    aboutPanel.setBounds (111, 150, 800, 396);
    aboutPanel.onClose = [this] { closeAboutPanel(); };

    refresh();
    startTimerHz (25);
}

Content::~Content()
{
    stopTimer();
    chooser.reset();
    // The boxes would go with the members below anyway; closing them here, before the look and
    // feel is detached, leaves no window of this panel using it.
    resetBox.close();
    replaceBox.close();
    setLookAndFeel (nullptr);
}

//==============================================================================
void Content::addTextButton (juce::TextButton& button, const juce::String& text,
                                                         juce::Rectangle<int> bounds, std::function<void()> onClick)
{
    addAndMakeVisible (button);
    button.setButtonText (text);
    button.setBounds (bounds);
    button.onClick = std::move (onClick);
}

void Content::applyFixedAccent (juce::Button& button, juce::Colour accent)
{
    button.getProperties().set (vantorFixedAccent, (juce::int64) accent.getARGB());
    button.setColour (juce::TextButton::buttonColourId, panelColour);
    button.setColour (juce::TextButton::buttonOnColourId, accent.darker (0.4f));
}

//==============================================================================
// At most one of the three panels is visible. Toggle states change without notification, and a
// panel brought to the front takes the keyboard focus.

void Content::showCreatorPanel()
{
    creatorPanel.setVisible (true);
    settingsPanel.setVisible (false);
    aboutPanel.setVisible (false);
    settingsButton.setToggleState (false, juce::dontSendNotification);
    infoButton.setToggleState (false, juce::dontSendNotification);
    creatorPanel.toFront (true);
}

void Content::toggleSettingsPanel()
{
    creatorPanel.setVisible (false);
    settingsPanel.setVisible (! settingsPanel.isVisible());
    aboutPanel.setVisible (false);
    settingsButton.setToggleState (settingsPanel.isVisible(), juce::dontSendNotification);
    infoButton.setToggleState (false, juce::dontSendNotification);
    settingsPanel.toFront (true);
}

void Content::toggleAboutPanel()
{
    creatorPanel.setVisible (false);
    settingsPanel.setVisible (false);
    aboutPanel.setVisible (! aboutPanel.isVisible());
    settingsButton.setToggleState (false, juce::dontSendNotification);
    infoButton.setToggleState (aboutPanel.isVisible(), juce::dontSendNotification);
    aboutPanel.toFront (true);
}

void Content::closeSettingsPanel()
{
    creatorPanel.setVisible (false);
    settingsPanel.setVisible (false);
    settingsButton.setToggleState (false, juce::dontSendNotification);
}

void Content::closeAboutPanel()
{
    creatorPanel.setVisible (false);
    aboutPanel.setVisible (false);
    infoButton.setToggleState (false, juce::dontSendNotification);
}
} // namespace vantor::ui
