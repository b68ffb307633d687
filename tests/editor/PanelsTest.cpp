/*
 * Checks the about panel and the version text it shows, mostly by rendering the panel and counting
 * pixels that match text drawn over its accent-tinted picture. Each fixture test builds its panel
 * on a look-and-feel owned by the fixture, sets the panel to 800 by 396 so its boxes land where
 * expected, and then inspects child buttons by name or type. The accent test changes the
 * look-and-feel's accent and then calls updateAccent, so the panel repaints with the new picture
 * and link colour.
 */
#include "WidgetTestSupport.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"
#include "panels/AboutPanel.h"

#include <gtest/gtest.h>

using namespace vantor::ui;
using namespace vantor::test;

namespace
{
// The link must show only the host part of this address, and its URL must equal the full string.
const juce::String exampleAddress ("https://www.example.com/");

// The boxes the about panel draws its texts into.
const juce::Rectangle<int> digitBox { 710, 145, 48, 64 };
// All boxes are in the panel's own coordinates at 800 by 396.
const juce::Rectangle<int> creditsBox { 30, 30, 430, 285 };
// This ends at x 98, where the link's bounds begin, so it holds the label drawn before the link,
// not the link's own text.
const juce::Rectangle<int> websiteBox { 30, 326, 68, 24 };

/** How many pixels of the box show text of that colour and alpha drawn over the panel's picture
    at full coverage: the picture's pixel blended towards the colour by the alpha. Antialiased
    edges match nothing; the glyphs' cores do. */
int coreTextPixels (const juce::Image& rendered, const juce::Image& picture, juce::Rectangle<int> box, juce::Colour colour)
{
    // A pixel counts if it is within 3 of the expected blend. For example, alpha 180 moves the
    // picture's pixel 180/255, about 71%, towards the opaque colour.
    int count = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (near (rendered.getPixelAt (x, y), picture.getPixelAt (x, y).interpolatedWith (colour.withAlpha ((juce::uint8) 255), colour.getFloatAlpha()), 3))
                ++count;
    return count;
}

// The look-and-feel is declared before the panels made in each test body, so it outlives them.
struct AboutPanelTest : ::testing::Test
{
    VantorLookAndFeel lookAndFeel;
};
} // namespace

TEST (VersionText, DropsOnlyAZeroThirdPart)
{
    struct Case { const char* version; const char* shown; };
    for (const auto c : { Case { "2.1.0", "2.1" }, Case { "2.1.3", "2.1.3" }, Case { "2.1", "2.1" },
                          Case { "2.1.0.0", "2.1.0.0" }, Case { "10.0.0", "10.0" }, Case { "2.1.00", "2.1.00" },
                          Case { "2", "2" }, Case { "", "" } })
        EXPECT_EQ (versionText (c.version), c.shown) << c.version;

    EXPECT_EQ (programVersion(), "2.1.0"); // the project's version reaches the editor
}

TEST_F (AboutPanelTest, CloseButtonCallsOnCloseOnlyWhenSet)
{
    AboutPanel panel (lookAndFeel, exampleAddress);
    panel.setBounds (0, 0, 800, 396);
    auto* close = findByName<juce::DrawableButton> (panel, "Close about");
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (760, 10, 30, 30));
    EXPECT_EQ (close->getTooltip(), "Close about VANTOR 2");
    EXPECT_NE (close->getNormalImage(), nullptr);

    // The click must still go through without a handler set.
    EXPECT_TRUE (click (*close)); // empty onClose: nothing happens

    int closes = 0;
    panel.onClose = [&] { ++closes; };
    EXPECT_TRUE (click (*close));
    EXPECT_EQ (closes, 1);
}

TEST_F (AboutPanelTest, LinkShowsTheHostNameOnlyWhenAnAddressIsSet)
{
    // The link is inspected, never clicked: a click would start a browser.
    AboutPanel withAddress (lookAndFeel, exampleAddress);
    AboutPanel without (lookAndFeel, {});
    for (auto* panel : { &withAddress, &without })
        panel->setBounds (0, 0, 800, 396);

    auto* link = findFirst<juce::HyperlinkButton> (withAddress);
    ASSERT_NE (link, nullptr);
    EXPECT_TRUE (link->isVisible());
    EXPECT_EQ (link->getButtonText(), "www.example.com");
    EXPECT_EQ (link->getURL().toString (false), exampleAddress);
    EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (98, 326, 116, 24));

    auto* hidden = findFirst<juce::HyperlinkButton> (without);
    // The panel passes if it has no link at all or a hidden one.
    EXPECT_TRUE (hidden == nullptr || ! hidden->isVisible());

    const auto picture = loadAccentImage ("about_png", vtrAccentColour);
    EXPECT_GT (coreTextPixels (snapshot (withAddress), picture, websiteBox, juce::Colours::white), 10);
    // With no address, neither the link nor the label before it draws any text.
    EXPECT_EQ (coreTextPixels (snapshot (without), picture, websiteBox, juce::Colours::white), 0);
}

TEST_F (AboutPanelTest, AccentChangesPictureAndLinkButNotTheTexts)
{
    AboutPanel panel (lookAndFeel, exampleAddress);
    panel.setBounds (0, 0, 800, 396);
    const juce::Colour creditsColour ((juce::uint8) 255, 245, 236, (juce::uint8) 180);

    const auto vtrPicture = loadAccentImage ("about_png", vtrAccentColour);
    const auto namPicture = loadAccentImage ("about_png", namAccentColour);
    ASSERT_TRUE (vtrPicture.isValid());
    // A pixel of the picture away from every text and control, where the two accents differ.
    const auto p = mostDifferentPixel (vtrPicture, namPicture, { 470, 30, 230, 280 });
    ASSERT_GT (distance (vtrPicture.getPixelAt (p.x, p.y), namPicture.getPixelAt (p.x, p.y)), 30);

    for (const auto accent : { vtrAccentColour, namAccentColour })
    {
        lookAndFeel.setAccent (accent);
        panel.updateAccent();
        const auto& picture = accent == vtrAccentColour ? vtrPicture : namPicture;
        const auto image = snapshot (panel);
        const auto name = accent.toDisplayString (true);

        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), picture.getPixelAt (p.x, p.y))) << name;
        EXPECT_EQ (findFirst<juce::HyperlinkButton> (panel)->findColour (juce::HyperlinkButton::textColourId), accent.brighter (0.2f)) << name;
        EXPECT_GT (coreTextPixels (image, picture, digitBox, textColour), 50) << name;
        // The credits colour has alpha 180, so its core pixels are a blend and not the plain
        // colour.
        EXPECT_GT (coreTextPixels (image, picture, creditsBox, creditsColour), 200) << name;
        EXPECT_GT (coreTextPixels (image, picture, websiteBox, juce::Colours::white), 10) << name;
    }
}

TEST_F (AboutPanelTest, TitleDigitUsesTheEmbeddedBoldItalicFace)
{
    AboutPanel panel (lookAndFeel, {});
    const auto font = panel.getTitleDigitFont();
    auto typeface = font.getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Roboto");
    EXPECT_EQ (typeface->getStyle(), "Bold Italic");
    EXPECT_FLOAT_EQ (font.getHeight(), 68.0f);
    // It fits the digit's box.
    EXPECT_LT (juce::GlyphArrangement::getStringWidth (font, "2"), (float) digitBox.getWidth());
}
