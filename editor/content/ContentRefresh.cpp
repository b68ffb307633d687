#include "content/Content.h"

#include "look/Colours.h"

// Until the full refresh and painting come here, the panel follows only the engine: its accent
// and the background captioned for it.

void VantorAudioProcessorEditor::Content::timerCallback()
{
    refresh();
}

void VantorAudioProcessorEditor::Content::refresh()
{
    setEngineAccent (processor.parameters.getRawParameterValue ("engineMode")->load() > 0.5f);
}

void VantorAudioProcessorEditor::Content::setEngineAccent (bool vtr)
{
    if (lastAccentState == (vtr ? 1 : 0))
        return;
    lastAccentState = vtr ? 1 : 0;
    lookAndFeel.setAccent (vtr ? vantor::ui::vtrAccentColour : vantor::ui::namAccentColour);
    repaint();
}

void VantorAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    g.fillAll (vantor::ui::panelColour);
    const bool vtr = processor.parameters.getRawParameterValue ("engineMode")->load() > 0.5f;
    if (const auto& background = vtr ? vtrBackground : namBackground; background.isValid())
        g.drawImageAt (background, 0, 0);
}

void VantorAudioProcessorEditor::Content::paintCabRoutingLabels (juce::Graphics&) {}

void VantorAudioProcessorEditor::Content::paintMeters (juce::Graphics&, juce::Rectangle<int>, const float[2]) {}

void VantorAudioProcessorEditor::Content::paintTuner (juce::Graphics&) {}
