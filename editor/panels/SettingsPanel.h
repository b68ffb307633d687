#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{
class VantorLookAndFeel;

/** The frame, headings and help texts of the settings overlay (414 x 480). Its controls belong to
    the main panel, which adds them as children and places them. [message thread] */
class SettingsPanel : public juce::Component
{
public:
    /** The look and feel gives the fonts and the accent; it must outlive the panel. */
    explicit SettingsPanel (VantorLookAndFeel& lookAndFeel);
    ~SettingsPanel() override;

    /** Whether the loaded NAM model can change size, which selects the model-size help text.
        The main panel sets it and repaints the panel when it changes. */
    bool slimmable = false;

    void paint (juce::Graphics&) override;

private:
    VantorLookAndFeel& lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace vantor::ui
