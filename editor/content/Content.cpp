#include "content/Content.h"
#include "look/AccentImage.h"
#include "look/BackgroundCaptions.h"
#include "look/Colours.h"

using namespace vantor::ui;

VantorAudioProcessorEditor::Content::Content (VantorAudioProcessor& p)
    : processor (p)
{
    setSize (designWidth, designHeight);
    setOpaque (true);
    setLookAndFeel (&lookAndFeel);

    const auto captionFont = lookAndFeel.getCaptionFont (16.0f);
    namBackground = paintBackgroundCaptions (loadAccentImage ("background_png", namAccentColour), captionFont, false);
    vtrBackground = paintBackgroundCaptions (loadAccentImage ("background_png", vtrAccentColour), captionFont, true);

    showEngine (vtrEngineSelected());
    startTimerHz (25);
}

VantorAudioProcessorEditor::Content::~Content()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void VantorAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    g.fillAll (panelColour);
    g.drawImageAt (showingVtr ? vtrBackground : namBackground, 0, 0);
}

void VantorAudioProcessorEditor::Content::timerCallback()
{
    if (const bool vtr = vtrEngineSelected(); vtr != showingVtr)
        showEngine (vtr);
}

bool VantorAudioProcessorEditor::Content::vtrEngineSelected() const
{
    const auto* engine = processor.parameters.getRawParameterValue ("engineMode");
    return engine != nullptr && engine->load() > 0.5f;
}

void VantorAudioProcessorEditor::Content::showEngine (bool vtr)
{
    showingVtr = vtr;
    lookAndFeel.setAccent (vtr ? vtrAccentColour : namAccentColour);
    repaint();
}
