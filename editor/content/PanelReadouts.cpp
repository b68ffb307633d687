/*
 * Draws the panel's meters, tuner, loading note and message bar, and repaints only the areas whose
 * picture changed. The caller runs readLevels to fold the processor's levels into the held peaks,
 * then show. show builds a Shown snapshot with readoutsToShow, compares it field by field with the
 * last one in repaintChanged, and then stores it. paint draws from that stored snapshot and the
 * held levels. The tuner strip is loaded only when the tuner first shows, and setAccent drops it
 * so that it is loaded again in the new accent.
 */
#include "content/PanelReadouts.h"

#include "look/AccentImage.h"
#include "look/Colours.h"

namespace vantor::ui
{
namespace
{
// Where the readouts lie on the panel, in design units.
const juce::Rectangle<int> inputMeterArea { 77, 216, 13, 197 };
const juce::Rectangle<int> outputMeterArea { 929, 212, 13, 197 };
const juce::Rectangle<int> loadingArea { 650, 23, 150, 18 };
const juce::Rectangle<int> messageArea { 274, 593, 466, 58 };
const juce::Rectangle<int> messageTextArea { 288, 601, 438, 42 };
const juce::Rectangle<int> tunerStripArea { 450, 68, 109, 42 };
const juce::Rectangle<float> needleArea { 500.5f, 89.0f, 8.0f, 32.0f };
const juce::Rectangle<int> octaveArea { 450, 118, 109, 24 };
const juce::Rectangle<int> mutedArea { 450, 140, 109, 18 };
// One repaint region for every tuner part: the needle's 500.5..508.5 becomes 500..509, and the
// union is (450, 68, 109, 90), from the strip's top to the muted line's bottom at 158.
const juce::Rectangle<int> tunerArea = tunerStripArea.getUnion (needleArea.getSmallestIntegerContainer())
                                           .getUnion (octaveArea)
                                           .getUnion (mutedArea);

// A pair's bars start at x and x + 8, so 5 + 8 fills the 13-wide area with a 3-pixel gap between
// the bars.
constexpr int meterBarWidth = 5, meterBarSpacing = 8;

// Bar 0 and 1: input left and right; 2 and 3: output left and right.
juce::Rectangle<int> meterBar (int bar)
{
    // For example, bar 3 is the output's right bar: x 929 + 8 = 937, y 212, 5 wide and 197 high;
    // paintMeters computes the same rectangle for each bar, so each repaint covers exactly the bar
    // drawn there.
    const auto& area = bar < 2 ? inputMeterArea : outputMeterArea;
    return { area.getX() + (bar % 2) * meterBarSpacing, area.getY(), meterBarWidth, area.getHeight() };
}
} // namespace

// Only the needle is loaded here, in the default accent; the tuner strip stays invalid until
// readoutsToShow needs it.
PanelReadouts::PanelReadouts (const VantorAudioProcessor& processorToRead, const VantorLookAndFeel& lookAndFeelToUse,
                              juce::Component& panelToPaint)
    : processor (processorToRead),
      lookAndFeel (lookAndFeelToUse),
      panel (panelToPaint),
      needleImage (loadAccentImage ("needle_png", vtrAccentColour))
{
}

void PanelReadouts::readLevels()
{
    for (size_t c = 0; c < 2; ++c)
    {
        shownInputLevels[c] = decayedMeterLevel (shownInputLevels[c], processor.inputLevels[c].load());
        shownOutputLevels[c] = decayedMeterLevel (shownOutputLevels[c], processor.outputLevels[c].load());
    }
    // With a mono bus, both bars of the pair show channel 0.
    if (processor.getTotalNumInputChannels() == 1)
        shownInputLevels[1] = shownInputLevels[0];
    if (processor.getTotalNumOutputChannels() == 1)
        shownOutputLevels[1] = shownOutputLevels[0];
}

void PanelReadouts::setAccent (juce::Colour accent)
{
    tunerStrip = {}; // the next show() that shows the tuner loads it for this accent
    // The needle is reloaded at once, because paintTuner draws it whenever the strip is valid.
    needleImage = loadAccentImage ("needle_png", accent);
}

void PanelReadouts::show (const juce::String& message)
{
    // The snapshot must be built before repaintChanged, which compares it with the old one and
    // then overwrites it.
    repaintChanged (readoutsToShow (message));
}

PanelReadouts::Shown PanelReadouts::readoutsToShow (const juce::String& message)
{
    Shown next;
    // The pointers follow meterBar's numbering, so bar n's level and rectangle match.
    const float* levels[] = { &shownInputLevels[0], &shownInputLevels[1], &shownOutputLevels[0], &shownOutputLevels[1] };
    for (int bar = 0; bar < 4; ++bar)
    {
        next.meterPixels[bar] = meterBarHeight (*levels[bar], meterBar (bar).getHeight());
        next.meterClips[bar] = meterClips (*levels[bar]);
    }
    next.loading = processor.isLoadingChain();
    const bool tunerEnabled = processor.parameterValue (pTunerEnabled) >= 0.5f;
    // If the load gives an invalid image, tunerOn stays false and the load is tried again on the
    // next show.
    if (tunerEnabled && ! tunerStrip.isValid())
        tunerStrip = loadAccentImage ("tunerFrames_png", lookAndFeel.getAccent());
    next.tunerOn = tunerEnabled && tunerStrip.isValid();
    // While the tuner is off, next.tuner keeps its defaults, so switching the tuner off changes
    // tunerOn and repaints the area once.
    if (next.tunerOn)
        next.tuner = readTuner (processor.tunerFrequency.load());
    next.message = message;
    return next;
}

void PanelReadouts::repaintChanged (const Shown& next)
{
    // shown starts with -1 pixels per bar, which meterBarHeight never returns, so the first show
    // repaints every bar.
    for (int bar = 0; bar < 4; ++bar)
        if (next.meterPixels[bar] != shown.meterPixels[bar] || next.meterClips[bar] != shown.meterClips[bar])
            panel.repaint (meterBar (bar));

    if (next.loading != shown.loading)
        panel.repaint (loadingArea);

    // Steps and octave are not compared: paintTuner uses only the frame, the text and the opacity,
    // and the octave is already part of the text.
    if (next.tunerOn != shown.tunerOn || next.tuner.frame != shown.tuner.frame || next.tuner.text != shown.tuner.text
        || next.tuner.opacity != shown.tuner.opacity)
        panel.repaint (tunerArea);

    if (next.message != shown.message)
        panel.repaint (messageArea);

    shown = next;
}

//==============================================================================
void PanelReadouts::paint (juce::Graphics& g)
{
    const auto accent = lookAndFeel.getAccent();
    if (shown.loading)
    {
        g.setColour (accent.brighter (0.2f));
        g.setFont (lookAndFeel.getBodyFont (11.0f));
        g.drawText ("Loading...", loadingArea, juce::Justification::centredLeft, true);
    }

    // The meters are drawn from the held levels, with the same meterBarHeight that readoutsToShow
    // used, rather than from the snapshot's pixel counts.
    paintMeters (g, inputMeterArea, shownInputLevels);
    paintMeters (g, outputMeterArea, shownOutputLevels);
    paintTuner (g);

    // When the message becomes empty, repaintChanged still repaints messageArea, and nothing is
    // drawn there, so the background shows.
    if (shown.message.isNotEmpty())
    {
        g.setColour (accent.darker (0.7f));
        g.fillRoundedRectangle (messageArea.toFloat(), 4.0f);
        g.setColour (accent.interpolatedWith (textColour, 0.8f));
        g.setFont (lookAndFeel.getBodyFont (12.0f));
        g.drawFittedText (shown.message, messageTextArea, juce::Justification::centredLeft, 3);
    }
}

void PanelReadouts::paintMeters (juce::Graphics& g, juce::Rectangle<int> area, const float levels[2])
{
    for (int c = 0; c < 2; ++c)
    {
        const juce::Rectangle<int> bar (area.getX() + c * meterBarSpacing, area.getY(), meterBarWidth, area.getHeight());
        g.setColour (meterBackgroundColour);
        g.fillRect (bar);

        const float level = levels[c];
        const int lit = meterBarHeight (level, bar.getHeight());
        g.setColour (meterClips (level) ? meterClipColour : lookAndFeel.getAccent());
        // The lit part grows from the bottom: with top 216 and height 197 the bottom is 413, so 50
        // lit pixels fill rows 363 to 412.
        g.fillRect (bar.withTop (bar.getBottom() - lit));
    }
}

void PanelReadouts::paintTuner (juce::Graphics& g)
{
    // What the last show() read: the tuner switch, and the note of the detected frequency.
    if (! shown.tunerOn || ! tunerStrip.isValid())
        return;

    const auto& reading = shown.tuner;
    // Integer division: a 10080-pixel strip gives 42 rows per frame, and frame 12 is source rows
    // 504 to 545.
    const int frameHeight = tunerStrip.getHeight() / tunerFramesPerOctave;

    g.setOpacity (reading.opacity);
    g.drawImage (tunerStrip, tunerStripArea.getX(), tunerStripArea.getY(), tunerStripArea.getWidth(), tunerStripArea.getHeight(),
                 0, reading.frame * frameHeight, tunerStrip.getWidth(), frameHeight);
    // Only the strip is dimmed; the needle and the text are drawn at full opacity.
    g.setOpacity (1.0f);

    g.drawImage (needleImage, needleArea, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colours::white);
    g.setFont (lookAndFeel.getDisplayFont (20.0f));
    g.drawText (reading.text, octaveArea, juce::Justification::centred, true);

    g.setColour (lookAndFeel.getAccent().brighter (0.3f));
    g.setFont (lookAndFeel.getDisplayFont (15.0f));
    g.drawText ("OUTPUT MUTED", mutedArea, juce::Justification::centred, true);
}
} // namespace vantor::ui
