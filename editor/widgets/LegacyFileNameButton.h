#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantor::ui
{

/** The button that shows a file slot's file name: only its text is drawn, in the look and feel's
    display font at the height of the property vantorFontSize. A right click calls onRightClick
    and never clicks the button; a left click clicks it as usual. [message thread] */
class LegacyFileNameButton : public juce::TextButton
{
public:
    LegacyFileNameButton();
    ~LegacyFileNameButton() override;

    /** Called when the right mouse button is pressed and released on the button; may be empty. */
    std::function<void()> onRightClick;

    /** Whether the text may wrap onto a second line (one line by default). */
    void setTwoLines (bool shouldUseTwoLines);
    /** Moves the text by dx, dy inside the button (0, 0 by default). */
    void setTextOffset (int dx, int dy);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    bool twoLines = false;
    juce::Point<int> textOffset;
    bool rightPressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LegacyFileNameButton)
};

} // namespace vantor::ui
