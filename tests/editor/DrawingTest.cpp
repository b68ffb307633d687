/*
 * Exercises the drawing helpers on synthetic images. drawFilmstripFrame cuts one frame out of a
 * strip and centres it at its natural size. eraseCaptionBox clips a box to the picture and refills
 * it by blending rows outside it. paintBackgroundCaptions must leave its source untouched and
 * change only the nine caption boxes. Every expected pixel is worked out from the synthetic input,
 * so a stray write anywhere shows.
 */
#include "GuiTestSupport.h"

#include "look/BackgroundCaptions.h"
#include "look/Filmstrip.h"
#include "look/Typefaces.h"

#include <gtest/gtest.h>

using namespace vantor::ui;

namespace
{
// For frames 0 to 3, red rises through 40, 90, 140 and 190 while blue falls through 220, 170, 120
// and 70, so a leak from a neighbouring frame shifts both channels.
juce::Colour frameColour (int frame)
{
    return juce::Colour ((juce::uint8) (40 + 50 * frame), (juce::uint8) 200, (juce::uint8) (220 - 50 * frame));
}

/** A strip of `frames` frames of w x h, each filled with its own colour. */
juce::Image makeStrip (int frames, int w, int h, bool horizontal)
{
    // The strip is cleared to transparent, so any pixel the frames do not cover reads alpha 0.
    juce::Image strip (juce::Image::ARGB, horizontal ? w * frames : w, horizontal ? h : h * frames, true);
    juce::Graphics g (strip);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour (frameColour (i));
        g.fillRect (horizontal ? i * w : 0, horizontal ? 0 : i * h, w, h);
    }
    return strip;
}

/** Rows of grey rising by 8 per row, each column tinted differently so that columns are told apart. */
juce::Image makeGradient (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (8 * y), (juce::uint8) (8 * y), (juce::uint8) (4 * x)));
    return image;
}
} // namespace

TEST (Filmstrip, DrawsOneFrameCentredAtItsNaturalSize)
{
    for (const bool horizontal : { true, false })
    {
        SCOPED_TRACE (horizontal ? "horizontal" : "vertical");
        const auto strip = makeStrip (4, 6, 6, horizontal);

        // Bounds of 10 x 10: the 6 x 6 frame lands at 2, 2.
        juce::Image target (juce::Image::ARGB, 12, 12, true);
        {
            juce::Graphics g (target);
            drawFilmstripFrame (g, strip, 4, 2, horizontal, { 0.0f, 0.0f, 10.0f, 10.0f });
        }
        // Frame 2 of four: 2, 2 and 7, 7 are the frame's first and last pixels, while columns 1
        // and 8 and row 8 lie just outside it.
        EXPECT_EQ (target.getPixelAt (2, 2), frameColour (2));
        EXPECT_EQ (target.getPixelAt (7, 7), frameColour (2));
        EXPECT_EQ (target.getPixelAt (1, 4).getAlpha(), 0);
        EXPECT_EQ (target.getPixelAt (8, 4).getAlpha(), 0);
        EXPECT_EQ (target.getPixelAt (4, 8).getAlpha(), 0);

        // A fractional centre (2.5 across) puts the frame between pixels: the edge columns are half
        // covered, in the frame's own colour, never its neighbours'.
        juce::Image shifted (juce::Image::ARGB, 12, 12, true);
        {
            juce::Graphics g (shifted);
            drawFilmstripFrame (g, strip, 4, 1, horizontal, { 0.5f, 0.0f, 10.0f, 10.0f });
        }
        // The frame spans 2.5 to 8.5 across, so columns 2 and 8 are half covered, at about alpha
        // 128. Because getPixelAt unpremultiplies, their red and blue still read as frame 1's.
        for (const int x : { 2, 8 })
        {
            const auto edge = shifted.getPixelAt (x, 4);
            EXPECT_NEAR (edge.getAlpha(), 128, 3) << "x " << x;
            EXPECT_NEAR (edge.getRed(), frameColour (1).getRed(), 2) << "x " << x;
            EXPECT_NEAR (edge.getBlue(), frameColour (1).getBlue(), 2) << "x " << x;
        }
        // Column 5 is fully covered, and column 9 lies fully outside the frame.
        EXPECT_EQ (shifted.getPixelAt (5, 4), frameColour (1));
        EXPECT_EQ (shifted.getPixelAt (9, 4).getAlpha(), 0);
    }
}

TEST (Filmstrip, InvalidStripDrawsNothing)
{
    juce::Image target (juce::Image::ARGB, 8, 8, true);
    {
        juce::Graphics g (target);
        // A null image and a frame count of zero both draw nothing.
        drawFilmstripFrame (g, {}, 4, 0, true, { 0.0f, 0.0f, 8.0f, 8.0f });
        drawFilmstripFrame (g, makeStrip (2, 4, 4, true), 0, 0, true, { 0.0f, 0.0f, 8.0f, 8.0f });
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ (target.getPixelAt (x, y).getAlpha(), 0);
}

TEST (CaptionBox, BlendsTheRowsAroundTheBoxAndClipsToThePicture)
{
    const int w = 20, h = 30;
    struct Row
    {
        const char* what;
        juce::Rectangle<int> box, clipped;
        int above, below;
    };
    // above and below are the rows blended across the box: the second row outside each edge,
    // clamped to the picture. For "inside", rows 10 to 14 blend row 8 into row 16. For the
    // top-left corner, the box clips to rows 0 to 2, and row 0 stands in for the row above.
    const Row rows[] = {
        { "inside", { 5, 10, 6, 5 }, { 5, 10, 6, 5 }, 8, 16 },
        { "over the top left corner", { -3, -2, 8, 5 }, { 0, 0, 5, 3 }, 0, 4 },
        { "one row from the top", { 2, 1, 4, 3 }, { 2, 1, 4, 3 }, 0, 5 },
        { "over the bottom right corner", { 15, 27, 10, 10 }, { 15, 27, 5, 3 }, 25, 29 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto original = makeGradient (w, h);
        auto image = original.createCopy();
        auto box = row.box;
        eraseCaptionBox (image, box);
        // The box is clipped in place to the picture's bounds, so the caller sees the clipped
        // rectangle.
        EXPECT_EQ (box, row.clipped);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                auto expected = original.getPixelAt (x, y);
                if (row.clipped.contains (x, y))
                {
                    // t runs from 1/(h+1) on the first row to h/(h+1) on the last, so no box row
                    // copies a source row outright; for "inside", row 10 gets t = 1/6.
                    const auto t = (float) (y - row.clipped.getY() + 1) / (float) (row.clipped.getHeight() + 1);
                    expected = original.getPixelAt (x, row.above).interpolatedWith (original.getPixelAt (x, row.below), t);
                }
                ASSERT_EQ (image.getPixelAt (x, y), expected) << x << ", " << y;
            }
    }
}

TEST (CaptionBox, BoxOutsideThePictureOrNoPictureChangesNothing)
{
    const auto original = makeGradient (10, 10);
    auto image = original.createCopy();
    juce::Rectangle<int> outside (20, 20, 5, 5);
    eraseCaptionBox (image, outside);
    // A box entirely outside the picture clips to empty and nothing is written; a null image stays
    // invalid.
    EXPECT_TRUE (outside.isEmpty());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), original.getPixelAt (x, y));

    juce::Image none;
    juce::Rectangle<int> box (0, 0, 5, 5);
    eraseCaptionBox (none, box);
    EXPECT_FALSE (none.isValid());
}

TEST (BackgroundCaptions, ChangeOnlyTheNineCaptionsAndNameTheEngine)
{
    // Text rectangles of the knob-row captions, as the main panel's layout places them; each holds
    // the box erased under it.
    const juce::Rectangle<int> boxes[] = { { 150, 252, 65, 20 }, { 220, 252, 69, 20 }, { 330, 252, 65, 20 },
                                           { 396, 252, 65, 20 }, { 466, 252, 65, 20 }, { 532, 252, 65, 20 },
                                           { 600, 252, 65, 20 }, { 670, 252, 65, 20 }, { 809, 252, 56, 20 } };

    // The pattern varies in every channel, and x * 7 wraps modulo 256 through the uint8 cast, so
    // erased and painted boxes differ from what lay under them.
    juce::Image background (juce::Image::ARGB, 1024, 675, true);
    for (int y = 0; y < background.getHeight(); ++y)
        for (int x = 0; x < background.getWidth(); ++x)
            background.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 3), (juce::uint8) ((x + y) / 5)));
    const auto pristine = background.createCopy();

    const auto font = fontOrFallback (loadTypeface ("BebasNeueRegular_ttf"), 16.0f, juce::Font::plain);
    // The flag picks the engine's captions, false for the nam result and true for the vtr one, and
    // each call must return a new image.
    const auto nam = paintBackgroundCaptions (background, font, false);
    const auto vtr = paintBackgroundCaptions (background, font, true);
    ASSERT_TRUE (nam.isValid() && vtr.isValid());
    EXPECT_NE (nam.getPixelData(), background.getPixelData());

    int changedInBoxes = 0, firstCaptionDiffers = 0;
    for (int y = 0; y < 675; ++y)
        for (int x = 0; x < 1024; ++x)
        {
            const auto before = pristine.getPixelAt (x, y);
            // The source must come out of both calls unchanged.
            ASSERT_EQ (background.getPixelAt (x, y), before) << "the source changed at " << x << ", " << y;

            bool inBox = false;
            for (const auto& box : boxes)
                inBox = inBox || box.contains (x, y);
            if (! inBox)
            {
                ASSERT_EQ (nam.getPixelAt (x, y), before) << x << ", " << y;
                ASSERT_EQ (vtr.getPixelAt (x, y), before) << x << ", " << y;
                continue;
            }
            changedInBoxes += nam.getPixelAt (x, y) != before ? 1 : 0;
            // Only the first box may differ between the engines, since it names each engine's
            // first knob; the other eight captions must be identical.
            if (boxes[0].contains (x, y))
                firstCaptionDiffers += nam.getPixelAt (x, y) != vtr.getPixelAt (x, y) ? 1 : 0;
            else
                ASSERT_EQ (nam.getPixelAt (x, y), vtr.getPixelAt (x, y)) << x << ", " << y;
        }
    // More than 1000 changed pixels across the boxes, and more than 20 differing in the first box,
    // keep near-empty painting from passing.
    EXPECT_GT (changedInBoxes, 1000);
    EXPECT_GT (firstCaptionDiffers, 20) << "INPUT and GAIN look the same";

    // An invalid background gives an invalid result.
    EXPECT_FALSE (paintBackgroundCaptions ({}, font, true).isValid());
}
