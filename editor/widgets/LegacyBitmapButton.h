#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{

/** A picture button: the normal picture at rest, the clicked picture while pressed or toggled
    on (or, without one, the normal strip's second frame). Its text is never drawn, and a missing
    picture draws nothing at all. [message thread] */
class LegacyBitmapButton : public juce::TextButton
{
public:
    LegacyBitmapButton();
    ~LegacyBitmapButton() override;

    /** normalName and clickedName name picture resources (clickedName may be null: no clicked
        picture); normalFrames is the frame count of the normal picture's horizontal strip.
        Loads them with the VTR accent; from the first call on, clicks leave the keyboard focus
        where it is. */
    void setImages (const char* normalName, const char* clickedName, int normalFrames);

    /** Reloads both pictures tinted to the accent and repaints. */
    void setAccent (juce::Colour accent);

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Image normalImage, clickedImage;
    juce::String normalImageName, clickedImageName;
    int normalFrameCount = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LegacyBitmapButton)
};

} // namespace vantor::ui
