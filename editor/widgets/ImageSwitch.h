#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{

/** A two-state switch drawn from a horizontal strip of two frames: frame 1 while the toggle
    state differs from `inverted`, else frame 0. A click toggles it without taking the keyboard
    focus; its tooltip is its name. A missing picture leaves it blank but for the focus mark.
    [message thread] */
class ImageSwitch : public juce::Button
{
public:
    /** imageName names a picture resource; it is loaded with the VTR accent. */
    ImageSwitch (const juce::String& name, const char* imageName, bool inverted);
    ~ImageSwitch() override;

    /** Reloads the picture tinted to the accent and repaints. */
    void setAccent (juce::Colour accent);

    /** Sets the bounds to r grown evenly, where needed, until one frame of the picture fits;
        a rectangle at least as large as a frame is kept. */
    void setBoundsAroundImage (juce::Rectangle<int> r);

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Image image;
    juce::String imageName;
    bool inverted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageSwitch)
};

} // namespace vantor::ui
