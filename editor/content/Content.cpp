/*
 * Builds the editor's main panel at fixed design coordinates and binds its knobs, switches and
 * buttons to the processor's parameters. A 25 Hz timer calls refresh, which reads the engine mode,
 * the loaded-IR mask, the output channel count, the levels and the status, and pushes them into
 * the controls, the settings panel and the readouts. When the engine changes, setEngineAccent
 * recolours every part once. The creator, settings and about panels start hidden, and the show,
 * toggle and close methods switch between them. The destructor stops the timer and closes every
 * dialog and box before detaching the look and feel.
 */
#include "content/Content.h"

#include "BuildSettings.h"
#include "content/PanelDisplays.h"
#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"

namespace vantor::ui
{

namespace
{
// Every value is read as the processor plays it, not raw: a NaN a host left in a switch must not
// disable knobs that the processor still uses.
bool vtrEngineSelected (const VantorAudioProcessor& processor)
{
    // Above one half means VTR, e.g. 0.7 selects VTR and 0.5 selects NAM.
    return processor.parameterValue (pEngineMode) > 0.5f;
}
} // namespace

//==============================================================================
Content::Content (VantorAudioProcessor& p)
    : processor (p)
{
    // The size is in design units; the editor scales the whole panel with a transform.
    setSize (designWidth, designHeight);
    setOpaque (true);
    // Every child inherits this look and feel; the destructor detaches it again.
    setLookAndFeel (&lookAndFeel);

    // The knob row; the input and gain knobs share one place and the refresh shows one per engine.
    inputKnob = &controls.addKnob (*this, pInput, "Input", { .bounds = { 150, 263, 65, 65 }, .style = "black" });
    // It has the same bounds as the input knob and starts hidden; refresh decides which of the two
    // is visible.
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
    // addSwitch returns the switch, so its tooltip can be set in the same statement.
    controls.addSwitch (*this, pTunerEnabled, "TUNER", "tuner_toggle_png", { 480, 20, 48, 25 }, false)
        .setTooltip ("Tuner: mute output while tuning");

    addAndMakeVisible (cabSwitch);
    cabSwitch.setBounds (850, 450, 50, 50);
    // The attachment keeps the button and the cab-split parameter in step both ways for as long as
    // it lives.
    cabAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, parameterTable[pCabSplit].id, cabSwitch);

    fileSlots.addTo (*this);

    // Engine buttons: each always shows its own engine's colour, and only the refresh sets their
    // toggle states (they do not toggle on click).
    addTextButton (vtrButton, "VTR", { 98, 18, 70, 29 }, [this] {
        // Refreshing at once updates the buttons, the knobs and the accent without waiting up to
        // 40 ms for the next tick.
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
    // The two engine buttons keep their own colours, whichever engine's accent the rest of the
    // panel shows.
    applyFixedAccent (vtrButton, vtrAccentColour);
    applyFixedAccent (namButton, namAccentColour);

    // Added hidden; only showCreatorPanel makes it visible.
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
        // A click does nothing unless the build has a shop address and the owner has set
        // launchShop.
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
    // choosePreset(false) loads a preset and choosePreset(true) saves one.
    settingsPanel.onLoadPreset = [this] { presetActions.choosePreset (false); };
    settingsPanel.onSavePreset = [this] { presetActions.choosePreset (true); };

    addChildComponent (aboutPanel);
    aboutPanel.setBounds (111, 150, 800, 396);
    aboutPanel.onClose = [this] { closeAboutPanel(); };

    // Refreshing before the timer starts means the first paint already shows the processor's
    // state.
    refresh();
    startTimerHz (25);
}

Content::~Content()
{
    // The timer stops first, so no refresh runs while the members are being torn down.
    stopTimer();
    dialog.close();
    // The boxes would go with the members below anyway; closing them here, before the look and
    // feel is detached, leaves no window of this panel using it.
    resetBox.close();
    presetActions.closeBox();
    // Detaching last means every child has stopped using the look and feel before the member
    // holding it is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
void Content::addTextButton (juce::TextButton& button, const juce::String& text,
                                                         juce::Rectangle<int> bounds, std::function<void()> onClick)
{
    addAndMakeVisible (button);
    button.setButtonText (text);
    button.setBounds (bounds);
    // The callback is moved in, replacing any earlier handler.
    button.onClick = std::move (onClick);
}

void Content::applyFixedAccent (juce::Button& button, juce::Colour accent)
{
    // The accent is stored on the button's properties as a 64-bit ARGB value. The on-state colour
    // is the accent darkened, and the off state uses the plain panel colour.
    button.getProperties().set (vantorFixedAccent, (juce::int64) accent.getARGB());
    button.setColour (juce::TextButton::buttonColourId, panelColour);
    button.setColour (juce::TextButton::buttonOnColourId, accent.darker (0.4f));
}

//==============================================================================
// At most one of the three panels is visible. Toggle states change without notification, and a
// panel brought to the front takes the keyboard focus.

void Content::showCreatorPanel()
{
    // Unlike the settings and about panels, the creator is shown unconditionally rather than
    // toggled, and both icon toggles are cleared.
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
    // A second click on the icon hides an open settings panel, and the toggle state then follows
    // the new visibility.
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
    // Closing also hides the creator, so after a close no panel is showing.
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

//==============================================================================
void Content::confirmReset()
{
    // Not guarded by the dialog: the box may come up while a file dialog is open.
    resetBox = juce::AlertWindow::showScopedAsync (
        juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::QuestionIcon)
            .withTitle ("Reset VANTOR 2?")
            .withMessage ("Restore the default controls and clear both models and both IRs.")
            .withButton ("Reset")
            .withButton ("Cancel")
            .withAssociatedComponent (this),
        [safe = SafePointer<Content> (this)] (int result)
        {
            // If the panel was deleted before the user answered, the SafePointer is null and the
            // answer is dropped.
            if (safe != nullptr)
                safe->resetConfirmed (result);
        });
}

void Content::resetConfirmed (int result)
{
    // Only result 1 goes on to reset; any other answer leaves everything as it was.
    if (result != 1)
        return;

    // One gesture per parameter, so a host records the reset as the user's own change of each.
    for (auto* parameter : processor.getParameters())
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }

    // Clears both models and both IRs.
    processor.clearAllFiles();
    // Clearing the panel's own message lets the processor's status show again.
    ownStatus.clear();
    refresh();
}

//==============================================================================
void Content::timerCallback()
{
    refresh();
}

void Content::refresh()
{
    fileSlots.refresh();

    const int outputs = processor.getTotalNumOutputChannels();
    // The mask is read once and reused further down, so the cab switch and the panels see the same
    // mask within one refresh.
    const int irMask = processor.loadedIrMask.load();
    // The split switch depends on a stereo output, the loaded IRs, and the split parameter at or
    // above one half.
    cabSwitch.update (outputs == 2, irMask, processor.parameterValue (pCabSplit) >= 0.5f);

    readouts.readLevels();

    const bool vtr = vtrEngineSelected (processor);
    setEngineAccent (vtr);
    vtrButton.setToggleState (vtr, juce::dontSendNotification);
    namButton.setToggleState (! vtr, juce::dontSendNotification);
    // Exactly one of the two knobs that share a place is visible: input for NAM, gain for VTR.
    inputKnob->setVisible (! vtr);
    vtrGainKnob->setVisible (vtr);
    vtrGainKnob->setTooltip (vtrGainTooltip);

    // One snapshot goes to both the controls and the settings panel, so they agree within a tick.
    PanelSettings settings;
    settings.ampBypass = processor.parameterValue (pAmpBypass);
    settings.pedalBypass = processor.parameterValue (pPedalBypass);
    settings.eqEnabled = processor.parameterValue (pEqEnabled);
    settings.outputMode = processor.parameterValue (pOutputMode);
    settings.gateEnabled = processor.parameterValue (pGateEnabled);
    settings.irEnabled = processor.parameterValue (pIrEnabled);
    settings.loadedIrMask = irMask;
    settings.splitActive = processor.isCabSplitActive();
    settings.modelIsSlimmable = processor.modelIsSlimmable.load();

    controls.update (settings);
    settingsPanel.update (settings);

    // Children repaint themselves when their text, state, enablement or visibility changes; the
    // panel repaints only the readouts whose picture differs from what it shows.
    readouts.show (ownStatus.isNotEmpty() ? ownStatus : processor.getStatusMessage());
}

//==============================================================================
void Content::setEngineAccent (bool vtr)
{
    // lastAccentState holds 1 for VTR and 0 for NAM from the last recolour, so the 25 Hz refresh
    // recolours only when the engine actually changes.
    if (lastAccentState == (vtr ? 1 : 0))
        return;
    lastAccentState = vtr ? 1 : 0;

    const auto accent = vtr ? vtrAccentColour : namAccentColour;
    lookAndFeel.setAccent (accent);

    controls.setAccent (accent);

    for (auto* button : { &settingsButton, &resetButton, &infoButton, &shopButton })
        button->setAccent (accent);
    fileSlots.setAccent (accent);

    background.setAccent (accent);
    readouts.setAccent (accent);

    settingsPanel.setAccent (accent);

    // These two panels take no colour argument and update their accent themselves.
    creatorPanel.updateAccent();
    aboutPanel.updateAccent();

    // Notifying the children of a look-and-feel change makes them pick up the new accent when they
    // next paint.
    sendLookAndFeelChange();
    repaint();
}

//==============================================================================
void Content::paint (juce::Graphics& g)
{
    // The background reads the engine from the processor on each paint, not from the cached accent
    // state.
    background.paint (g, getWidth(), getHeight(), vtrEngineSelected (processor));
    // The readouts draw on top of the background, within the panel's own paint.
    readouts.paint (g);
}
} // namespace vantor::ui
