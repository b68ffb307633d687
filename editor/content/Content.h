#pragma once

#include "VantorAudioProcessorEditor.h"
#include "look/VantorLookAndFeel.h"

/** The main panel, 1024 x 675 design units, never resized (the window scales it).

    For now it shows only the front panel's background of the engine in force, captioned for that
    engine, and follows the engine parameter; the controls come with the full main panel. */
class VantorAudioProcessorEditor::Content : public juce::Component,
                                            private juce::Timer
{
public:
    explicit Content (VantorAudioProcessor&);
    ~Content() override;

    void paint (juce::Graphics&) override;

    /** True while the panel shows the VTR engine's background and accent. */
    bool showsVtrEngine() const { return showingVtr; }

private:
    void timerCallback() override;
    bool vtrEngineSelected() const;
    void showEngine (bool vtr);

    VantorAudioProcessor& processor;
    vantor::ui::VantorLookAndFeel lookAndFeel;
    juce::Image namBackground; // re-tinted and captioned for each engine once, when the panel is built
    juce::Image vtrBackground;
    bool showingVtr = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
