#include "content/Content.h"

#include "content/PanelDisplays.h"
#include "content/SlotFolder.h"
#include "look/AccentImage.h"
#include "look/BackgroundCaptions.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"

#include <cmath>

namespace vantor::ui
{

namespace
{
// Every value is read as the processor plays it, not raw: a NaN a host left in a switch must not
// disable knobs that the processor still uses.
bool vtrEngineSelected (const VantorAudioProcessor& processor)
{
    return processor.parameterValue (pEngineMode) > 0.5f;
}

const juce::Colour cabLabelColour { 0xfff2ecdf };

// Where the panel draws what changes between ticks, in design units.
const juce::Rectangle<int> inputMeterArea { 77, 216, 13, 197 };
const juce::Rectangle<int> outputMeterArea { 929, 212, 13, 197 };
const juce::Rectangle<int> loadingArea { 650, 23, 150, 18 };
const juce::Rectangle<int> messageArea { 274, 593, 466, 58 };
const juce::Rectangle<int> messageTextArea { 288, 601, 438, 42 };
const juce::Rectangle<int> tunerStripArea { 450, 68, 109, 42 };
const juce::Rectangle<float> needleArea { 500.5f, 89.0f, 8.0f, 32.0f };
const juce::Rectangle<int> octaveArea { 450, 118, 109, 24 };
const juce::Rectangle<int> mutedArea { 450, 140, 109, 18 };
const juce::Rectangle<int> tunerArea = tunerStripArea.getUnion (needleArea.getSmallestIntegerContainer())
                                           .getUnion (octaveArea)
                                           .getUnion (mutedArea);

constexpr int meterBarWidth = 5, meterBarSpacing = 8;

// Bar 0 and 1: input left and right; 2 and 3: output left and right.
juce::Rectangle<int> meterBar (int bar)
{
    const auto& area = bar < 2 ? inputMeterArea : outputMeterArea;
    return { area.getX() + (bar % 2) * meterBarSpacing, area.getY(), meterBarWidth, area.getHeight() };
}

// The unchanging layer is kept for device scales up to this; a larger snapshot is drawn directly
// rather than holding a picture of tens of megabytes.
constexpr float largestLayerScale = 3.0f;
} // namespace

//==============================================================================
void Content::timerCallback()
{
    refresh();
}

void Content::refresh()
{
    // File slots: the file that plays, or what to load.
    for (int slot = 0; slot < 4; ++slot)
    {
        const auto fileSlot = static_cast<FileSlot> (slot);
        const bool model = holdsModel (fileSlot);
        const auto name = model ? processor.getModelDisplayName (fileSlot) : processor.getImpulseResponseDisplayName (fileSlot);
        const auto file = model ? processor.getModelFile (fileSlot) : processor.getImpulseResponseFile (fileSlot);
        auto& button = fileSlots[(size_t) slot].nameButton;
        button.setButtonText (slotButtonText (slot, name));
        button.setTooltip (slotTooltip (slot, slotKind (slot).name, name, file.getFullPathName()));
    }

    const int outputs = processor.getTotalNumOutputChannels();
    const int irMask = processor.loadedIrMask.load();
    cabSwitch.update (outputs == 2, irMask, processor.parameterValue (pCabSplit) >= 0.5f);

    // Meters: a held peak falls by a fixed factor per tick unless the processor's level is higher.
    for (size_t c = 0; c < 2; ++c)
    {
        shownInputLevels[c] = decayedMeterLevel (shownInputLevels[c], processor.inputLevels[c].load());
        shownOutputLevels[c] = decayedMeterLevel (shownOutputLevels[c], processor.outputLevels[c].load());
    }
    if (processor.getTotalNumInputChannels() == 1)
        shownInputLevels[1] = shownInputLevels[0];
    if (outputs == 1)
        shownOutputLevels[1] = shownOutputLevels[0];

    const bool vtr = vtrEngineSelected (processor);
    setEngineAccent (vtr);
    vtrButton.setToggleState (vtr, juce::dontSendNotification);
    namButton.setToggleState (! vtr, juce::dontSendNotification);
    inputKnob->setVisible (! vtr);
    vtrGainKnob->setVisible (vtr);
    vtrGainKnob->setTooltip (vtrGainTooltip);

    PanelSettings settings;
    settings.ampBypass = processor.parameterValue (pAmpBypass);
    settings.pedalBypass = processor.parameterValue (pPedalBypass);
    settings.eqEnabled = processor.parameterValue (pEqEnabled);
    settings.outputMode = processor.parameterValue (pOutputMode);
    settings.gateEnabled = processor.parameterValue (pGateEnabled);
    settings.irEnabled = processor.parameterValue (pIrEnabled);
    settings.loadedIrMask = irMask;
    settings.splitActive = processor.isCabSplitActive();
    settings.modelIsSlimmable = processor.modelIsSlimmable.load();

    controls.update (settings);
    settingsPanel.update (settings);

    messageText = ownStatus.isNotEmpty() ? ownStatus : processor.getStatusMessage();

    // Children repaint themselves when their text, state, enablement or visibility changes; the
    // panel repaints only the displays whose picture differs from what it shows.
    repaintChangedDisplays (displaysToShow());
}

Content::ShownDisplays Content::displaysToShow()
{
    ShownDisplays next;
    const float* levels[] = { &shownInputLevels[0], &shownInputLevels[1], &shownOutputLevels[0], &shownOutputLevels[1] };
    for (int bar = 0; bar < 4; ++bar)
    {
        next.meterPixels[bar] = meterBarHeight (*levels[bar], meterBar (bar).getHeight());
        next.meterClips[bar] = meterClips (*levels[bar]);
    }
    next.loading = processor.reloadPending.load();
    const bool tunerEnabled = processor.parameterValue (pTunerEnabled) >= 0.5f;
    if (tunerEnabled && ! tunerStrip.isValid())
        tunerStrip = loadAccentImage ("tunerFrames_png", lookAndFeel.getAccent());
    next.tunerOn = tunerEnabled && tunerStrip.isValid();
    if (next.tunerOn)
        next.tuner = readTuner (processor.tunerFrequency.load());
    next.message = messageText;
    return next;
}

void Content::repaintChangedDisplays (const ShownDisplays& next)
{
    for (int bar = 0; bar < 4; ++bar)
        if (next.meterPixels[bar] != shown.meterPixels[bar] || next.meterClips[bar] != shown.meterClips[bar])
            repaint (meterBar (bar));

    if (next.loading != shown.loading)
        repaint (loadingArea);

    if (next.tunerOn != shown.tunerOn || next.tuner.frame != shown.tuner.frame || next.tuner.text != shown.tuner.text
        || next.tuner.opacity != shown.tuner.opacity)
        repaint (tunerArea);

    if (next.message != shown.message)
        repaint (messageArea);

    shown = next;
}

//==============================================================================
void Content::setEngineAccent (bool vtr)
{
    if (lastAccentState == (vtr ? 1 : 0))
        return;
    lastAccentState = vtr ? 1 : 0;

    const auto accent = vtr ? vtrAccentColour : namAccentColour;
    lookAndFeel.setAccent (accent);

    controls.setAccent (accent);

    for (auto* button : { &settingsButton, &resetButton, &infoButton, &shopButton })
        button->setAccent (accent);
    for (auto& slot : fileSlots)
        for (auto* button : { &slot.previousButton, &slot.nextButton, &slot.loadButton })
            button->setAccent (accent);

    ampNamePlate = loadAccentImage ("ampName_png", accent);
    pedalNamePlate = loadAccentImage ("pedalName_png", accent);
    irNamePlate = loadAccentImage ("IRName_png", accent);
    tunerStrip = {}; // the next refresh that shows the tuner loads it for this accent
    needleImage = loadAccentImage ("needle_png", accent);

    settingsPanel.setAccent (accent);

    creatorPanel.updateAccent();
    aboutPanel.updateAccent();

    sendLookAndFeelChange();
    repaint();
}

//==============================================================================
void Content::paint (juce::Graphics& g)
{
    paintUnchangingParts (g);

    const auto accent = lookAndFeel.getAccent();
    if (shown.loading)
    {
        g.setColour (accent.brighter (0.2f));
        g.setFont (lookAndFeel.getBodyFont (11.0f));
        g.drawText ("Loading...", loadingArea, juce::Justification::centredLeft, true);
    }

    paintMeters (g, inputMeterArea, shownInputLevels);
    paintMeters (g, outputMeterArea, shownOutputLevels);
    paintTuner (g);

    if (messageText.isNotEmpty())
    {
        g.setColour (accent.darker (0.7f));
        g.fillRoundedRectangle (messageArea.toFloat(), 4.0f);
        g.setColour (accent.interpolatedWith (textColour, 0.8f));
        g.setFont (lookAndFeel.getBodyFont (12.0f));
        g.drawFittedText (messageText, messageTextArea, juce::Justification::centredLeft, 3);
    }
}

const juce::Image& Content::backgroundToPaint()
{
    const bool vtr = vtrEngineSelected (processor);
    auto& background = vtr ? vtrBackground : namBackground;
    if (! background.isValid())
        background = paintBackgroundCaptions (loadAccentImage ("background_png", vtr ? vtrAccentColour : namAccentColour),
                                              lookAndFeel.getCaptionFont (16.0f), vtr);
    return background;
}

void Content::paintUnchangingParts (juce::Graphics& g)
{
    // Scaling the 1024 x 675 background by the window's scale on every paint would cost a
    // resampling of the whole window each time: it is drawn once per device scale (and engine)
    // into a picture of device pixels, which every later paint copies.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f && scale <= largestLayerScale))
    {
        paintUnchangingLayer (g);
        return;
    }

    const bool vtr = vtrEngineSelected (processor);
    if (! unchanging.image.isValid() || unchanging.scale != scale || unchanging.vtrBackground != vtr
        || unchanging.accentState != lastAccentState)
    {
        unchanging.image = juce::Image (juce::Image::RGB, std::max (1, (int) std::ceil ((float) getWidth() * scale)),
                                        std::max (1, (int) std::ceil ((float) getHeight() * scale)), false,
                                        juce::SoftwareImageType());
        juce::Graphics layer (unchanging.image);
        layer.addTransform (juce::AffineTransform::scale (scale));
        paintUnchangingLayer (layer);
        unchanging.scale = scale;
        unchanging.vtrBackground = vtr;
        unchanging.accentState = lastAccentState;
    }

    // Only a translation is left between the picture and the device. At low resampling quality
    // JUCE copies it to the nearest whole device pixel rather than resampling it for the
    // fraction of a pixel that centring the panel leaves (a quarter of a pixel at 1536 x 1013).
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (unchanging.image, juce::AffineTransform::scale (1.0f / scale));
}

void Content::paintUnchangingLayer (juce::Graphics& g)
{
    g.fillAll (panelColour);
    if (const auto& background = backgroundToPaint(); background.isValid())
        g.drawImageAt (background, 0, 0);

    g.drawImage (ampNamePlate, { 364.0f, 428.0f, 290.0f, 150.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (pedalNamePlate, { 36.0f, 416.0f, 224.0f, 254.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (irNamePlate, { 768.0f, 412.0f, 218.0f, 260.0f }, juce::RectanglePlacement::stretchToFit);

    paintCabRoutingLabels (g);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (18.0f));
    g.drawText ("ENGINE", juce::Rectangle<int> (28, 18, 60, 29), juce::Justification::centredLeft, true);
}

void Content::paintCabRoutingLabels (juce::Graphics& g)
{
    // The background's "SPLIT" and "BLEND" boxes are blanked with the background next to them
    // and written again; a small area beside the switch moves 2 pixels to the right.
    if (const auto& background = backgroundToPaint(); background.isValid())
    {
        struct Patch { int dx, dy, w, h, sx, sy; };
        for (const auto p : { Patch { 796, 436, 27, 13, 796, 449 }, Patch { 798, 436, 27, 13, 796, 436 },
                              Patch { 849, 434, 52, 18, 849, 452 }, Patch { 850, 503, 50, 18, 850, 484 } })
            g.drawImage (background, p.dx, p.dy, p.w, p.h, p.sx, p.sy, p.w, p.h);
    }

    g.setColour (cabLabelColour);
    g.setFont (lookAndFeel.getBodyFont (14.0f));
    g.drawText ("SPLIT", juce::Rectangle<int> (849, 434, 52, 18), juce::Justification::centred, false);
    g.drawText ("BLEND", juce::Rectangle<int> (850, 503, 50, 18), juce::Justification::centred, false);
}

void Content::paintMeters (juce::Graphics& g, juce::Rectangle<int> area, const float levels[2])
{
    for (int c = 0; c < 2; ++c)
    {
        const juce::Rectangle<int> bar (area.getX() + c * meterBarSpacing, area.getY(), meterBarWidth, area.getHeight());
        g.setColour (meterBackgroundColour);
        g.fillRect (bar);

        const float level = levels[c];
        const int lit = meterBarHeight (level, bar.getHeight());
        g.setColour (meterClips (level) ? meterClipColour : lookAndFeel.getAccent());
        g.fillRect (bar.withTop (bar.getBottom() - lit));
    }
}

void Content::paintTuner (juce::Graphics& g)
{
    // What the last refresh read: the tuner switch, and the note of the detected frequency.
    if (! shown.tunerOn || ! tunerStrip.isValid())
        return;

    const auto& reading = shown.tuner;
    const int frameHeight = tunerStrip.getHeight() / tunerFramesPerOctave;

    g.setOpacity (reading.opacity);
    g.drawImage (tunerStrip, tunerStripArea.getX(), tunerStripArea.getY(), tunerStripArea.getWidth(), tunerStripArea.getHeight(),
                 0, reading.frame * frameHeight, tunerStrip.getWidth(), frameHeight);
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
