#include "content/Content.h"

#include "BuildSettings.h"
#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"
#include "widgets/ImageSwitch.h"

using namespace vantor::ui;

namespace
{
// Where a knob's value text goes, from the knob's own rectangle: above small knobs, below the others.
juce::Rectangle<int> knobTextBox (const juce::String& paramId, juce::Rectangle<int> knob, const juce::String& style,
                                  bool small, bool inPanel)
{
    if (small)
        return style == "ir" ? juce::Rectangle<int> (knob.getX() + 5, knob.getY() - 10, 60, 19)
                             : juce::Rectangle<int> (knob.getX() + 8, knob.getY() - 13, 49, 18);
    if (inPanel)
        return { knob.getX() - 11, knob.getBottom() + 7, 87, 18 };

    const int shift = paramId == "highCut" || paramId == "presence" ? 2 : 0;
    return { knob.getX() - shift, knob.getBottom() - 1, knob.getWidth(), 18 };
}

float captionSize (const juce::String& paramId, bool inPanel)
{
    if (inPanel)
        return 12.0f;
    for (const char* id : { "gateThreshold", "output", "bass", "middle", "treble" })
        if (paramId == id)
            return 14.0f;
    return 15.0f;
}

// The value with one or two decimals, never "-0.0": a value that rounds to zero prints as zero.
juce::String decimalText (double value, int decimals)
{
    const double scale = decimals == 2 ? 100.0 : 10.0;
    if (juce::roundToInt (value * scale) == 0)
        value = 0.0;
    return juce::String (value, decimals);
}

// The leading number of typed text; a suffix, "%" or other text around it is ignored.
double leadingNumber (const juce::String& text)
{
    const auto t = text.trim();
    const int start = t.indexOfAnyOf ("+-.0123456789");
    return start < 0 ? 0.0 : t.substring (start).getDoubleValue();
}

const juce::Colour knobLabelColour { (juce::uint8) 255, (juce::uint8) 245, (juce::uint8) 236, (juce::uint8) 150 };
const juce::Colour blueKnobLabelColour { 0xff141414 };
} // namespace

VantorAudioProcessorEditor::Content::Content (VantorAudioProcessor& p)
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
    inputKnob = addKnob ("input", "Input", { 150, 263, 65, 65 }, "black", false, nullptr);
    vtrGainKnob = addKnob ("vtrGain", "Gain", { 150, 263, 65, 65 }, "black", false, nullptr);
    vtrGainKnob->setVisible (false);
    addKnob ("gateThreshold", "Noise gate threshold", { 222, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("bass", "Low", { 330, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("middle", "Mid", { 396, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("treble", "High", { 466, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("highCut", "Tame", { 532, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("presence", "Presence", { 600, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("output", "Output", { 670, 263, 65, 65 }, "black", false, nullptr);
    addKnob ("pedalInput", "Pedal input gain", { 42, 436, 60, 60 }, "blue", true, nullptr);
    addKnob ("pedalTone", "Pedal tone", { 92, 436, 60, 60 }, "blue", true, nullptr);
    addKnob ("pedalOutput", "Pedal output", { 144, 436, 60, 60 }, "blue", true, nullptr);
    addKnob ("pedalMix", "Pedal mix", { 196, 436, 60, 60 }, "blue", true, nullptr);
    addKnob ("irBlend", "IR A / B blend", { 900, 442, 70, 70 }, "ir", true, nullptr);

    // Switches; the lamp follows the amp bypass too and lies over its switch.
    addSwitch ("gateEnabled", "Noise gate", "vToggle_png", { 280, 280, 32, 32 }, false);
    addSwitch ("irEnabled", "Cabinet impulse responses", "bigToggle_png", { 786, 450, 50, 50 }, false);
    addSwitch ("pedalBypass", "Pedal bypass", "pedal_toggle_png", { 124, 622, 50, 50 }, false);
    addSwitch ("ampBypass", "Amp bypass", "hToggle_png", { 820, 308, 32, 32 }, false);
    addSwitch ("ampBypass", "Amp bypass lamp", "light_png", { 800, 248, 74, 74 }, false);
    addSwitch ("tunerEnabled", "TUNER", "tuner_toggle_png", { 480, 20, 48, 25 }, false);
    switches.back()->button->setTooltip ("Tuner: mute output while tuning");

    addAndMakeVisible (cabSwitch);
    cabSwitch.setBounds (850, 450, 50, 50);
    cabAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, "cabSplit", cabSwitch);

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

    // The settings panel and its controls, in its own coordinates.
    addChildComponent (settingsPanel);
    settingsPanel.setBounds (306, 96, 414, 480);

    settingsPanel.addAndMakeVisible (settingsCloseButton);
    settingsCloseButton.setButtonText ("CLOSE");
    settingsCloseButton.setBounds (324, 20, 65, 24);
    settingsCloseButton.onClick = [this] { closeSettingsPanel(); };

    addKnob ("inputCalibration", "Shared input calibration", { 76, 115, 65, 65 }, "black", false, &settingsPanel);
    addKnob ("slim", "NAM model size", { 272, 115, 65, 65 }, "black", false, &settingsPanel);

    settingsPanel.addAndMakeVisible (outputModeBox);
    outputModeBox.setBounds (154, 305, 233, 30);
    outputModeBox.addItemList ({ "Raw", "Normalized", "Calibrated" }, 1);
    outputModeBox.setTooltip ("Raw: unchanged NAM level. Normalized: match NAM loudness metadata. "
                              "Calibrated: apply the interface calibration to NAM input and output.");
    outputModeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, "outputMode", outputModeBox);

    settingsPanel.addAndMakeVisible (ampInputSlider);
    ampInputSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    ampInputSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 74, 26);
    ampInputSlider.setBounds (150, 393, 237, 30);
    ampInputSlider.setColour (juce::Slider::thumbColourId, vtrAccentColour);
    ampInputSlider.setColour (juce::Slider::trackColourId, vtrAccentColour);
    ampInputSlider.setColour (juce::Slider::textBoxTextColourId, textColour);
    ampInputSlider.setName ("Amp input gain");
    ampInputSlider.setTooltip ("Input drive before the amp. In VTR mode this is independent of the main Gain control.");
    ampInputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, "input", ampInputSlider);
    // After binding: the attachment installs its own double-click value.
    ampInputSlider.setTextValueSuffix (" dB");
    ampInputSlider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);

    settingsPanel.addAndMakeVisible (loadPresetButton);
    loadPresetButton.setButtonText ("LOAD PRESET");
    loadPresetButton.setBounds (26, 355, 123, 27);
    loadPresetButton.onClick = [this] { choosePreset (false); };
    settingsPanel.addAndMakeVisible (savePresetButton);
    savePresetButton.setButtonText ("SAVE PRESET");
    savePresetButton.setBounds (159, 355, 123, 27);
    savePresetButton.onClick = [this] { choosePreset (true); };

    addTextToggle ("eqEnabled", "EQ", { 306, 355, 81, 27 }, &settingsPanel);

    addChildComponent (aboutPanel);
    aboutPanel.setBounds (111, 150, 800, 396);
    aboutPanel.onClose = [this] { closeAboutPanel(); };

    refresh();
    startTimerHz (25);
}

VantorAudioProcessorEditor::Content::~Content()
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
juce::Slider* VantorAudioProcessorEditor::Content::addKnob (const juce::String& paramId, const juce::String& name,
                                                            juce::Rectangle<int> bounds, const juce::String& style,
                                                            bool small, juce::Component* parent)
{
    auto record = std::make_unique<AttachedKnob>();
    auto& slider = record->slider;
    const bool inPanel = parent != nullptr;
    (inPanel ? *parent : static_cast<juce::Component&> (*this)).addAndMakeVisible (slider);

    const auto textBox = knobTextBox (paramId, bounds, style, small, inPanel);
    const auto sliderArea = bounds.isEmpty() ? textBox : (textBox.isEmpty() ? bounds : bounds.getUnion (textBox));
    slider.setBounds (sliderArea);
    slider.sliderBounds = bounds - sliderArea.getPosition();
    slider.textBoxBounds = textBox - sliderArea.getPosition();

    slider.setName (name);
    slider.setTooltip (name + ". Drag to adjust; double-click to reset. Click the value to type.");

    auto& properties = slider.getProperties();
    properties.set (vantorKnob, style);
    properties.set (parameterId, paramId);
    properties.set (vantorCaptionFontSize, captionSize (paramId, inPanel));

    slider.setTextBoxStyle (small ? juce::Slider::TextBoxAbove : juce::Slider::TextBoxBelow, false,
                            textBox.getWidth(), textBox.getHeight());
    slider.setColour (juce::Slider::textBoxTextColourId,
                      inPanel ? textColour : (style == "blue" ? blueKnobLabelColour : knobLabelColour));
    slider.setRotaryParameters (3.7699115f, 8.796459f, true);

    record->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, paramId, slider);

    // The attachment has just installed its own double-click value and text functions: ours go
    // after it. A single click with Alt resets too; many Linux window managers keep Alt+click for
    // moving windows, so there only the double-click may reach the knob.
    if (auto* parameter = processor.parameters.getParameter (paramId))
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);

    if (paramId == "input" || paramId == "output" || paramId == "gateThreshold" || paramId == "pedalInput" || paramId == "pedalOutput")
        slider.setTextValueSuffix (" dB");
    else if (paramId == "inputCalibration")
        slider.setTextValueSuffix (" dBu");

    const bool percentOfOne = paramId == "pedalMix" || paramId == "slim";
    const bool tame = paramId == "highCut";
    const int decimals = paramId == "irBlend" ? 2 : 1;

    slider.textFromValueFunction = [percentOfOne, tame, decimals] (double value) {
        if (tame)
            return juce::String (juce::roundToInt (value * 10.0)) + "%";
        if (percentOfOne)
            return juce::String (juce::roundToInt (value * 100.0)) + "%";
        return decimalText (value, decimals);
    };
    slider.valueFromTextFunction = [percentOfOne, tame] (const juce::String& text) {
        const double number = leadingNumber (text);
        return percentOfOne ? number / 100.0 : (tame ? number / 10.0 : number);
    };

    slider.updateText();
    knobs.push_back (std::move (record));
    return &slider;
}

void VantorAudioProcessorEditor::Content::addSwitch (const juce::String& paramId, const juce::String& name,
                                                     const char* imageName, juce::Rectangle<int> bounds, bool inverted)
{
    auto record = std::make_unique<AttachedButton>();
    auto imageSwitch = std::make_unique<ImageSwitch> (name, imageName, inverted);
    imageSwitch->setBoundsAroundImage (bounds);
    addAndMakeVisible (*imageSwitch);
    record->button = std::move (imageSwitch);
    record->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, paramId, *record->button);
    switches.push_back (std::move (record));
}

void VantorAudioProcessorEditor::Content::addTextButton (juce::TextButton& button, const juce::String& text,
                                                         juce::Rectangle<int> bounds, std::function<void()> onClick)
{
    addAndMakeVisible (button);
    button.setButtonText (text);
    button.setBounds (bounds);
    button.onClick = std::move (onClick);
}

void VantorAudioProcessorEditor::Content::addTextToggle (const juce::String& paramId, const juce::String& text,
                                                         juce::Rectangle<int> bounds, juce::Component* parent)
{
    auto record = std::make_unique<AttachedButton>();
    record->button = std::make_unique<juce::TextButton> (text);
    auto& button = *record->button;
    button.setClickingTogglesState (true);
    button.setTooltip (text);
    (parent != nullptr ? *parent : static_cast<juce::Component&> (*this)).addAndMakeVisible (button);
    button.setBounds (bounds);
    record->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, paramId, button);
    switches.push_back (std::move (record));
}

void VantorAudioProcessorEditor::Content::applyFixedAccent (juce::Button& button, juce::Colour accent)
{
    button.getProperties().set (vantorFixedAccent, (juce::int64) accent.getARGB());
    button.setColour (juce::TextButton::buttonColourId, panelColour);
    button.setColour (juce::TextButton::buttonOnColourId, accent.darker (0.4f));
}

//==============================================================================
// At most one of the three panels is visible. Toggle states change without notification, and a
// panel brought to the front takes the keyboard focus.

void VantorAudioProcessorEditor::Content::showCreatorPanel()
{
    creatorPanel.setVisible (true);
    settingsPanel.setVisible (false);
    aboutPanel.setVisible (false);
    settingsButton.setToggleState (false, juce::dontSendNotification);
    infoButton.setToggleState (false, juce::dontSendNotification);
    creatorPanel.toFront (true);
}

void VantorAudioProcessorEditor::Content::toggleSettingsPanel()
{
    creatorPanel.setVisible (false);
    settingsPanel.setVisible (! settingsPanel.isVisible());
    aboutPanel.setVisible (false);
    settingsButton.setToggleState (settingsPanel.isVisible(), juce::dontSendNotification);
    infoButton.setToggleState (false, juce::dontSendNotification);
    settingsPanel.toFront (true);
}

void VantorAudioProcessorEditor::Content::toggleAboutPanel()
{
    creatorPanel.setVisible (false);
    settingsPanel.setVisible (false);
    aboutPanel.setVisible (! aboutPanel.isVisible());
    settingsButton.setToggleState (false, juce::dontSendNotification);
    infoButton.setToggleState (aboutPanel.isVisible(), juce::dontSendNotification);
    aboutPanel.toFront (true);
}

void VantorAudioProcessorEditor::Content::closeSettingsPanel()
{
    creatorPanel.setVisible (false);
    settingsPanel.setVisible (false);
    settingsButton.setToggleState (false, juce::dontSendNotification);
}

void VantorAudioProcessorEditor::Content::closeAboutPanel()
{
    creatorPanel.setVisible (false);
    aboutPanel.setVisible (false);
    infoButton.setToggleState (false, juce::dontSendNotification);
}
