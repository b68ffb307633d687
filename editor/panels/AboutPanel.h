#pragma once

#include "BuildSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantor::ui
{
class VantorLookAndFeel;

/** The credits' 13 lines: title, maker, and three groups. */
extern const char* const aboutCreditsText;

/** The version as the about panel shows it: split at each ".", a third part "0" is dropped when
    there are exactly three parts ("2.1.0" shows "2.1"; "2.1.3", "2.1" and "2.1.0.0" show in full). */
juce::String versionText (const juce::String& version);

/** The about overlay (800 x 396): the picture tinted to the accent, the title digit, the credits,
    the version, the link to the maker's web site and a close button. [message thread] */
class AboutPanel : public juce::Component
{
public:
    /** Called when the close button is clicked; may be empty. */
    std::function<void()> onClose;

    /** The look and feel gives the fonts and the accent; it must outlive the panel. An empty
        website address hides the link and its "Website -" label. */
    explicit AboutPanel (VantorLookAndFeel& lookAndFeel, const juce::String& websiteAddress = vantor::ui::websiteAddress());
    ~AboutPanel() override;

    /** Follows the look and feel's accent: the picture of that accent, the link's colour; repaints. */
    void updateAccent();

    /** The font of the title digit: the embedded bold-italic face at height 68. */
    juce::Font getTitleDigitFont() const;

    void paint (juce::Graphics&) override;

private:
    VantorLookAndFeel& lookAndFeel;
    // Decoded and re-tinted at the first paint after the accent is set: most windows never show
    // the panel, and an accent change while it is hidden costs nothing.
    juce::Image picture;
    juce::Colour pictureAccent;
    juce::DrawableButton closeButton { "Close about", juce::DrawableButton::ImageFitted };
    juce::HyperlinkButton link;
    const bool showsLink;
    juce::Typeface::Ptr titleDigitTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};
} // namespace vantor::ui
