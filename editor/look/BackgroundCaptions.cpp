/*
 * Rewrites the knob-row captions of the background picture. paintBackgroundCaptions copies the
 * picture and blends away every caption's old text box with eraseCaptionBox. Only then does it
 * open a Graphics context on the copy and draw all nine captions in one colour and the given font.
 * The shared source picture is never written.
 */
#include "look/BackgroundCaptions.h"

#include <algorithm>
#include <vector>

namespace vantor::ui
{
namespace
{
// eraseBox holds the old text that is blended away. textArea is the wider box the new caption is
// centred in. A null text stands for the first caption, whose word depends on the engine.
struct Caption
{
    juce::Rectangle<int> eraseBox;
    juce::Rectangle<int> textArea;
    const char* text;
};

// The first caption names the first knob: the amplifier's gain in the VTR engine, else its input.
constexpr const char* firstCaptionVtr = "GAIN";
constexpr const char* firstCaptionNam = "INPUT";

// The nine captions run left to right along the knob row; every erase box spans rows 255 to 269
// and every text area rows 252 to 271.
const Caption captions[] = {
    { { 168, 255, 30, 15 }, { 150, 252, 65, 20 }, nullptr },
    { { 226, 255, 53, 15 }, { 220, 252, 69, 20 }, "THRESHOLD" },
    { { 349, 255, 25, 15 }, { 330, 252, 65, 20 }, "LOW" },
    { { 412, 255, 34, 15 }, { 396, 252, 65, 20 }, "MID" },
    { { 482, 255, 35, 15 }, { 466, 252, 65, 20 }, "HIGH" },
    { { 554, 255, 21, 15 }, { 532, 252, 65, 20 }, "TAME" },
    { { 607, 255, 47, 15 }, { 600, 252, 65, 20 }, "PRESENCE" },
    { { 682, 255, 37, 15 }, { 670, 252, 65, 20 }, "OUTPUT" },
    { { 829, 255, 18, 15 }, { 809, 252, 56, 20 }, "AMP" },
};
} // namespace

void eraseCaptionBox (juce::Image& image, juce::Rectangle<int>& box)
{
    if (! image.isValid())
        return;

    // The box is clipped in place, so the caller sees the area that was actually painted.
    box = box.getIntersection (image.getBounds());
    if (box.isEmpty())
        return;

    // For the caption boxes at y 255 and height 15, the source rows are 253 above and 270 below;
    // the clamps keep both rows inside the picture.
    const int above = std::max (0, box.getY() - 2);
    const int below = std::min (box.getBottom() + 1, image.getHeight() - 1);

    // Both source rows are read before anything is written: near the top and bottom edges they
    // lie inside the box itself.
    std::vector<juce::Colour> aboveRow, belowRow;
    for (int x = box.getX(); x < box.getRight(); ++x)
    {
        aboveRow.push_back (image.getPixelAt (x, above));
        belowRow.push_back (image.getPixelAt (x, below));
    }

    for (int y = box.getY(); y < box.getBottom(); ++y)
    {
        // t stays strictly between 0 and 1. At height 15 the first row takes 1/16 of the lower
        // colour and the last row 15/16, so the fill meets both source rows without repeating
        // either exactly.
        const auto t = (float) (y - box.getY() + 1) / (float) (box.getHeight() + 1);
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            const auto i = (size_t) (x - box.getX());
            image.setPixelAt (x, y, aboveRow[i].interpolatedWith (belowRow[i], t));
        }
    }
}

juce::Image paintBackgroundCaptions (const juce::Image& background, const juce::Font& font, bool vtrEngine)
{
    if (! background.isValid())
        return {};

    auto captioned = background.createCopy();
    for (const auto& caption : captions)
    {
        // The box is copied because eraseCaptionBox clips its argument in place and the table is
        // const.
        auto box = caption.eraseBox;
        eraseCaptionBox (captioned, box);
    }

    juce::Graphics g (captioned);
    g.setColour (juce::Colour (0xffb8b4af));
    g.setFont (font);
    for (const auto& caption : captions)
    {
        // The entry with null text gets GAIN under the VTR engine and INPUT under NAM.
        const auto* text = caption.text != nullptr ? caption.text : (vtrEngine ? firstCaptionVtr : firstCaptionNam);
        g.drawText (text, caption.textArea, juce::Justification::centred, false);
    }

    return captioned;
}
} // namespace vantor::ui
