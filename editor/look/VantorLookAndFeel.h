#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{
/** The editor's look and feel: it keeps the accent in force, the three knob strips and the two
    typefaces, gives JUCE's widgets the interface's colours and fonts, and draws knobs, buttons and
    knob value labels. All other drawing is LookAndFeel_V4's, coloured by setAccent.

    The main panel owns one and sets it on itself; components using it must be detached before it
    is destroyed. [message thread] */
class VantorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Loads the strips and typefaces and starts with the VTR accent. */
    VantorLookAndFeel();
    ~VantorLookAndFeel() override;

    /** Makes the colour the accent: reloads the blue knob strip in it and sets the 27 widget
        colours that follow it. Repaints nothing; the caller repaints. */
    void setAccent (juce::Colour newAccent);
    juce::Colour getAccent() const { return accent; }

    /** Fonts at a height in design units. Without their typeface they fall back to the default
        one: bold for the display font, plain for the body and caption fonts. */
    juce::Font getDisplayFont (float height) const;
    juce::Font getBodyFont (float height) const;
    juce::Font getCaptionFont (float height) const;

    /** The frame a knob strip of `frames` frames shows at a position of 0 to 1: to nearest, ties
        to even, clamped to the strip. */
    static int knobFrame (int frames, float position);

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

private:
    juce::Colour accent;
    juce::Image blackStrip; // 129 frames side by side
    juce::Image blueStrip;  // 128 frames side by side, in the accent
    juce::Image irStrip;    // 101 frames one above the other
    juce::Typeface::Ptr displayTypeface;
    juce::Typeface::Ptr bodyTypeface;

    friend struct VantorLookAndFeelProbe; // tests swap the strips for synthetic ones

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorLookAndFeel)
};
} // namespace vantor::ui
