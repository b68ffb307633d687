/*
 * Draws the about overlay and formats the version it shows. The constructor sets up the two
 * children: a close button whose icon comes from embedded SVG data and whose click is passed to
 * `onClose`, and a link labelled with the web address's domain. The background picture is tinted
 * with `pictureAccent` and cached in `picture`. `updateAccent` stores the new accent and clears
 * that cache, and the next `paint` rebuilds it. `paint` then draws the title digit, the accent
 * border, the credits, the version and, when the link is shown, its label.
 */
#include "panels/AboutPanel.h"

#include "look/AccentImage.h"
#include "look/Colours.h"
#include "look/Typefaces.h"
#include "look/VantorLookAndFeel.h"

#include <BinaryData.h>

namespace vantor::ui
{
// Drawn by `paint` with `drawFittedText`, which allows up to 16 lines, so these 13 lines fit
// without being squeezed.
const char* const aboutCreditsText = "VANTOR 2\n"
                                     "By Maresk Audio\n"
                                     "\n"
                                     "Development and interface: Maresk Audio\n"
                                     "Cabinet IRs and drive capture: none included\n"
                                     "\n"
                                     "Neural model engine: Maresk Audio\n"
                                     "Program port and development: Maresk Audio\n"
                                     "VTR engine and file format: Maresk Audio\n"
                                     "DSP engine: Maresk Audio\n"
                                     "\n"
                                     "Plug-in format names are trademarks\n"
                                     "of their respective owners.";

// Empty parts are kept: "2..1" gives three parts and comes back unchanged, and an empty version
// gives one empty part, so the result is empty.
juce::String versionText (const juce::String& version)
{
    juce::StringArray parts;

    for (int start = 0;;)
    {
        // When no dot remains, `indexOfChar` returns -1, so the rest of the string becomes the
        // last part.
        const int dot = version.indexOfChar (start, '.');

        if (dot < 0)
        {
            parts.add (version.substring (start));
            break;
        }

        parts.add (version.substring (start, dot));
        start = dot + 1;
    }

    if (parts.size() == 3 && parts[2] == "0")
        parts.remove (2);

    return parts.joinIntoString (".");
}

namespace
{
// A warm white at alpha 180 of 255, so the credits sit a little behind the title digit drawn in
// full `textColour`.
const juce::Colour creditsColour ((juce::uint8) 255, (juce::uint8) 245, (juce::uint8) 236, (juce::uint8) 180);
}

AboutPanel::AboutPanel (VantorLookAndFeel& lookAndFeelToUse, const juce::String& websiteAddress)
    : lookAndFeel (lookAndFeelToUse),
      pictureAccent (vtrAccentColour),
      link (juce::URL (websiteAddress).getDomain(), juce::URL (websiteAddress)),
      showsLink (websiteAddress.isNotEmpty()),
      // Linux has no "Arial" and JUCE does not synthesise bold italic for an embedded face: the
      // digit uses a real bold-italic face compiled into the program.
      titleDigitTypeface (loadTypeface ("RobotoBoldItalic_ttf"))
{
    int size = 0;

    // When the resource is missing or cannot be parsed, the button stays without an image but
    // still clicks and shows its tooltip.
    if (const auto* data = BinaryData::getNamedResource ("close_svg", size); data != nullptr && size > 0)
        if (auto cross = juce::Drawable::createFromImageData (data, (size_t) size))
            closeButton.setImages (cross.get());

    closeButton.setTooltip ("Close about VANTOR 2");
    closeButton.onClick = [this]
    {
        // `onClose` may be left empty; an empty std::function must not be called.
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
    // All positions here and in `paint` are fixed coordinates inside the 800 x 396 panel.
    closeButton.setBounds (760, 10, 30, 30);

    link.setColour (juce::HyperlinkButton::textColourId, lookAndFeel.getAccent().brighter (0.2f));
    link.setFont (lookAndFeel.getBodyFont (16.0f), false, juce::Justification::horizontallyCentred);
    // Added hidden and then shown only when an address was given, so an empty address leaves no
    // clickable child.
    addChildComponent (link);
    link.setVisible (showsLink);
    // Sits to the right of the "Website -" label that `paint` draws at x 30 with width 68.
    link.setBounds (98, 326, 116, 24);
}

AboutPanel::~AboutPanel() = default;

void AboutPanel::updateAccent()
{
    // Only the accent is stored here; the tinted picture is built on the next paint from this
    // value.
    pictureAccent = lookAndFeel.getAccent();
    picture = {};
    link.setColour (juce::HyperlinkButton::textColourId, lookAndFeel.getAccent().brighter (0.2f));
    repaint();
}

juce::Font AboutPanel::getTitleDigitFont() const
{
    return fontOrFallback (titleDigitTypeface, 68.0f, juce::Font::bold | juce::Font::italic);
}

void AboutPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();

    // An invalid picture means the cache is empty or was cleared by `updateAccent`. If loading
    // fails, the load is tried again on every paint.
    if (! picture.isValid())
        picture = loadAccentImage ("about_png", pictureAccent);
    if (picture.isValid())
        g.drawImage (picture, bounds.toFloat(), juce::RectanglePlacement::stretchToFit);

    g.setColour (textColour);
    g.setFont (getTitleDigitFont());
    // The digit uses the embedded bold-italic face at height 68, left-aligned in a 48 x 64 box at
    // x 710.
    g.drawText ("2", 710, 145, 48, 64, juce::Justification::centredLeft);

    g.setColour (lookAndFeel.getAccent());
    g.drawRoundedRectangle (bounds.reduced (1).toFloat(), 6.0f, 1.0f);

    g.setColour (creditsColour);
    g.setFont (lookAndFeel.getBodyFont (16.0f));
    g.drawFittedText (aboutCreditsText, { 30, 30, 430, 285 }, juce::Justification::topLeft, 16);

    g.setFont (lookAndFeel.getDisplayFont (18.0f));
    // The version is right-aligned in a 50 px box ending at x 772, so a longer version grows to
    // the left.
    g.drawText (versionText (programVersion()), 722, 362, 50, 20, juce::Justification::centredRight);

    if (showsLink)
    {
        g.setColour (juce::Colours::white);
        g.setFont (lookAndFeel.getBodyFont (16.0f));
        // Drawn only with the link, since this label introduces it.
        g.drawText ("Website -", 30, 326, 68, 24, juce::Justification::centredLeft);
    }
}
} // namespace vantor::ui
