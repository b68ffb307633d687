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

/** Where one knob sits and how its value text looks there: what only its place decides. */
struct KnobPlace
{
    juce::Rectangle<int> bounds; // the knob picture's rectangle
    const char* style;           // the filmstrip: "black", "blue" or "ir"
    bool small = false;          // the value text goes above the knob, else below it
    bool inPanel = false;        // on an overlay panel: the larger text box in the panel's text colour
    float captionSize = 15.0f;   // height of the value text
    int textShift = 0;           // the value text box moved left by this, under a wide caption
};

/** The knobs and switches of one panel, each bound to its host parameter: makes, places and binds
    them, owns them with their attachments (each attachment goes before its control), and follows
    the processor's state on each refresh. [message thread] */
class ParameterControls
{
public:
    /** The tree the controls bind to; it must outlive them. */
    explicit ParameterControls (juce::AudioProcessorValueTreeState& parameters);
    ~ParameterControls();

    /** Makes, places and binds one knob on the parent, for the parameter at that index of
        parameterTable. */
    BitmapKnobSlider& addKnob (juce::Component& parent, int parameter, const juce::String& name, const KnobPlace& place);
    /** Makes, places (grown until one frame of the strip fits) and binds one image switch. */
    juce::Button& addSwitch (juce::Component& parent, int parameter, const juce::String& name,
                             const char* imageName, juce::Rectangle<int> bounds, bool inverted);
    /** A toggling text button bound to a switch parameter. */
    juce::Button& addTextToggle (juce::Component& parent, int parameter, const juce::String& text,
                                 juce::Rectangle<int> bounds);

    /** Enables each knob by the switches it depends on; the IR blend knob also says why not. */
    void update (const PanelSettings&);
    /** Reloads every image switch's strip in the accent. */
    void setAccent (juce::Colour accent);

private:
    struct BoundKnob
    {
        int parameter; // index into parameterTable
        std::unique_ptr<AttachedKnob> knob;
    };

    juce::AudioProcessorValueTreeState& parameters;
    std::vector<BoundKnob> knobs;                          // in creation order
    std::vector<std::unique_ptr<AttachedButton>> switches; // in creation order

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterControls)
};
} // namespace vantor::ui
