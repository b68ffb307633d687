/*
 * Checks the look and feel by drawing into off-screen images and reading pixels back. A probe
 * replaces the knob strips with synthetic ones whose frames carry their own number in the red
 * channel, so a drawn knob's centre pixel names the frame that was picked. The blue strip's frames
 * are also marked by a blue channel of 30. The other tests cover accent reloading, button faces
 * and outlines, the compiled-in fonts and their fallback, text sizes and caption labels. Each test
 * builds its own look and feel, and gtest builds a fresh Knobs fixture for each of its tests.
 */
#include "GuiTestSupport.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/ComponentProperties.h"
#include "look/Typefaces.h"
#include "look/VantorLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantor::ui
{
/** Swaps the look and feel's knob strips for synthetic ones. */
struct VantorLookAndFeelProbe
{
    // Each accessor returns a reference to a strip member, so assigning to it replaces the image
    // the look and feel draws knobs from.
    static juce::Image& black (VantorLookAndFeel& l) { return l.blackStrip; }
    static juce::Image& blue (VantorLookAndFeel& l) { return l.blueStrip; }
    static juce::Image& ir (VantorLookAndFeel& l) { return l.irStrip; }
};
} // namespace vantor::ui

using namespace vantor::ui;

namespace
{
/** A strip whose frame i is filled with red i, green 200, blue 100. */
juce::Image numberedStrip (int frames, int size, bool horizontal)
{
    // Horizontal strips lay frames left to right and vertical ones top to bottom, e.g. 129 frames
    // of 8 give a 1032 x 8 image. The image starts cleared, so any part no frame covers stays
    // transparent.
    juce::Image strip (juce::Image::ARGB, horizontal ? size * frames : size, horizontal ? size : size * frames, true);
    juce::Graphics g (strip);
    for (int i = 0; i < frames; ++i)
    {
        // The uint8 cast keeps frame numbers distinct only up to 256 frames; the largest strip
        // here has 129. Each frame is one flat colour, so any pixel drawn from it reads back the
        // same number.
        g.setColour (juce::Colour ((juce::uint8) i, (juce::uint8) 200, (juce::uint8) 100));
        g.fillRect (horizontal ? i * size : 0, horizontal ? 0 : i * size, size, size);
    }
    return strip;
}

// One look and feel and one slider are shared by the constructor and draw within a test.
struct Knobs : testing::Test
{
    Knobs()
    {
        // The black, blue and ir strips get 129, 128 and 101 frames, the counts the rows below
        // pass to knobFrame.
        VantorLookAndFeelProbe::black (lookAndFeel) = numberedStrip (129, 8, true);
        VantorLookAndFeelProbe::blue (lookAndFeel) = numberedStrip (128, 8, true).createCopy();
        VantorLookAndFeelProbe::ir (lookAndFeel) = numberedStrip (101, 8, false);
        // Blue frames are told from black ones by their blue channel.
        juce::Image::BitmapData blue (VantorLookAndFeelProbe::blue (lookAndFeel), juce::Image::BitmapData::readWrite);
        // Only the blue channel is rewritten, so red still holds the frame number and alpha stays
        // as drawn.
        for (int y = 0; y < blue.height; ++y)
            for (int x = 0; x < blue.width; ++x)
            {
                const auto c = blue.getPixelColour (x, y);
                blue.setPixelColour (x, y, juce::Colour (c.getRed(), c.getGreen(), (juce::uint8) 30, c.getAlpha()));
            }
    }

    /** Draws the knob in a 16 x 16 image and returns the centre pixel. */
    juce::Colour draw (const juce::var& style, float position, bool enabled = true)
    {
        slider.getProperties().set (vantorKnob, style);
        slider.setEnabled (enabled);
        juce::Image target (juce::Image::ARGB, 16, 16, true);
        juce::Graphics g (target);
        // The rows expect the centre pixel to come from the painted frame; the rotary range from 0
        // to twoPi spans a full turn.
        lookAndFeel.drawRotarySlider (g, 0, 0, 16, 16, position, 0.0f, juce::MathConstants<float>::twoPi, slider);
        return target.getPixelAt (8, 8);
    }

    VantorLookAndFeel lookAndFeel;
    juce::Slider slider;
};
} // namespace

// The rows expect (frames - 1) * position rounded to nearest, halves going to the even frame, held
// within 0 to frames - 1. For example, 129 frames at 2.5/128 give 2.5 and frame 2, 1.5/128 gives
// 1.5 and frame 2, and 1.5 is held at 128. drawRotarySlider must paint that same frame.
TEST_F (Knobs, FrameRoundsToNearestWithTiesToEven)
{
    // Rows below rely on these products landing exactly halfway between two frames.
    ASSERT_EQ (128.0f * (0.5f / 128), 0.5f);
    ASSERT_EQ (128.0f * (2.5f / 128), 2.5f);
    // The blue strip has 128 frames, so its factor is 127: position 0.5 gives 63.5, which rounds
    // to the even 64.
    ASSERT_EQ (127.0f * 0.5f, 63.5f);
    ASSERT_EQ (100.0f * 0.025f, 2.5f);
    ASSERT_EQ (100.0f * 0.035f, 3.5f);

    struct Row
    {
        const char* style;
        int frames;
        float position;
        int frame;
        juce::uint8 blue; // 100 for the black and ir strips, 30 for the blue one
    };
    // The last three rows use styles that differ in case or are empty; they fall back to the black
    // strip, with 129 frames and blue 100.
    const Row rows[] = {
        { "black", 129, 0.0f, 0, 100 },       { "black", 129, -1.0e-6f, 0, 100 },  { "black", 129, 0.5f, 64, 100 },
        { "black", 129, 1.0f, 128, 100 },     { "black", 129, 0.5f / 128, 0, 100 }, { "black", 129, 1.5f / 128, 2, 100 },
        { "black", 129, 2.5f / 128, 2, 100 }, { "black", 129, 1.5f, 128, 100 },
        { "blue", 128, 0.0f, 0, 30 },         { "blue", 128, -1.0e-6f, 0, 30 },    { "blue", 128, 0.5f, 64, 30 },
        { "blue", 128, 1.0f, 127, 30 },
        { "ir", 101, 0.0f, 0, 100 },          { "ir", 101, -1.0e-6f, 0, 100 },     { "ir", 101, 0.5f, 50, 100 },
        { "ir", 101, 1.0f, 100, 100 },        { "ir", 101, 0.025f, 2, 100 },       { "ir", 101, 0.035f, 4, 100 },
        { "Blue", 129, 0.5f, 64, 100 },       { "", 129, 1.0f, 128, 100 },         { "IR", 129, 0.0f, 0, 100 },
    };

    for (const auto& row : rows)
    {
        // Nine decimals keep positions such as 1.5/128 and 2.5/128 apart in failure messages.
        SCOPED_TRACE (juce::String (row.style) + " at " + juce::String (row.position, 9));
        // Both the static frame calculation and the painted pixel are checked, so a drawing path
        // that picked its frame differently fails here.
        EXPECT_EQ (VantorLookAndFeel::knobFrame (row.frames, row.position), row.frame);
        const auto centre = draw (row.style, row.position);
        EXPECT_EQ (centre.getRed(), row.frame);
        EXPECT_EQ (centre.getBlue(), row.blue);
        EXPECT_EQ (centre.getAlpha(), 255);
    }
}

TEST_F (Knobs, NoStyleMeansBlackAndDisabledKnobsAreFaint)
{
    slider.getProperties().remove (vantorKnob);
    juce::Image target (juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics g (target);
        lookAndFeel.drawRotarySlider (g, 0, 0, 16, 16, 1.0f, 0.0f, 1.0f, slider);
    }
    // With no vantorKnob property the black strip is used: position 1.0 in a range of 0 to 1 picks
    // its last frame, 128.
    EXPECT_EQ (target.getPixelAt (8, 8).getRed(), 128);

    const auto faint = draw ("ir", 0.5f, false);
    EXPECT_NEAR (faint.getAlpha(), 89, 1); // 0.35 of full
    // getPixelAt reads an unpremultiplied colour, so red stays near 50, frame 50 of the ir strip
    // at position 0.5, even though the pixel is drawn at 0.35 opacity. The tolerance of 1 absorbs
    // the rounding.
    EXPECT_NEAR (faint.getRed(), 50, 1);
}

TEST_F (Knobs, MissingStripDrawsAPlainKnob)
{
    // An empty image makes the ir strip missing, while the black and blue strips stay in place.
    VantorLookAndFeelProbe::ir (lookAndFeel) = juce::Image();
    slider.getProperties().set (vantorKnob, "ir");

    // Pointer straight up at position 0 (start angle 0), so the pixels below the centre show the face.
    juce::Image target (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (target);
        lookAndFeel.drawRotarySlider (g, 0, 0, 40, 40, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, slider);
    }
    // Insetting 5 on each side leaves a face 30 across centred on (20, 20), so (20, 28) is on the
    // face but below the upward pointer.
    EXPECT_EQ (target.getPixelAt (20, 28), panelColour.brighter (0.3f));
    // 0.38 x 30 is 11.4, so the pointer reaches from y 20 up to about y 8.6 and covers y 14.
    EXPECT_EQ (target.getPixelAt (20, 14), textColour); // on the pointer, 0.38 x 30 long
    EXPECT_EQ (target.getPixelAt (2, 2).getAlpha(), 0);   // outside the face, 5 in from the bounds

    // The other strips still draw.
    EXPECT_EQ (draw ("black", 1.0f).getRed(), 128);
}

// setAccent rebuilds the blue strip from the blueKnob_png resource tinted with the new accent, and
// the widget colours follow it.
TEST (LookAndFeel, AccentReloadsTheBlueStripAndTheWidgetColours)
{
    VantorLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.getAccent(), vtrAccentColour);
    // getPixelData compares the shared pixel buffers, not their contents, so this holds only when
    // loadAccentImage returns the same buffer for the same resource and colour.
    EXPECT_EQ (VantorLookAndFeelProbe::blue (lookAndFeel).getPixelData(),
               loadAccentImage ("blueKnob_png", vtrAccentColour).getPixelData());

    lookAndFeel.setAccent (namAccentColour);
    EXPECT_EQ (lookAndFeel.getAccent(), namAccentColour);
    EXPECT_EQ (VantorLookAndFeelProbe::blue (lookAndFeel).getPixelData(),
               loadAccentImage ("blueKnob_png", namAccentColour).getPixelData());

    // Components using the look and feel pick the accent up.
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    EXPECT_EQ (box.findColour (juce::ComboBox::focusedOutlineColourId), namAccentColour);
    // The unfocused outline is half transparent, with alpha 128.
    EXPECT_EQ (box.findColour (juce::ComboBox::outlineColourId).getAlpha(), 128);
    lookAndFeel.setAccent (vtrAccentColour);
    // findColour resolves through the attached look and feel, so a box that is already attached
    // sees a later setAccent.
    EXPECT_EQ (box.findColour (juce::ComboBox::focusedOutlineColourId), vtrAccentColour);
    EXPECT_EQ (box.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff121411));
    box.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ButtonFaces)
{
    VantorLookAndFeel lookAndFeel;
    const juce::Colour fixedAccent (0xff3060c0);
    const juce::Colour passed (0xff405060);

    struct Row
    {
        const char* what;
        bool fixed, on, highlighted, down;
        juce::Colour face;
    };
    // Down darkens by 0.8 and wins over highlighted, which brightens by 1.2. A button with a fixed
    // accent rests on the panel colour, shows the fixed accent when highlighted, and uses that
    // accent darkened by 0.4 when on.
    const Row rows[] = {
        { "plain", false, false, false, false, passed },
        { "plain, highlighted", false, false, true, false, passed.withMultipliedBrightness (1.2f) },
        { "plain, down", false, false, true, true, passed.withMultipliedBrightness (0.8f) },
        { "fixed, resting", true, false, false, false, panelColour },
        { "fixed, highlighted", true, false, true, false, fixedAccent },
        { "fixed, on", true, true, false, false, fixedAccent.darker (0.4f) },
        { "fixed, on and down", true, true, true, true, fixedAccent.darker (0.4f).withMultipliedBrightness (0.8f) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::TextButton button;
        button.setSize (40, 20);
        button.setToggleState (row.on, juce::dontSendNotification);
        // The fixed accent is stored in the button's properties as an int64 ARGB value.
        if (row.fixed)
            button.getProperties().set (vantorFixedAccent, (juce::int64) fixedAccent.getARGB());

        juce::Image target (juce::Image::ARGB, 40, 20, true);
        {
            juce::Graphics g (target);
            lookAndFeel.drawButtonBackground (g, button, passed, row.highlighted, row.down);
        }
        EXPECT_EQ (target.getPixelAt (20, 10), row.face);
        // The top row lies under the whole width of the outline: an opaque outline shows alone.
        const auto outline = target.getPixelAt (20, 0);
        // Only buttons that are on, or fixed buttons that are highlighted, get an opaque outline.
        // In every other row the faint outline blends with the face, so its alpha stays below 250.
        if (row.on || (row.fixed && row.highlighted))
        {
            EXPECT_EQ (outline, row.fixed ? fixedAccent : lookAndFeel.getAccent());
        }
        else
        {
            EXPECT_LT (outline.getAlpha(), 250) << "a faint text-coloured outline over half a pixel of face";
        }
    }
}

TEST (LookAndFeel, FontsUseTheCompiledInFaces)
{
    VantorLookAndFeel lookAndFeel;
    const juce::String text ("THRESHOLD 0123 gain");
    const auto defaultWidth = juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (20.0f)), text);
    const auto defaultBold = juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (20.0f, juce::Font::bold)), text);

    const auto display = lookAndFeel.getDisplayFont (20.0f);
    const auto body = lookAndFeel.getBodyFont (20.0f);
    EXPECT_EQ (display.getTypefacePtr()->getName(), "Bebas Neue");
    EXPECT_EQ (body.getTypefacePtr()->getName(), "Roboto");
    // Captions share the display typeface.
    EXPECT_EQ (lookAndFeel.getCaptionFont (16.0f).getTypefacePtr(), display.getTypefacePtr());
    EXPECT_FLOAT_EQ (display.getHeight(), 20.0f);

    const auto displayWidth = juce::GlyphArrangement::getStringWidth (display, text);
    const auto bodyWidth = juce::GlyphArrangement::getStringWidth (body, text);
    // Width gaps of more than 5 pixels from the default plain and bold fonts show that the glyphs
    // come from the compiled-in faces, not just their names.
    EXPECT_GT (std::abs (displayWidth - defaultBold), 5.0f);
    EXPECT_GT (std::abs (displayWidth - defaultWidth), 5.0f);
    EXPECT_GT (std::abs (bodyWidth - displayWidth), 5.0f);
}

TEST (LookAndFeel, MissingFacesFallBackToTheDefaultTypeface)
{
    // loadTypeface yields null for names with no resource, for the empty name and for a null
    // pointer. fontOrFallback then builds the default typeface at the requested height and style.
    for (const auto* name : { "coolvetica_ttf", "BebasNeue-Regular.ttf", "", static_cast<const char*> (nullptr) })
        EXPECT_EQ (loadTypeface (name), nullptr) << (name != nullptr ? name : "null");
    EXPECT_EQ (loadTypeface ("close_svg"), nullptr) << "bytes that are no font";

    const juce::String text ("THRESHOLD 0123 gain");
    const auto bold = fontOrFallback (nullptr, 18.0f, juce::Font::bold);
    const auto plain = fontOrFallback (nullptr, 18.0f, juce::Font::plain);
    EXPECT_TRUE (bold.isBold());
    EXPECT_FALSE (plain.isBold());
    EXPECT_FLOAT_EQ (bold.getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (juce::GlyphArrangement::getStringWidth (plain, text),
                     juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (18.0f)), text));
}

TEST (LookAndFeel, TextSizes)
{
    VantorLookAndFeel lookAndFeel;

    struct Row { int buttonHeight; juce::var size; float expected; };
    // Without vantorFontSize the rows fit 0.67 of the button height held between 12 and 19: 30
    // gives 20.1, capped at 19; 15 gives 10.05, raised to 12; 24 gives 16.08, unchanged. A size
    // that is set wins at any height, whether stored as a double or an int.
    const Row rows[] = { { 30, {}, 19.0f }, { 15, {}, 12.0f }, { 24, {}, 24 * 0.67f }, { 30, 14.0, 14.0f }, { 15, 22, 22.0f } };
    for (const auto& row : rows)
    {
        juce::TextButton button;
        if (! row.size.isVoid())
            button.getProperties().set (vantorFontSize, row.size);
        EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, row.buttonHeight).getHeight(), row.expected) << row.buttonHeight;
    }

    juce::ComboBox box;
    // Combo boxes use 13 and labels use 12 unless vantorCaptionFontSize is set.
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 13.0f);

    juce::Label label;
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 12.0f);
    label.getProperties().set (vantorCaptionFontSize, 10.5);
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 10.5f);
}

TEST (LookAndFeel, SliderTextBoxTakesTheKnobsCaptionSize)
{
    VantorLookAndFeel lookAndFeel;
    for (const auto& size : { juce::var(), juce::var (11.0) })
    {
        juce::Slider slider;
        if (! size.isVoid())
            slider.getProperties().set (vantorCaptionFontSize, size);

        // The slider's caption size, or 12 when it is unset, is copied onto the text box label as
        // a property and used as its font height.
        std::unique_ptr<juce::Label> label (lookAndFeel.createSliderTextBox (slider));
        const auto expected = size.isVoid() ? 12.0f : 11.0f;
        EXPECT_FLOAT_EQ ((float) static_cast<double> (label->getProperties()[vantorCaptionFontSize]), expected);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), expected);
        EXPECT_EQ (label->getFont().getTypefacePtr()->getName(), "Roboto");
        EXPECT_EQ (label->getBorderSize(), juce::BorderSize<int> (0));
        // With no border and a minimum horizontal scale of 1, the value text gets the full label
        // width and is never squeezed.
        EXPECT_FLOAT_EQ (label->getMinimumHorizontalScale(), 1.0f);
    }
}

TEST (LookAndFeel, CaptionLabelsDrawCentredInTheirColour)
{
    VantorLookAndFeel lookAndFeel;
    juce::Label label ({}, "I");
    label.setSize (40, 20);
    label.setJustificationType (juce::Justification::left); // ignored for caption labels
    label.setColour (juce::Label::textColourId, juce::Colours::red);
    // The vantorCaptionFontSize property makes this a caption label, which is drawn centred in its
    // text colour.
    label.getProperties().set (vantorCaptionFontSize, 16.0);

    juce::Image target (juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g (target);
        lookAndFeel.drawLabel (g, label);
    }
    // left starts past the right edge and right before the left edge, so right >= left only once
    // some pixel has been found.
    int left = 40, right = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            if (target.getPixelAt (x, y).getAlpha() > 128)
            {
                // Every mostly opaque pixel must be red, the label's text colour.
                EXPECT_GT (target.getPixelAt (x, y).getRed(), 200);
                left = std::min (left, x);
                right = std::max (right, x);
            }
    ASSERT_GE (right, left) << "nothing drawn";
    // A label 40 pixels wide is centred between pixels 19 and 20, so the midpoint of the ink
    // should lie near 19.5.
    EXPECT_NEAR ((left + right) / 2.0, 19.5, 2.0);
}
