#include "content/PanelBackground.h"

#include "look/AccentImage.h"
#include "look/BackgroundCaptions.h"
#include "look/Colours.h"

#include <cmath>

namespace vantor::ui
{
namespace
{
const juce::Colour cabLabelColour { 0xfff2ecdf };

// The picture is kept for device scales up to this; a larger snapshot is drawn directly rather
// than holding a picture of tens of megabytes.
constexpr float largestLayerScale = 3.0f;
} // namespace

PanelBackground::PanelBackground (const VantorLookAndFeel& lookAndFeelToUse)
    : lookAndFeel (lookAndFeelToUse),
      ampNamePlate (loadAccentImage ("ampName_png", vtrAccentColour)),
      pedalNamePlate (loadAccentImage ("pedalName_png", vtrAccentColour)),
      irNamePlate (loadAccentImage ("IRName_png", vtrAccentColour))
{
}

void PanelBackground::setAccent (juce::Colour accent)
{
    ampNamePlate = loadAccentImage ("ampName_png", accent);
    pedalNamePlate = loadAccentImage ("pedalName_png", accent);
    irNamePlate = loadAccentImage ("IRName_png", accent);
    layer.image = {};
}

void PanelBackground::paint (juce::Graphics& g, int width, int height, bool vtr)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f && scale <= largestLayerScale))
    {
        paintLayer (g, vtr);
        return;
    }

    if (! layer.image.isValid() || layer.scale != scale || layer.vtrBackground != vtr)
    {
        layer.image = juce::Image (juce::Image::RGB, std::max (1, (int) std::ceil ((float) width * scale)),
                                   std::max (1, (int) std::ceil ((float) height * scale)), false, juce::SoftwareImageType());
        juce::Graphics scaled (layer.image);
        scaled.addTransform (juce::AffineTransform::scale (scale));
        paintLayer (scaled, vtr);
        layer.scale = scale;
        layer.vtrBackground = vtr;
    }

    // Only a translation is left between the picture and the device. At low resampling quality
    // JUCE copies it to the nearest whole device pixel rather than resampling it for the
    // fraction of a pixel that centring the panel leaves (a quarter of a pixel at 1536 x 1013).
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (layer.image, juce::AffineTransform::scale (1.0f / scale));
}

const juce::Image& PanelBackground::backgroundFor (bool vtr)
{
    auto& background = vtr ? vtrBackground : namBackground;
    if (! background.isValid())
        background = paintBackgroundCaptions (loadAccentImage ("background_png", vtr ? vtrAccentColour : namAccentColour),
                                              lookAndFeel.getCaptionFont (16.0f), vtr);
    return background;
}

void PanelBackground::paintLayer (juce::Graphics& g, bool vtr)
{
    g.fillAll (panelColour);
    if (const auto& background = backgroundFor (vtr); background.isValid())
        g.drawImageAt (background, 0, 0);

    g.drawImage (ampNamePlate, { 364.0f, 428.0f, 290.0f, 150.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (pedalNamePlate, { 36.0f, 416.0f, 224.0f, 254.0f }, juce::RectanglePlacement::stretchToFit);
    g.drawImage (irNamePlate, { 768.0f, 412.0f, 218.0f, 260.0f }, juce::RectanglePlacement::stretchToFit);

    paintCabRoutingLabels (g, vtr);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (18.0f));
    g.drawText ("ENGINE", juce::Rectangle<int> (28, 18, 60, 29), juce::Justification::centredLeft, true);
}

void PanelBackground::paintCabRoutingLabels (juce::Graphics& g, bool vtr)
{
    // The background's "SPLIT" and "BLEND" boxes are blanked with the background next to them
    // and written again; a small area beside the switch moves 2 pixels to the right.
    if (const auto& background = backgroundFor (vtr); background.isValid())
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
} // namespace vantor::ui
