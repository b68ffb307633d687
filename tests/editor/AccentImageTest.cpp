/*
 * Checks the accent re-tint of the editor's embedded pictures from three sides: which resource
 * names are tinted, the per-pixel rule AccentTint applies for a picture, accent and position, and
 * the images loadAccentImage hands out. Rule rows feed hand-picked colours through
 * AccentTint::forPicture(...).apply and judge the result with rehued, which demands a new hue near
 * the accent with alpha kept. The whole-picture tests decode the real BinaryData resources and
 * compare retintImage or loadAccentImage output pixel by pixel with the rule. Sharing is checked
 * too: tinted images are fresh copies cached under accentCacheKey, and untinted ones are the
 * decoded image itself.
 */
#include "GuiTestSupport.h"

#include "look/AccentImage.h"
#include "look/Colours.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace vantor::ui;

namespace
{
/** Opaque, clearly saturated 8-bit pixels whose hues, as JUCE computes them, lie closest to a
    bound on either side: the greatest hue below it and the least hue at or above it. */
struct HueNeighbours
{
    juce::Colour below, atOrAbove;
};

// Brute-forces 8-bit colours with red as the smallest channel, which puts every hue between green
// and blue and so spans both window edges. Keeping lo below hi / 2 holds saturation above one
// half, and starting hi at 64 keeps the pixels clearly bright. The two tuples swap green and blue
// so that both sides of cyan are reached.
HueNeighbours pixelsAroundHue (float bound)
{
    HueNeighbours result;
    // Both start outside the hue range 0 to 1, so the first hue found on each side replaces them;
    // a side that is never reached leaves that member default-constructed.
    float below = -1.0f, atOrAbove = 2.0f;
    for (int hi = 64; hi < 256; ++hi)
        for (int lo = 0; lo < hi / 2; ++lo)
            for (int mid = lo; mid <= hi; ++mid)
                for (const auto c : { juce::Colour ((juce::uint8) lo, (juce::uint8) hi, (juce::uint8) mid),
                                      juce::Colour ((juce::uint8) lo, (juce::uint8) mid, (juce::uint8) hi) })
                {
                    const auto hue = c.getHue();
                    if (hue < bound && hue > below)
                        below = hue, result.below = c;
                    else if (hue >= bound && hue < atOrAbove)
                        atOrAbove = hue, result.atOrAbove = c;
                }
    return result;
}

// A re-tint counts only if the colour changed, its hue landed within 0.02 of the accent's, and
// alpha came through unchanged; the caller checks saturation and brightness separately.
bool rehued (juce::Colour before, juce::Colour after, juce::Colour accent)
{
    return after != before && std::abs (after.getHue() - accent.getHue()) < 0.02f
           && after.getAlpha() == before.getAlpha();
}

// Red at hue 0.02 lies outside the teal window, so it changes only where a picture has a red rule;
// teal at 0.5 lies inside the window.
const juce::Colour red = juce::Colour::fromHSV (0.02f, 0.5f, 0.7f, 1.0f);
const juce::Colour teal = juce::Colour::fromHSV (0.5f, 0.5f, 0.6f, 1.0f);
} // namespace

// A name must match whole and in its case: a different case, an extra suffix, a dot in place of
// the underscore, an empty name and a null pointer all come out untinted.
TEST (AccentImage, TintListIsExactAndCaseSensitive)
{
    struct Row { const char* name; bool tinted; };
    const Row rows[] = {
        { "background_png", true },  { "blueKnob_png", true },       { "left_clicked_png", true },
        { "ampOpen_clicked_png", true }, { "SlideSwitchHandle_png", true }, { "tunerFrames_png", true },
        { "info_png", true },        { "info2_png", false },         { "left_png", false },
        { "blackKnob_png", false },  { "IRknob_PNG", false },        { "Background_png", false },
        { "left_CLICKED_png", false }, { "left_clicked_png_", false }, { "background.png", false },
        { "", false },               { nullptr, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (isAccentTinted (row.name), row.tinted) << (row.name != nullptr ? row.name : "null");
}

TEST (AccentImage, RetintRuleByPixel)
{
    // The window's edges, 150 and 225 degrees, with the nearest hues on either side.
    const auto low = pixelsAroundHue (0.41666666f);
    // Bounding just above 0.625 makes the below neighbour the greatest hue at or under 0.625. The
    // assert proves that an 8-bit pixel hits 0.625 exactly, so the rows can test that the upper
    // edge is inclusive.
    const auto high = pixelsAroundHue (std::nextafter (0.625f, 1.0f));
    ASSERT_EQ (high.below.getHue(), 0.625f);

    // A teal with saturation between 0.06 and 0.15 tells the pictures apart: it is kept on
    // background_png but re-tinted on pedalName_png, so the background needs more saturation
    // before a pixel follows the accent.
    const auto faintTeal = juce::Colour::fromHSV (0.5f, 0.1f, 0.8f, 1.0f);
    ASSERT_GE (faintTeal.getSaturation(), 0.06f);
    ASSERT_LT (faintTeal.getSaturation(), 0.15f);

    struct Row
    {
        const char* what;
        const char* picture;
        juce::Colour accent, pixel;
        int x, y;
        bool changes;
    };
    // Rows cover alpha (fully transparent is kept, half transparent follows), grey, the window's
    // inclusive edges at 150 and 225 degrees, and red. Red follows only the NAM accent, and only
    // on ampName_png or inside background_png's rectangle from 368, 433 to 650, 515. A faint red
    // is kept even there.
    const Row rows[] = {
        { "transparent teal", "blueKnob_png", vtrAccentColour, teal.withAlpha ((juce::uint8) 0), 3, 3, false },
        { "half-transparent teal", "blueKnob_png", vtrAccentColour, teal.withAlpha ((juce::uint8) 128), 3, 3, true },
        { "grey", "blueKnob_png", vtrAccentColour, juce::Colour (0xff808080), 3, 3, false },
        { "faint teal on the background", "background_png", vtrAccentColour, faintTeal, 10, 10, false },
        { "faint teal elsewhere", "pedalName_png", vtrAccentColour, faintTeal, 10, 10, true },
        { "least hue in the window", "needle_png", vtrAccentColour, low.atOrAbove, 0, 0, true },
        { "greatest hue below the window", "needle_png", vtrAccentColour, low.below, 0, 0, false },
        { "hue 0.625", "needle_png", vtrAccentColour, high.below, 0, 0, true },
        { "least hue above 0.625", "needle_png", vtrAccentColour, high.atOrAbove, 0, 0, false },
        { "green below the window", "needle_png", vtrAccentColour, juce::Colour::fromHSV (0.40f, 0.5f, 0.6f, 1.0f), 0, 0, false },
        { "blue above the window", "needle_png", vtrAccentColour, juce::Colour::fromHSV (0.64f, 0.5f, 0.6f, 1.0f), 0, 0, false },
        { "red amp name, NAM accent", "ampName_png", namAccentColour, red, 5, 5, true },
        { "red amp name, VTR accent", "ampName_png", vtrAccentColour, red, 5, 5, false },
        { "faint red amp name", "ampName_png", namAccentColour, juce::Colour::fromHSV (0.02f, 0.1f, 0.7f, 1.0f), 5, 5, false },
        { "red elsewhere", "pedalName_png", namAccentColour, red, 5, 5, false },
        { "red background x 367", "background_png", namAccentColour, red, 367, 450, false },
        { "red background x 368", "background_png", namAccentColour, red, 368, 450, true },
        { "red background x 368, VTR accent", "background_png", vtrAccentColour, red, 368, 450, false },
        { "red background corner 650, 515", "background_png", namAccentColour, red, 650, 515, true },
        { "red background x 651", "background_png", namAccentColour, red, 651, 515, false },
        { "red background y 432", "background_png", namAccentColour, red, 400, 432, false },
        { "red background y 516", "background_png", namAccentColour, red, 400, 516, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto after = AccentTint::forPicture (row.picture, row.accent).apply (row.pixel, row.x, row.y);
        // A changed pixel keeps its saturation within 0.02 and its brightness within 0.01, so only
        // the hue moves to the accent's; an unchanged pixel must equal the input exactly.
        if (row.changes)
        {
            EXPECT_TRUE (rehued (row.pixel, after, row.accent)) << after.toDisplayString (true).toStdString();
            EXPECT_NEAR (after.getSaturation(), row.pixel.getSaturation(), 0.02f);
            EXPECT_NEAR (after.getBrightness(), row.pixel.getBrightness(), 0.01f);
        }
        else
        {
            EXPECT_EQ (after, row.pixel) << after.toDisplayString (true).toStdString();
        }
    }
}

TEST (AccentImage, RetintedCopyLeavesTheSharedOriginalAlone)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("ampName_png", size);
    ASSERT_NE (data, nullptr);
    // ImageCache::getFromMemory returns the image the cache shares for these bytes; the pristine
    // deep copy is what that shared image is compared against at the end.
    const auto original = juce::ImageCache::getFromMemory (data, size);
    ASSERT_TRUE (original.isValid());
    const auto pristine = original.createCopy();

    // A reddish pixel and a teal one of the plate, found in the picture itself.
    std::optional<juce::Point<int>> redAt, tealAt;
    // Takes the first sufficiently opaque, saturated pixel with a red hue and the first inside the
    // teal window. A red pixel must exist, but the teal one is optional.
    for (int y = 0; y < original.getHeight(); ++y)
        for (int x = 0; x < original.getWidth(); ++x)
        {
            const auto p = original.getPixelAt (x, y);
            if (p.getAlpha() < 64 || p.getSaturation() < 0.2f)
                continue;
            if (! redAt && (p.getHue() < 0.08f || p.getHue() > 0.95f))
                redAt = juce::Point<int> (x, y);
            if (! tealAt && p.getHue() > 0.43f && p.getHue() < 0.61f)
                tealAt = juce::Point<int> (x, y);
        }
    ASSERT_TRUE (redAt.has_value()) << "the amplifier's name plate has no red pixel";

    const auto forNam = loadAccentImage ("ampName_png", namAccentColour);
    const auto forVtr = loadAccentImage ("ampName_png", vtrAccentColour);
    ASSERT_TRUE (forNam.isValid() && forVtr.isValid());
    // The tinted result must own new pixel data; writing into the shared cached image would change
    // it for every other holder.
    EXPECT_NE (forNam.getPixelData(), original.getPixelData());

    const auto redBefore = original.getPixelAt (redAt->x, redAt->y);
    EXPECT_TRUE (rehued (redBefore, forNam.getPixelAt (redAt->x, redAt->y), namAccentColour));
    // With the VTR accent, red has no rule on this picture, so the red pixel comes through
    // untouched.
    EXPECT_EQ (forVtr.getPixelAt (redAt->x, redAt->y), redBefore);
    if (tealAt)
    {
        EXPECT_TRUE (rehued (original.getPixelAt (tealAt->x, tealAt->y), forVtr.getPixelAt (tealAt->x, tealAt->y), vtrAccentColour));
    }

    // Every pixel of the shared original must still match the copy taken before tinting, which
    // shows that both loads worked on copies.
    for (int y = 0; y < original.getHeight(); ++y)
        for (int x = 0; x < original.getWidth(); ++x)
            ASSERT_EQ (original.getPixelAt (x, y), pristine.getPixelAt (x, y)) << x << ", " << y;
}

// The same name and accent must give back identical pixel data, found in JUCE's ImageCache under
// accentCacheKey, while another accent gets a separate image.
TEST (AccentImage, SecondRequestComesFromTheCache)
{
    const auto first = loadAccentImage ("tunerFrames_png", namAccentColour);
    const auto second = loadAccentImage ("tunerFrames_png", namAccentColour);
    const auto otherAccent = loadAccentImage ("tunerFrames_png", vtrAccentColour);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getPixelData(), second.getPixelData());
    EXPECT_NE (first.getPixelData(), otherAccent.getPixelData());
    EXPECT_EQ (juce::ImageCache::getFromHashCode (accentCacheKey ("tunerFrames_png", namAccentColour)).getPixelData(),
               first.getPixelData());
}

TEST (AccentImage, UnlistedPicturesAreSharedAndMissingOnesInvalid)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("blackKnob_png", size);
    ASSERT_NE (data, nullptr);
    const auto decoded = juce::ImageCache::getFromMemory (data, size);
    // A picture outside the tint list is handed out as the cache's decoded image itself, with no
    // copy made.
    EXPECT_EQ (loadAccentImage ("blackKnob_png", namAccentColour).getPixelData(), decoded.getPixelData());

    // Names without a resource, including an empty name and a null pointer, give an invalid image;
    // so does an existing resource that JUCE cannot decode.
    for (const auto* name : { "background.png", "MeterBackground_png", "", static_cast<const char*> (nullptr) })
        EXPECT_FALSE (loadAccentImage (name, namAccentColour).isValid()) << (name != nullptr ? name : "null");
    EXPECT_FALSE (loadAccentImage ("close_svg", namAccentColour).isValid()) << "not a picture JUCE decodes";
}

TEST (AccentImage, EveryListedPictureIsRetintedPixelByPixelByTheRule)
{
    // The re-tint works each stored value out once per picture; every pixel must still come out
    // as the rule makes it, kept pixels with their stored bytes untouched.
    int changedInAll = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* name = BinaryData::namedResourceList[i];
        if (! isAccentTinted (name))
            continue;
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        const auto decoded = juce::ImageCache::getFromMemory (data, size);
        // Listed names that do not decode are skipped.
        if (! decoded.isValid())
            continue;

        for (const auto accent : { vtrAccentColour, namAccentColour })
        {
            SCOPED_TRACE (juce::String (name) + (accent == vtrAccentColour ? ", VTR accent" : ", NAM accent"));
            const auto tint = AccentTint::forPicture (name, accent);
            const auto tinted = retintImage (decoded, tint);
            const juce::Image::BitmapData before (decoded, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData after (tinted, juce::Image::BitmapData::readOnly);
            // Reading PixelARGB directly through getPixelPointer assumes 32-bit ARGB storage, so
            // both formats are asserted first.
            ASSERT_EQ (before.pixelFormat, juce::Image::ARGB);
            ASSERT_EQ (after.pixelFormat, juce::Image::ARGB);
            int changed = 0;
            for (int y = 0; y < before.height; ++y)
                for (int x = 0; x < before.width; ++x)
                {
                    const auto stored = *reinterpret_cast<const juce::PixelARGB*> (before.getPixelPointer (x, y));
                    const auto colour = before.getPixelColour (x, y);
                    const auto rule = tint.apply (colour, x, y);
                    // A kept pixel is compared with its stored premultiplied bytes, not with the
                    // unpremultiplied colour converted back, so any rewrite of a kept pixel shows;
                    // a changed pixel must equal the rule's colour in premultiplied form.
                    const auto expected = rule != colour ? rule.getPixelARGB() : stored;
                    const auto actual = *reinterpret_cast<const juce::PixelARGB*> (after.getPixelPointer (x, y));
                    ASSERT_EQ (actual.getNativeARGB(), expected.getNativeARGB()) << x << ", " << y;
                    changed += rule != colour ? 1 : 0;
                }
            changedInAll += changed;
        }
    }
    // This guards against a vacuous pass: the rule must change at least one pixel across all
    // listed pictures and both accents.
    EXPECT_GT (changedInAll, 0) << "no pixel of any listed picture follows the accent";
}
