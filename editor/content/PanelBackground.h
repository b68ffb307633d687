#pragma once

#include "look/VantorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::ui
{
/** What the main panel shows that never changes between engine switches: the background with
    the knob row's captions (one per engine), the three name plates in the accent, the cab
    routing labels and the engine caption. Drawing all of it scaled on every paint would
    resample the whole window each time, so it is drawn once per device scale, engine and accent
    into a picture of device pixels that later paints copy. Everything runs on the message
    thread. */
class PanelBackground
{
public:
    /** The look and feel gives the fonts and must outlive the background. */
    explicit PanelBackground (const VantorLookAndFeel&);

    /** Colours the name plates in the accent; the next paint draws the picture again. */
    void setAccent (juce::Colour accent);

    /** Paints the parts over a panel of that size (in design units) for the engine. */
    void paint (juce::Graphics&, int width, int height, bool vtr);

private:
    void paintLayer (juce::Graphics&, bool vtr);
    void paintCabRoutingLabels (juce::Graphics&, bool vtr);
    const juce::Image& backgroundFor (bool vtr);

    const VantorLookAndFeel& lookAndFeel;
    // Each engine's background is made at its first paint (an invalid image until then): the
    // two are the largest pictures of the panel.
    juce::Image namBackground, vtrBackground;
    juce::Image ampNamePlate, pedalNamePlate, irNamePlate;

    /** The picture of device pixels and what it was drawn for; invalid when it must be drawn again. */
    struct Layer
    {
        juce::Image image;
        float scale = 0.0f;
        bool vtrBackground = false;
    };
    Layer layer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelBackground)
};
} // namespace vantor::ui
