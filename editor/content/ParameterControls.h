#pragma once

#include "widgets/AttachedButton.h"
#include "widgets/AttachedKnob.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace vantor::ui
{
struct PanelSettings;

/** The knobs and switches of one panel, each bound to its host parameter: makes, places and binds
    them, owns them with their attachments (each attachment goes before its control), and follows
    the processor's state on each refresh. [message thread] */
class ParameterControls
{
public:
    /** The tree the controls bind to; it must outlive them. */
    explicit ParameterControls (juce::AudioProcessorValueTreeState& parameters);
    ~ParameterControls();

    /** Makes, places and binds one knob on the parent. `bounds` is the knob picture's rectangle;
        the value text goes above small knobs and below the others, and `inPanel` gives the
        overlay panels' larger text box. */
    BitmapKnobSlider& addKnob (juce::Component& parent, const juce::String& paramId, const juce::String& name,
                               juce::Rectangle<int> bounds, const juce::String& style, bool small, bool inPanel);
    /** Makes, places (grown until one frame of the strip fits) and binds one image switch. */
    juce::Button& addSwitch (juce::Component& parent, const juce::String& paramId, const juce::String& name,
                             const char* imageName, juce::Rectangle<int> bounds, bool inverted);
    /** A toggling text button bound to a switch parameter. */
    juce::Button& addTextToggle (juce::Component& parent, const juce::String& paramId, const juce::String& text,
                                 juce::Rectangle<int> bounds);

    /** Enables each knob by the switches it depends on; the IR blend knob also says why not. */
    void update (const PanelSettings&);
    /** Reloads every image switch's strip in the accent. */
    void setAccent (juce::Colour accent);

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::vector<std::unique_ptr<AttachedKnob>> knobs;      // in creation order
    std::vector<std::unique_ptr<AttachedButton>> switches; // in creation order

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterControls)
};
} // namespace vantor::ui
