#pragma once

#include "content/ParameterControls.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vantor::ui
{
class VantorLookAndFeel;
struct PanelSettings;

/** The settings overlay (414 x 480): its frame, headings and help texts, and its eight controls,
    which it makes, places and binds: the close button, the input-calibration and model-size
    knobs, the output-mode menu, the amp input slider, the two preset buttons and the EQ switch.
    What the buttons do is its owner's: the main panel sets the three handlers. [message thread] */
class SettingsPanel : public juce::Component
{
public:
    /** The look and feel gives the fonts and the accent; it and the parameter tree must outlive
        the panel. */
    SettingsPanel (VantorLookAndFeel& lookAndFeel, juce::AudioProcessorValueTreeState& parameters);
    ~SettingsPanel() override;

    std::function<void()> onClose;      // the close button
    std::function<void()> onLoadPreset; // "LOAD PRESET"
    std::function<void()> onSavePreset; // "SAVE PRESET"

    /** Follows the processor on each refresh: knob enablement, and the model-size help text, which
        depends on whether the loaded NAM model can change size (repainted when that changes). */
    void update (const PanelSettings&);
    /** The amp input slider's thumb and track follow the engine's accent. */
    void setAccent (juce::Colour accent);

    /** Whether the loaded NAM model can change size, which selects the model-size help text. */
    bool isSlimmable() const noexcept { return slimmable; }

    void paint (juce::Graphics&) override;

private:
    VantorLookAndFeel& lookAndFeel;
    bool slimmable = false;

    // Children in this order, each attachment after the control it binds (so destroyed first).
    juce::TextButton closeButton;
    ParameterControls controls; // the two knobs and the EQ switch
    juce::ComboBox outputModeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> outputModeAttachment;
    juce::Slider ampInputSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> ampInputAttachment;
    juce::TextButton loadPresetButton, savePresetButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace vantor::ui
