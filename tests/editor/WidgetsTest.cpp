/*
 * Checks the editor's widgets by rendering them and looking at their pixels: the knob's layout,
 * which frame of a picture strip ImageSwitch, CabRoutingSwitch and LegacyBitmapButton show, how
 * switches grow to fit a frame, clicks, focus and right clicks, accent changes, disabled drawing,
 * missing pictures, and how long parameter attachments live. Most frame checks read one probe
 * pixel, chosen where a strip's two frames differ most among pixels opaque in both, so each frame
 * has its own colour there. Tests that need real clicks or keyboard focus put the widgets in a
 * DesktopWindow, so events pass through a window peer.
 */
#include "WidgetTestSupport.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"
#include "widgets/AttachedButton.h"
#include "widgets/AttachedKnob.h"
#include "widgets/CabRoutingSwitch.h"
#include "widgets/ImageSwitch.h"
#include "widgets/LegacyBitmapButton.h"
#include "widgets/LegacyFileNameButton.h"

#include <gtest/gtest.h>

using namespace vantor::ui;
using namespace vantor::test;

namespace
{
// Loads each strip in the vtr accent once and keeps it in a function-local map for the whole test
// program; the reference stays valid because std::map never moves its elements. An invalid load is
// tried again on the next call.
const juce::Image& strip (const char* name)
{
    static std::map<juce::String, juce::Image> strips;
    auto& image = strips[name];
    if (! image.isValid())
        image = loadAccentImage (name, vtrAccentColour);
    return image;
}
} // namespace

//==============================================================================
TEST (BitmapKnobSlider, LaysOutItsPictureAndTextBoxWhereTheOwnerSays)
{
    VantorLookAndFeel lookAndFeel;
    juce::Component parent;
    parent.setLookAndFeel (&lookAndFeel);
    BitmapKnobSlider knob;
    parent.addAndMakeVisible (knob);

    // The Tame knob's parts: its value text is 2 units left of its picture.
    knob.placeParts ({ 532, 263, 65, 65 }, { 530, 327, 65, 18 });
    // The bounds are the union of both rectangles: x from 530 to 597 gives width 67, and y from
    // 263 to 345 gives height 82. Inside it the picture starts at 532 - 530 = 2 and the text box
    // at 327 - 263 = 64.
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (530, 263, 67, 82));
    EXPECT_EQ (knob.getKnobBounds(), juce::Rectangle<int> (2, 0, 65, 65));
    EXPECT_EQ (knob.getTextBoxBounds(), juce::Rectangle<int> (0, 64, 65, 18));
    auto* box = findFirst<juce::Label> (knob);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getBounds(), knob.getTextBoxBounds());

    // A picture far from the slider's centre is drawn where it was put, not where a slider
    // would centre it.
    knob.placeParts ({ 100, 0, 65, 65 }, { 0, 70, 200, 18 });
    EXPECT_EQ (findFirst<juce::Label> (knob)->getBounds(), juce::Rectangle<int> (0, 70, 200, 18));
    const auto image = snapshot (knob);
    // left starts at the width and right at -1, so when no pixel is drawn right stays below left
    // and the assertion below reports it.
    int left = image.getWidth(), right = -1;
    // Only the 65 rows of the picture are scanned, which keeps the text box rows below them out of
    // the count.
    for (int y = 0; y < 65; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                left = std::min (left, x);
                right = std::max (right, x);
            }
    ASSERT_GE (right, left) << "nothing drawn";
    // The union of the new rectangles starts at x 0, so the picture covers local columns 100 to
    // 164.
    EXPECT_GE (left, 100);
    EXPECT_LT (right, 165);
    // Detaches the look and feel, so no component still refers to it when lookAndFeel is
    // destroyed.
    parent.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (ImageSwitch, ShowsTheFrameOfItsStateAndInversion)
{
    struct Case { bool on, inverted; int frame; };
    // The shown frame is the state flipped by the inversion: on with no inversion, or off with
    // inversion, shows frame 1.
    for (const auto c : { Case { false, false, 0 }, Case { true, false, 1 }, Case { false, true, 1 }, Case { true, true, 0 } })
    {
        ImageSwitch sw ("Noise gate", "vToggle_png", c.inverted);
        sw.setBounds (0, 0, 25, 25);
        sw.setToggleState (c.on, juce::dontSendNotification);
        EXPECT_EQ (shownFrame (snapshot (sw), strip ("vToggle_png")), c.frame) << "on " << c.on << ", inverted " << c.inverted;
    }
}

TEST (ImageSwitch, DisabledDrawsAtReducedOpacity)
{
    ImageSwitch sw ("Noise gate", "vToggle_png", false);
    sw.setBounds (0, 0, 25, 25);
    sw.setEnabled (false);
    const auto [first, second] = twoFrames (strip ("vToggle_png"));
    const auto p = mostDifferentPixel (first, second, first.getBounds());
    // The probe pixel is fully opaque in both frames, so a disabled switch drawn at opacity 0.35
    // should give an alpha near 0.35 * 255 = 89.25, give or take 2.
    EXPECT_NEAR (snapshot (sw).getPixelAt (p.x, p.y).getAlpha(), 0.35 * 255, 2);
}

TEST (ImageSwitch, BoundsGrowUntilOneFrameFits)
{
    struct Case { const char* image; juce::Rectangle<int> requested, expected; };
    // Judging by these expectations, a short side grows by half of its shortfall, rounded up, on
    // each side. A 20 wide request against a 25 wide frame falls 5 short and grows by 3 each side,
    // to 26 from x 7. For the lamp, 74 against 83 grows by 5 and against 85 by 6, which gives 795,
    // 242, 84, 86.
    const Case cases[] = {
        { "vToggle_png", { 280, 280, 32, 32 }, { 280, 280, 32, 32 } },  // frame 25 x 25 fits already
        { "vToggle_png", { 10, 10, 20, 20 }, { 7, 7, 26, 26 } },        // odd shortfall: grows by 3 each side
        { "vToggle_png", { 0, 0, 100, 100 }, { 0, 0, 100, 100 } },      // larger than a frame: kept
        { "light_png", { 800, 248, 74, 74 }, { 795, 242, 84, 86 } },    // 83 x 85 frames, the amp lamp
        { "pedal_toggle_png", { 124, 622, 50, 50 }, { 124, 621, 50, 52 } },
        { "no_such_png", { 10, 10, 20, 20 }, { 10, 10, 20, 20 } },      // no picture: kept
    };
    for (const auto& c : cases)
    {
        ImageSwitch sw ("switch", c.image, false);
        sw.setBoundsAroundImage (c.requested);
        EXPECT_EQ (sw.getBounds(), c.expected) << c.image << " " << c.requested.toString();
    }
}

TEST (ImageSwitch, ClickTogglesWithoutTakingTheFocusAndTheTooltipIsTheName)
{
    DesktopWindow desktop;
    juce::TextEditor focusHolder;
    focusHolder.setBounds (0, 100, 100, 24);
    ImageSwitch sw ("Noise gate", "vToggle_png", false);
    sw.setBounds (0, 0, 25, 25);
    desktop.add (focusHolder);
    desktop.add (sw);
    // The text editor holds the focus first, so the check after the click can show that the switch
    // did not take it.
    focusHolder.grabKeyboardFocus();
    // ASSERT, not EXPECT: if the focus never arrived, the later focus check would prove nothing.
    ASSERT_TRUE (waitFor ([&] { return focusHolder.hasKeyboardFocus (false); }));

    desktop.clickOn (sw);
    EXPECT_TRUE (sw.getToggleState());
    EXPECT_TRUE (focusHolder.hasKeyboardFocus (false));
    desktop.clickOn (sw);
    EXPECT_FALSE (sw.getToggleState());
    EXPECT_EQ (sw.getTooltip(), "Noise gate");
}

TEST (ImageSwitch, AccentReloadsThePicture)
{
    ImageSwitch sw ("TUNER", "tuner_toggle_png", false);
    sw.setBounds (0, 0, 22, 26);
    const auto vtr = strip ("tuner_toggle_png");
    const auto nam = loadAccentImage ("tuner_toggle_png", namAccentColour);
    const auto p = mostDifferentPixel (vtr, nam, vtr.getBounds());
    // The two accents must differ clearly at the probe, otherwise the check after the accent
    // change could not tell them apart.
    ASSERT_GT (distance (vtr.getPixelAt (p.x, p.y), nam.getPixelAt (p.x, p.y)), 30);

    // The switch is 22 wide, so a probe at x 22 or more lies in the strip's second frame and needs
    // the on state. For example, x 30 is in frame 1 and appears at local x 30 % 22 = 8.
    sw.setToggleState (p.x >= 22, juce::dontSendNotification); // show the frame that has the pixel
    sw.setAccent (namAccentColour);
    EXPECT_TRUE (near (snapshot (sw).getPixelAt (p.x % 22, p.y), nam.getPixelAt (p.x, p.y)));
}

//==============================================================================
TEST (CabRoutingSwitch, FollowsOutputMaskAndSplit)
{
    const juce::String blend ("Blend mixes IR A and IR B. Split sends A left and B right.");
    struct Case
    {
        const char* what;
        bool stereo; int mask; bool split;
        bool enabled; int frame; juce::String tooltip;
    };
    // mask 3 stands for both IRs and mask 1 for only A, as the case names say. Mono output
    // disables the switch and shows frame 0 even when split is asked for. Stereo with one IR stays
    // enabled but shows frame 0. Only stereo with both IRs and split shows frame 1.
    const Case cases[] = {
        { "mono, both, split", false, 3, true, false, 0, blend + "\nMono output uses Blend. Split is available with stereo output." },
        { "stereo, only A, blend", true, 1, false, true, 0, blend + "\nLoad both IRs to split them. A single IR plays across the output at full level." },
        { "stereo, both, split", true, 3, true, true, 1, blend },
    };
    const auto [first, second] = twoFrames (strip ("bigToggle_png"));
    const auto probe = mostDifferentPixel (first, second, first.getBounds());

    for (const auto& c : cases)
    {
        CabRoutingSwitch sw;
        sw.setBounds (0, 0, 42, 42);
        sw.update (c.stereo, c.mask, c.split);
        const auto image = snapshot (sw);

        EXPECT_EQ (sw.isEnabled(), c.enabled) << c.what;
        EXPECT_EQ (sw.getToggleState(), c.split) << c.what;
        EXPECT_EQ (sw.getTooltip(), c.tooltip) << c.what;
        EXPECT_EQ (sw.getDescription(), c.tooltip) << c.what;

        // A disabled switch draws its frame at opacity 0.35: compare colours at full alpha.
        const auto shown = image.getPixelAt (probe.x, probe.y);
        const auto expected = (c.frame == 0 ? first : second).getPixelAt (probe.x, probe.y);
        // The probe is opaque in the strip, so a disabled switch should give about 89 and an
        // enabled one about 255.
        EXPECT_NEAR (shown.getAlpha(), (c.enabled ? 1.0 : 0.35) * expected.getAlpha(), 2) << c.what;
        // Both colours are set to full alpha so that only the colour channels are compared, with a
        // tolerance of 4.
        EXPECT_TRUE (near (shown.withAlpha ((juce::uint8) 255), expected.withAlpha ((juce::uint8) 255), 4)) << c.what;
    }
}

TEST (CabRoutingSwitch, HasNoTooltipBeforeTheFirstUpdateAndShowsSplitOnceStereo)
{
    CabRoutingSwitch sw;
    EXPECT_TRUE (sw.getTooltip().isEmpty());
    EXPECT_EQ (sw.getName(), "Cab routing: Split / Blend");

    sw.setBounds (0, 0, 42, 42);
    sw.update (false, 3, true);
    // The mono update disabled the switch first, so this checks that a later stereo update enables
    // it again and shows split.
    sw.update (true, 3, true); // the output became stereo: split now shows
    EXPECT_TRUE (sw.isEnabled());
    EXPECT_EQ (shownFrame (snapshot (sw), strip ("bigToggle_png")), 1);
}

//==============================================================================
TEST (LegacyBitmapButton, TwoFrameStripWithoutClickedPictureShowsFrameOneWhenActive)
{
    LegacyBitmapButton button;
    // There is no clicked picture and the normal strip has two frames: the test expects frame 1 to
    // stand in for the pressed or toggled look.
    button.setImages ("setting_png", nullptr, 2);
    button.setBounds (0, 0, 22, 22);
    const auto& picture = strip ("setting_png");

    EXPECT_EQ (shownFrame (snapshot (button), picture), 0);
    button.setState (juce::Button::buttonOver);
    EXPECT_EQ (shownFrame (snapshot (button), picture), 0); // hovering looks like resting
    button.setState (juce::Button::buttonDown);
    EXPECT_EQ (shownFrame (snapshot (button), picture), 1);
    button.setState (juce::Button::buttonNormal);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (shownFrame (snapshot (button), picture), 1);
}

TEST (LegacyBitmapButton, AccentReHuesTheClickedPictureAndLeavesAMissingOneMissing)
{
    {
        LegacyBitmapButton button;
        // info2_png is the normal picture and info_png the clicked one. The button is toggled on,
        // so the probe is compared with info_png rendered in each accent.
        button.setImages ("info2_png", "info_png", 1);
        button.setBounds (0, 0, 23, 23);
        button.setToggleState (true, juce::dontSendNotification);
        const auto vtr = loadAccentImage ("info_png", vtrAccentColour);
        const auto nam = loadAccentImage ("info_png", namAccentColour);
        const auto p = mostDifferentPixel (vtr, nam, vtr.getBounds());
        ASSERT_GT (distance (vtr.getPixelAt (p.x, p.y), nam.getPixelAt (p.x, p.y)), 30);

        EXPECT_TRUE (near (snapshot (button).getPixelAt (p.x, p.y), vtr.getPixelAt (p.x, p.y)));
        button.setAccent (namAccentColour);
        EXPECT_TRUE (near (snapshot (button).getPixelAt (p.x, p.y), nam.getPixelAt (p.x, p.y)));
    }
    {
        // No clicked picture: after an accent change the open settings icon is still the normal
        // strip's second frame, in the new accent.
        LegacyBitmapButton button;
        button.setImages ("setting_png", nullptr, 2);
        button.setBounds (0, 0, 22, 22);
        button.setToggleState (true, juce::dontSendNotification);
        button.setAccent (namAccentColour);
        EXPECT_EQ (shownFrame (snapshot (button), loadAccentImage ("setting_png", namAccentColour)), 1);
    }
}

//==============================================================================
TEST (LegacyFileNameButton, RightClickCallsOnRightClickAndNeverClicks)
{
    DesktopWindow desktop;
    LegacyFileNameButton button;
    button.setButtonText ("amp.nam");
    button.setBounds (10, 10, 170, 25);
    desktop.add (button);
    int clicks = 0, rightClicks = 0;
    button.onClick = [&] { ++clicks; };
    bool pressedLooksDown = false;
    // Runs between press and release of each clickOn, recording whether the button looks pressed
    // down at that moment.
    desktop.pressed = [&] { pressedLooksDown = button.isDown(); };

    desktop.clickOn (button, juce::ModifierKeys::rightButtonModifier);
    // The right click comes before onRightClick is set, so it must not fall back to onClick.
    EXPECT_EQ (rightClicks, 0); // nothing to call yet, and no click either
    EXPECT_EQ (clicks, 0);

    button.onRightClick = [&] { ++rightClicks; };
    desktop.clickOn (button, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 0);
    // A right press must not make the button look pressed, while the left press below must.
    EXPECT_FALSE (pressedLooksDown);

    desktop.clickOn (button);
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (pressedLooksDown);
}

TEST (LegacyFileNameButton, TextKeepsItsColourWhenDisabled)
{
    VantorLookAndFeel lookAndFeel;
    LegacyFileNameButton button;
    button.setLookAndFeel (&lookAndFeel);
    button.setButtonText ("WWWW");
    button.getProperties().set (vantorFontSize, 25);
    button.setBounds (0, 0, 170, 25);

    const auto enabled = snapshot (button);
    button.setEnabled (false);
    const auto disabled = snapshot (button);
    button.setLookAndFeel (nullptr);

    juce::Colour strongest;
    for (int y = 0; y < enabled.getHeight(); ++y)
        for (int x = 0; x < enabled.getWidth(); ++x)
        {
            // Every pixel has to match exactly: disabling the button must not change anything it
            // draws.
            ASSERT_EQ (enabled.getPixelAt (x, y), disabled.getPixelAt (x, y)) << x << ", " << y;
            if (enabled.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = enabled.getPixelAt (x, y);
        }
    // The most opaque pixel is taken as the text colour: red 255, green 245, blue 236 at alpha
    // 180, within 2. The default juce::Colour has alpha 0, so any drawn pixel replaces it.
    EXPECT_TRUE (near (strongest, juce::Colour ((juce::uint8) 255, 245, 236, (juce::uint8) 180), 2)) << strongest.toString();
}

//==============================================================================
TEST (MissingPictures, LeaveWidgetsBlankWithOnlyTheSwitchesFocusMark)
{
    DesktopWindow desktop;
    ImageSwitch sw ("switch", "no_such_png", false);
    LegacyBitmapButton button;
    button.setImages ("no_such_png", "no_such_clicked_png", 1);
    for (auto* c : std::initializer_list<juce::Component*> { &sw, &button })
    {
        c->setBounds (0, 0, 30, 30);
        desktop.add (*c);
    }
    // The button is moved so that the two widgets do not overlap inside the window.
    button.setTopLeftPosition (40, 0);

    EXPECT_TRUE (isBlank (snapshot (sw)));
    sw.grabKeyboardFocus();
    ASSERT_TRUE (waitFor ([&] { return sw.hasKeyboardFocus (true); }));
    // (1, 15) is on the left edge, halfway down the 30 high switch, where the focus outline is
    // expected.
    EXPECT_GT (snapshot (sw).getPixelAt (1, 15).getAlpha(), 0); // the focus outline

    button.setToggleState (true, juce::dontSendNotification);
    button.grabKeyboardFocus();
    ASSERT_TRUE (waitFor ([&] { return button.hasKeyboardFocus (true); }));
    // Even toggled on and holding the focus, the button with missing pictures stays fully
    // transparent: unlike the switch, it draws no focus mark.
    EXPECT_TRUE (isBlank (snapshot (button)));
}

//==============================================================================
TEST (Attachments, BindToTheirParameterAndDieBeforeTheirControl)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    {
        AttachedKnob knob;
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor->parameters, "bass", knob.slider);
        AttachedButton sw { std::make_unique<ImageSwitch> ("Noise gate", "vToggle_png", false), nullptr };
        sw.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor->parameters, "gateEnabled", *sw.button);

        setParameter (*processor, "bass", 7.5f);
        EXPECT_DOUBLE_EQ (knob.slider.getValue(), 7.5);
        setParameter (*processor, "gateEnabled", 0.0f);
        EXPECT_FALSE (sw.button->getToggleState());
        // The notification is synchronous, so the attachment has written the parameter before the
        // next line reads it back.
        sw.button->setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (rawValue (*processor, "gateEnabled"), 1.0f);
    }
    // The controls are gone: a parameter change must reach no attachment any more (a sanitizer
    // build sees a use after free if an attachment outlived its control).
    setParameter (*processor, "bass", 2.0f);
    // The knob and the switch were destroyed at the end of the inner block; these changes only
    // exercise the parameters after their attachments are gone.
    setParameter (*processor, "gateEnabled", 1.0f);
}
