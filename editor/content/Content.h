#pragma once

#include "VantorAudioProcessor.h"
#include "content/PanelDisplays.h"
#include "content/ParameterControls.h"
#include "look/VantorLookAndFeel.h"
#include "panels/AboutPanel.h"
#include "panels/SettingsPanel.h"
#include "panels/VtrCreatorPanel.h"
#include "widgets/CabRoutingSwitch.h"
#include "widgets/FileSlotControls.h"
#include "widgets/LegacyBitmapButton.h"
#include "WholeFile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace vantor::ui
{
/** The main panel: every control bound to the processor, the four file slots, the top-bar icons,
    the settings, about and creator panels and the one file dialog that may be open. Laid out once
    on a design area of 1024 x 675 units that the window scales; it never resizes.

    It never listens to the processor: a 25 Hz timer polls it and refreshes the panel. The member
    functions live in four sources: this class's construction and panel handling (Content.cpp),
    the file slots (ContentFileSlots.cpp), presets and reset (ContentPresets.cpp), and the refresh
    and painting (ContentRefresh.cpp). Everything runs on the message thread. */
class Content : public juce::Component,
                public juce::Timer
{
public:
    /** The design area, in units that the window scales to its own size. */
    static constexpr int designWidth = 1024;
    static constexpr int designHeight = 675;

    /** Builds every control, refreshes once and starts the timer. The processor outlives the panel. */
    explicit Content (VantorAudioProcessor&);
    /** Stops the timer, closes an open dialog or box (its callback never runs), detaches the look
        and feel, then destroys the members in reverse order. */
    ~Content() override;

    //==============================================================================
    // File slots (ContentFileSlots.cpp)

    /** Places and wires one slot's four buttons; called once per slot by the constructor. */
    void setupFileControls (int slot, juce::Rectangle<int> nameBounds, juce::Rectangle<int> loadBounds,
                            juce::Rectangle<int> previousBounds, juce::Rectangle<int> nextBounds,
                            const char* loadImage, const char* loadClickedImage,
                            const char* previousImage, const char* previousClickedImage,
                            const char* nextImage, const char* nextClickedImage);
    void chooseFile (int slot);
    void showFileMenu (int slot);
    void fileMenuChosen (int slot, int itemId, const juce::Array<juce::File>& listed);
    void stepFile (int slot, int direction);
    void loadFile (int slot, const juce::File&);

    //==============================================================================
    // Presets and reset (ContentPresets.cpp)

    void choosePreset (bool save);
    /** The preset dialog's result handler. */
    void presetChosen (bool save, const juce::File&);
    void confirmReset();
    /** The reset box's result handler. */
    void resetConfirmed (int result);

    /** Opens the stream a preset save writes through (by default the file itself); tests make
        it fail part-way. */
    vantor::TemporaryStreamOpener presetStreamOpener;

    //==============================================================================
    // Refresh and painting (ContentRefresh.cpp)

    /** What every timer tick does; the engine buttons, presets and reset call it directly. */
    void refresh();
    void setEngineAccent (bool vtr);
    void paint (juce::Graphics&) override;
    void paintCabRoutingLabels (juce::Graphics&);
    void paintMeters (juce::Graphics&, juce::Rectangle<int> area, const float levels[2]);
    void paintTuner (juce::Graphics&);
    /** Calls refresh(). */
    void timerCallback() override;

    //==============================================================================
    bool dialogOpen() const noexcept { return chooser != nullptr; }
    const juce::String& getMessageText() const noexcept { return messageText; }

    /** Opens the shop page; by default in the system's browser. Tests replace it. */
    std::function<void (const juce::URL&)> launchShop = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

private:
    //==============================================================================
    // Construction (Content.cpp)

    void addTextButton (juce::TextButton& button, const juce::String& text, juce::Rectangle<int> bounds,
                        std::function<void()> onClick);
    /** Gives a button an accent of its own, which the engine's accent does not change. */
    void applyFixedAccent (juce::Button&, juce::Colour accent);

    /** The three panels' click handlers: at most one panel is visible. */
    void showCreatorPanel();
    void toggleSettingsPanel();
    void toggleAboutPanel();
    void closeSettingsPanel();
    void closeAboutPanel();

    //==============================================================================
    VantorAudioProcessor& processor;
    VantorLookAndFeel lookAndFeel;
    // The two largest pictures are made when they are first shown, not with the panel: the
    // background with the knob row's captions, per engine (an invalid one is made at its first
    // paint), and the tuner's strip for the accent in force (invalid until the tuner shows).
    juce::Image namBackground, vtrBackground;
    juce::Image ampNamePlate, pedalNamePlate, irNamePlate;
    juce::Image tunerStrip, needleImage;
    ParameterControls controls { processor.parameters }; // the knobs and switches on this panel
    std::array<FileSlotControls, 4> fileSlots; // indexed by FileSlot
    LegacyBitmapButton settingsButton, resetButton, infoButton, shopButton;
    juce::TextButton vtrButton, namButton, createVtrButton;
    BitmapKnobSlider* inputKnob = nullptr;   // owned by controls; shown in the NAM engine
    BitmapKnobSlider* vtrGainKnob = nullptr; // owned by controls; shown in the VTR engine, in the same place
    CabRoutingSwitch cabSwitch;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> cabAttachment;
    SettingsPanel settingsPanel { lookAndFeel, processor.parameters };
    AboutPanel aboutPanel { lookAndFeel };
    VtrCreatorPanel creatorPanel { lookAndFeel, processor };
    juce::TooltipWindow tooltipWindow { this, 600 };
    std::unique_ptr<juce::FileChooser> chooser; // the one open file dialog (slots and presets), null when none
    juce::ScopedMessageBox resetBox, replaceBox; // after chooser: they close before the dialog goes
    juce::String messageText; // the message bar's text
    juce::String ownStatus;   // the editor's own error text, shown before the processor's status
    int lastAccentState = -1; // engine whose accent was applied last: 0 NAM, 1 VTR, -1 none yet
    float shownInputLevels[2] {};
    float shownOutputLevels[2] {};

    //==============================================================================
    // Refresh and painting (ContentRefresh.cpp). Each refresh repaints only the areas whose
    // picture changes, and paint draws what never changes between engine switches from one
    // picture made per device scale.

    /** What the changing parts of the panel show, as the last refresh left them for paint. */
    struct ShownDisplays
    {
        int meterPixels[4] { -1, -1, -1, -1 }; // lit pixels per bar: input left, right, output left, right
        bool meterClips[4] {};
        bool loading = false;
        bool tunerOn = false;
        TunerReading tuner;
        juce::String message;
    };
    ShownDisplays shown;

    /** Background, name plates, cab routing labels and the engine caption, at one device scale. */
    struct UnchangingLayer
    {
        juce::Image image;
        float scale = 0.0f;
        bool vtrBackground = false;
        int accentState = -1;
    };
    UnchangingLayer unchanging;

    ShownDisplays displaysToShow();
    void repaintChangedDisplays (const ShownDisplays&);
    void paintUnchangingParts (juce::Graphics&);
    void paintUnchangingLayer (juce::Graphics&);
    const juce::Image& backgroundToPaint();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
} // namespace vantor::ui
