// The compiled-in resources: every picture the editor loads, at the size and frame layout its
// drawing code assumes, the fonts and the close icon, the lookup by name, and the properties of
// the art that the layout and the accent re-tint rely on.

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace
{
struct Picture
{
    const char* name;
    const char* file;
    int frames;
    bool vertical; // strip direction; single pictures are one horizontal frame
    int frameWidth, frameHeight;
    bool retinted;
};

// Every picture the editor uses, with its frame layout and whether it follows the accent.
const Picture pictures[] = {
    { "IRName_png", "IRName.png", 1, false, 179, 28, true },
    { "IRknob_PNG", "IRknob.PNG", 101, true, 70, 70, false },
    { "L_png", "L.png", 1, false, 21, 19, false },
    { "L_clicked_png", "L_clicked.png", 1, false, 21, 19, true },
    { "R_png", "R.png", 1, false, 21, 21, false },
    { "R_clicked_png", "R_clicked.png", 1, false, 21, 21, true },
    { "about_png", "about.png", 1, false, 800, 396, true },
    { "ampName_png", "ampName.png", 1, false, 253, 50, true },
    { "ampOpen_png", "ampOpen.png", 1, false, 29, 30, false },
    { "ampOpen_clicked_png", "ampOpen_clicked.png", 1, false, 29, 30, true },
    { "background_png", "background.png", 1, false, 1024, 675, true },
    { "bigToggle_png", "bigToggle.png", 2, false, 42, 42, false },
    { "blackKnob_png", "blackKnob.png", 129, false, 65, 65, false },
    { "blueKnob_png", "blueKnob.png", 128, false, 60, 60, true },
    { "hToggle_png", "hToggle.png", 2, false, 25, 25, false },
    { "info2_png", "info-2.png", 1, false, 23, 23, false },
    { "info_png", "info.png", 1, false, 23, 23, true },
    { "left_png", "left.png", 1, false, 12, 21, false },
    { "leftAmp_png", "leftAmp.png", 1, false, 16, 28, false },
    { "leftAmp_clicked_png", "leftAmp_clicked.png", 1, false, 16, 28, true },
    { "left_clicked_png", "left_clicked.png", 1, false, 12, 21, true },
    { "light_png", "light.png", 2, false, 83, 85, true },
    { "needle_png", "needle.png", 1, false, 8, 32, true },
    { "pedalName_png", "pedalName.png", 1, false, 170, 39, true },
    { "pedalOpen_png", "pedalOpen.png", 1, false, 22, 22, false },
    { "pedalOpen_clicked_png", "pedalOpen_clicked.png", 1, false, 22, 22, true },
    { "pedal_toggle_png", "pedal_toggle.png", 2, false, 48, 52, false },
    { "reset2_png", "reset-2.png", 1, false, 22, 21, false },
    { "reset_png", "reset.png", 1, false, 22, 21, true },
    { "right_png", "right.png", 1, false, 13, 21, false },
    { "rightAmp_png", "rightAmp.png", 1, false, 16, 28, false },
    { "rightAmp_clicked_png", "rightAmp_clicked.png", 1, false, 16, 28, true },
    { "right_clicked_png", "right_clicked.png", 1, false, 13, 21, true },
    { "setting_png", "setting.png", 2, false, 22, 22, true },
    { "shop2_png", "shop-2.png", 1, false, 25, 25, false },
    { "shop_png", "shop.png", 1, false, 25, 25, true },
    { "tunerFrames_png", "tunerFrames.png", 240, true, 109, 42, true },
    { "tuner_toggle_png", "tuner_toggle.png", 2, false, 22, 26, true },
    { "vToggle_png", "vToggle.png", 2, false, 25, 25, false },
};

struct OtherResource
{
    const char* name;
    const char* sourcePath; // the file whose bytes the resource must hold unchanged
};

const OtherResource otherResources[] = {
    { "BebasNeueRegular_ttf", VANTOR2_BEBAS_NEUE_FILE },
    { "RobotoRegular_ttf", VANTOR2_ROBOTO_FILE },
    { "RobotoBoldItalic_ttf", VANTOR2_ROBOTO_BOLD_ITALIC_FILE },
    { "close_svg", VANTOR2_CLOSE_SVG },
};

juce::MemoryBlock resourceBytes (const char* name)
{
    int size = -1;
    const char* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

juce::Image decode (const char* name)
{
    const auto bytes = resourceBytes (name);
    return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
}

std::uint32_t bigEndian (const juce::MemoryBlock& b, size_t offset)
{
    const auto* p = static_cast<const std::uint8_t*> (b.getData()) + offset;
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}

// The two pixel classes of the accent re-tint: the hue window that always follows the accent, and
// the red colours that follow it in the amplifier plate and one box of the background.
bool inAccentWindow (juce::Colour c, float minSaturation)
{
    const float hue = c.getHue();
    return c.getAlpha() > 0 && c.getSaturation() >= minSaturation && hue >= 0.41666666f && hue <= 0.625f;
}

bool isRedRuleColour (juce::Colour c)
{
    const float hue = c.getHue();
    return c.getAlpha() > 0 && c.getSaturation() >= 0.15f && (hue < 0.1f || hue > 0.94f);
}

template <typename Predicate>
int countPixels (const juce::Image& image, juce::Rectangle<int> area, Predicate&& predicate)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += predicate (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

float brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    float result = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            result = juce::jmax (result, image.getPixelAt (x, y).getBrightness());
    return result;
}

float channelDistance (juce::Colour a, juce::Colour b)
{
    return (float) juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                               std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}
} // namespace

TEST (Resources, EveryPictureIsAnRgbaPngWithItsFrameLayout)
{
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        const auto bytes = resourceBytes (p.name);
        ASSERT_GE (bytes.getSize(), 33u);
        const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        ASSERT_EQ (std::memcmp (bytes.getData(), signature, 8), 0);
        ASSERT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + 12, "IHDR", 4), 0);
        const auto* header = static_cast<const std::uint8_t*> (bytes.getData());
        EXPECT_EQ (header[24], 8) << "bit depth";
        EXPECT_EQ (header[25], 6) << "colour type (RGBA)";

        const int expectedWidth = p.frameWidth * (p.vertical ? 1 : p.frames);
        const int expectedHeight = p.frameHeight * (p.vertical ? p.frames : 1);
        EXPECT_EQ ((int) bigEndian (bytes, 16), expectedWidth);
        EXPECT_EQ ((int) bigEndian (bytes, 20), expectedHeight);

        // And JUCE's decoder, which the editor uses, reads it at that size.
        const auto image = decode (p.name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), expectedWidth);
        EXPECT_EQ (image.getHeight(), expectedHeight);
    }
}

TEST (Resources, EveryNameResolvesToItsFileAndNothingElseIsCompiledIn)
{
    const juce::File artFolder (VANTOR2_ART_DIR);
    std::set<std::string> expected;
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        expected.insert (p.name);
        juce::MemoryBlock file;
        ASSERT_TRUE (artFolder.getChildFile (p.file).loadFileAsData (file));
        EXPECT_EQ (resourceBytes (p.name), file);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (p.name), p.file);
    }
    for (const auto& r : otherResources)
    {
        SCOPED_TRACE (r.name);
        expected.insert (r.name);
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (r.sourcePath).loadFileAsData (file));
        EXPECT_EQ (resourceBytes (r.name), file) << "copied unchanged from " << r.sourcePath;
    }

    std::set<std::string> listed;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        listed.insert (BinaryData::namedResourceList[i]);
    EXPECT_EQ (listed, expected);

    // Source file names, empty and null names are not resource names.
    for (const char* name : { "background.png", "", "BackGround_png", "MichromaRegular_ttf", "setting_svg", (const char*) nullptr })
    {
        SCOPED_TRACE (name != nullptr ? name : "(null)");
        int size = 12345;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (Resources, FontsAndCloseIconLoad)
{
    for (const auto& [name, family] : { std::pair { "BebasNeueRegular_ttf", "Bebas Neue" }, std::pair { "RobotoRegular_ttf", "Roboto" },
                                             std::pair { "RobotoBoldItalic_ttf", "Roboto" } })
    {
        SCOPED_TRACE (name);
        int size = 0;
        const char* data = BinaryData::getNamedResource (name, size);
        ASSERT_NE (data, nullptr);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), juce::String (family));
    }

    int size = 0;
    const char* svg = BinaryData::getNamedResource ("close_svg", size);
    ASSERT_NE (svg, nullptr);
    const auto drawable = juce::Drawable::createFromImageData (svg, (size_t) size);
    ASSERT_NE (drawable, nullptr);
    const auto bounds = drawable->getDrawableBounds();
    EXPECT_FALSE (bounds.isEmpty());
    EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 24.0f, 24.0f).contains (bounds));
}

TEST (Resources, RetintedPicturesHaveAccentPixels)
{
    for (const auto& p : pictures)
    {
        if (! p.retinted)
            continue;
        SCOPED_TRACE (p.name);
        const auto image = decode (p.name);
        const float minSaturation = std::strcmp (p.name, "background_png") == 0 ? 0.15f : 0.06f;
        EXPECT_GT (countPixels (image, image.getBounds(), [&] (juce::Colour c) { return inAccentWindow (c, minSaturation); }), 0);
    }

    // The red colours that turn teal under the NAM accent.
    const auto plate = decode ("ampName_png");
    EXPECT_GT (countPixels (plate, plate.getBounds(), isRedRuleColour), 0);
    const auto background = decode ("background_png");
    EXPECT_GT (countPixels (background, { 368, 433, 283, 83 }, isRedRuleColour), 0);
    EXPECT_EQ (countPixels (background, background.getBounds(), isRedRuleColour),
               countPixels (background, { 368, 433, 283, 83 }, isRedRuleColour))
        << "red outside the box keeps its colour under both accents";
}

TEST (Resources, RowsThatOtherControlsOverlapAreTransparent)
{
    struct Case
    {
        const char* name;
        int frames, topRows, bottomRows;
    };
    // The main-row captions overlap the black knobs' tops; the lamp lies over the "AMP" caption
    // and the top of the bypass switch.
    for (const auto& c : { Case { "blackKnob_png", 129, 10, 0 }, Case { "light_png", 2, 30, 17 } })
    {
        SCOPED_TRACE (c.name);
        const auto image = decode (c.name);
        ASSERT_TRUE (image.isValid());
        const auto opaque = [] (juce::Colour colour) { return colour.getAlpha() > 0; };
        EXPECT_EQ (countPixels (image, { 0, 0, image.getWidth(), c.topRows }, opaque), 0);
        EXPECT_EQ (countPixels (image, { 0, image.getHeight() - c.bottomRows, image.getWidth(), c.bottomRows }, opaque), 0);
        const int frameWidth = image.getWidth() / c.frames;
        for (int f = 0; f < c.frames; ++f)
            EXPECT_GT (countPixels (image, { f * frameWidth, 0, frameWidth, image.getHeight() }, opaque), 0) << "frame " << f;
    }
}

TEST (Resources, BackgroundSuitsTheTextsAndRepaintsDrawnOverIt)
{
    const auto background = decode ("background_png");
    ASSERT_TRUE (background.isValid());

    // Light texts lie on dark areas: knob values, the tuner's two lines, the slot names and the
    // cabinet knob's value.
    for (const auto area : { juce::Rectangle<int> { 150, 327, 585, 18 }, { 450, 118, 109, 40 }, { 389, 452, 239, 46 },
                             { 67, 562, 176, 47 }, { 792, 564, 170, 25 }, { 792, 602, 170, 25 }, { 905, 432, 60, 19 } })
    {
        SCOPED_TRACE (area.toString());
        EXPECT_LT (brightest (background, area), 0.35f);
    }
    // The pedal knobs' values are dark text: no pixel under them is darker than this.
    const juce::Rectangle<int> pedalValues { 42, 423, 214, 18 };
    EXPECT_EQ (countPixels (background, pedalValues, [] (juce::Colour c) { return c.getBrightness() < 0.6f; }), 0);

    // Caption boxes are erased by blending the rows around them: nothing in them may stand out
    // from that blend.
    const juce::Rectangle<int> captionBoxes[] = { { 168, 255, 30, 15 }, { 226, 255, 53, 15 }, { 349, 255, 25, 15 },
                                                  { 412, 255, 34, 15 }, { 482, 255, 35, 15 }, { 554, 255, 21, 15 },
                                                  { 607, 255, 47, 15 }, { 682, 255, 37, 15 }, { 829, 255, 18, 15 } };
    for (const auto& box : captionBoxes)
    {
        SCOPED_TRACE (box.toString());
        float worst = 0.0f;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const float t = (float) (y - box.getY() + 1) / (float) (box.getHeight() + 1);
                const auto blend = background.getPixelAt (x, box.getY() - 2).interpolatedWith (background.getPixelAt (x, box.getBottom() + 1), t);
                worst = juce::jmax (worst, channelDistance (background.getPixelAt (x, y), blend));
            }
        EXPECT_LE (worst, 6.0f);
    }

    // Around the cab switch the editor pastes copies of the background over itself: one plain
    // colour apart from the small label at 796, 436.
    const auto plain = background.getPixelAt (850, 480);
    const juce::Rectangle<int> label { 796, 436, 27, 13 };
    int differing = 0;
    for (int y = 434; y <= 521; ++y)
        for (int x = 796; x <= 901; ++x)
            if (! label.contains (x, y) && channelDistance (background.getPixelAt (x, y), plain) > 3.0f)
                ++differing;
    EXPECT_EQ (differing, 0);
}

TEST (Resources, TunerFramesPutTheirPitchUnderTheNeedle)
{
    // Frame f shows C + 5 f cents under the needle at x 54.5; a semitone's mark is a bright
    // vertical line in the rows between the note names and the minor marks.
    const auto strip = decode ("tunerFrames_png");
    ASSERT_TRUE (strip.isValid());
    const int frameHeight = strip.getHeight() / 240;
    const auto markCentre = [&] (int frame, int fromX, int toX)
    {
        double sum = 0.0, weight = 0.0;
        for (int y = frame * frameHeight + 24; y < frame * frameHeight + 27; ++y)
            for (int x = fromX; x < toX; ++x)
                if (const float b = strip.getPixelAt (x, y).getBrightness(); b > 0.4f)
                {
                    sum += (x + 0.5) * b;
                    weight += b;
                }
        return weight > 0.0 ? sum / weight : -1.0;
    };

    struct Case
    {
        int frame;
        double markAt; // where the nearest semitone mark lies, -1 for none near the needle
    };
    // On the note (C, C#, A, B), 5 and 15 cents above (the scale moves left as the pitch rises),
    // and a quarter tone between notes.
    for (const auto c : { Case { 0, 54.5 }, Case { 20, 54.5 }, Case { 180, 54.5 }, Case { 220, 54.5 },
                          Case { 1, 52.5 }, Case { 3, 48.5 }, Case { 239, 56.5 }, Case { 10, -1.0 } })
    {
        SCOPED_TRACE (c.frame);
        const double found = markCentre (c.frame, 44, 66);
        if (c.markAt < 0)
            EXPECT_EQ (found, -1.0);
        else
            EXPECT_NEAR (found, c.markAt, 0.3);
    }
}

TEST (Resources, AboutPictureIsDarkWhereThePanelWrites)
{
    const auto about = decode ("about_png");
    ASSERT_TRUE (about.isValid());
    // Credits, web link, version and close button.
    for (const auto area : { juce::Rectangle<int> { 30, 30, 430, 285 }, { 30, 326, 184, 24 }, { 722, 362, 50, 20 }, { 760, 10, 30, 30 } })
    {
        SCOPED_TRACE (area.toString());
        EXPECT_LT (brightest (about, area), 0.3f);
    }
    // The wordmark ends just left of the panel's own "2" at x 710, at its height.
    EXPECT_GT (brightest (about, { 680, 145, 28, 64 }), 0.6f);
    EXPECT_LT (brightest (about, { 708, 140, 92, 74 }), 0.3f);
}

TEST (Resources, GeneratorWritesTheSameBytesAgain)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vantor2-art", "");
    ASSERT_TRUE (folder.createDirectory());

    juce::ChildProcess generator;
    ASSERT_TRUE (generator.start (juce::StringArray { VANTOR2_SYSTEM_PYTHON, "-B", VANTOR2_ART_GENERATOR, folder.getFullPathName() }));
    const auto output = generator.readAllProcessOutput();
    EXPECT_EQ (generator.getExitCode(), 0u) << output;

    int compared = 0;
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.file);
        juce::MemoryBlock again;
        ASSERT_TRUE (folder.getChildFile (p.file).loadFileAsData (again));
        EXPECT_EQ (again, resourceBytes (p.name));
        ++compared;
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), compared) << "the generator writes only the pictures";
    folder.deleteRecursively();
}
