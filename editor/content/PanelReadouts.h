#pragma once

#include "VantorAudioProcessor.h"
#include "content/PanelDisplays.h"
#include "look/VantorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{
/** What the main panel shows that changes between refreshes, drawn by the panel itself rather
    than by child components: the input and output meters, the tuner, "Loading..." and the
    message bar. Each refresh repaints only the areas whose picture differs from what was shown.
    Everything runs on the message thread. */
class PanelReadouts
{
public:
    /** The processor, the look and feel (accent and fonts) and the panel they are drawn on must
        outlive the readouts. */
    PanelReadouts (const VantorAudioProcessor&, const VantorLookAndFeel&, juce::Component& panel);

    /** Takes the processor's levels into the meters: a held peak falls by a fixed factor per
        call unless the processor's level is higher. */
    void readLevels();
    /** The tuner's pictures in that accent (the strip is made again when the tuner next shows). */
    void setAccent (juce::Colour accent);
    /** Reads the tuner and the loading state, takes the message bar's text and repaints what
        changed; call after readLevels and setAccent. */
    void show (const juce::String& message);
    /** Draws what the last show() took, over the panel's background. */
    void paint (juce::Graphics&);

    /** The message bar's text as the last show() took it. */
    const juce::String& getMessage() const noexcept { return shown.message; }

private:
    /** What the readouts show, as the last show() left them for paint. */
    struct Shown
    {
        int meterPixels[4] { -1, -1, -1, -1 }; // lit pixels per bar: input left, right, output left, right
        bool meterClips[4] {};
        bool loading = false;
        bool tunerOn = false;
        TunerReading tuner;
        juce::String message;
    };

    Shown readoutsToShow (const juce::String& message);
    void repaintChanged (const Shown&);
    void paintMeters (juce::Graphics&, juce::Rectangle<int> area, const float levels[2]);
    void paintTuner (juce::Graphics&);

    const VantorAudioProcessor& processor;
    const VantorLookAndFeel& lookAndFeel;
    juce::Component& panel;
    // The tuner's strip is made when it is first shown, not with the panel, for the accent in
    // force (invalid until the tuner shows).
    juce::Image tunerStrip, needleImage;
    float shownInputLevels[2] {};
    float shownOutputLevels[2] {};
    Shown shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelReadouts)
};
} // namespace vantor::ui
