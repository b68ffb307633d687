#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{

/** The cabinet stage's Split / Blend switch. It knows what the output can do: with a mono output
    it is disabled and shows Blend whatever its toggle state says, and its tooltip tells why.
    [message thread] */
class CabRoutingSwitch : public juce::Button
{
public:
    CabRoutingSwitch();
    ~CabRoutingSwitch() override;

    /** Follows the processor: whether the output has two channels, the mask of loaded impulse
        responses (bit 0 A, bit 1 B) and the raw split setting (not whether split is in force,
        which is false with a mono output). Called on every refresh of the main panel. */
    void update (bool stereoOutput, int irMask, bool split);

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Image image;
    bool stereo = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabRoutingSwitch)
};

} // namespace vantor::ui
