#pragma once

#include "VantorAudioProcessor.h"
#include "content/FileSlotsSection.h"
#include "content/OpenDialog.h"
#include "content/PanelBackground.h"
#include "content/PanelReadouts.h"
#include "content/ParameterControls.h"
#include "content/PresetActions.h"
#include "look/VantorLookAndFeel.h"
#include "panels/AboutPanel.h"
#include "panels/SettingsPanel.h"
#include "panels/VtrCreatorPanel.h"
#include "widgets/CabRoutingSwitch.h"
#include "widgets/LegacyBitmapButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vantor::ui
{
/** The main panel: every control bound to the processor, the four file slots, the top-bar icons,
    the settings, about and creator panels and the one file dialog that may be open. Laid out once
    on a design area of 1024 x 675 units that the window scales; it never resizes.

    It never listens to the processor: a 25 Hz timer polls it and refreshes the panel. Its parts
    own their state: the knobs and switches (ParameterControls), the file slots
    (FileSlotsSection) and the preset buttons' actions (PresetActions), which share the panel's one
    dialog (OpenDialog), what never changes between engine switches (PanelBackground) and what
    changes between refreshes (PanelReadouts). The panel lays them out, wires the top bar and the
    three side panels, resets, and orders each refresh. Everything runs on the message thread. */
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

    /** The four file slots' controls and actions. */
    FileSlotsSection& getFileSlots() noexcept { return fileSlots; }
    /** The preset buttons' actions. */
    PresetActions& getPresetActions() noexcept { return presetActions; }

    /** Asks before a reset; not guarded by the dialog, so the box may come up while one is open. */
    void confirmReset();
    /** The reset box's result handler: 1 resets every parameter and empties every slot. */
    void resetConfirmed (int result);

    //==============================================================================
    /** What every timer tick does; the engine buttons, presets and reset call it directly. */
    void refresh();
    /** Gives every part the engine's accent, when it is not the one applied last. */
    void setEngineAccent (bool vtr);
    void paint (juce::Graphics&) override;
    /** Calls refresh(). */
    void timerCallback() override;

    //==============================================================================
    /** True while the file slots' or the presets' dialog is open. */
    bool dialogOpen() const noexcept { return dialog.isOpen(); }
    /** The message bar's text as the last refresh showed it. */
    const juce::String& getMessageText() const noexcept { return readouts.getMessage(); }

    /** Opens the shop page; by default in the system's browser. Tests replace it. */
    std::function<void (const juce::URL&)> launchShop = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

private:
    //==============================================================================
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
    PanelBackground background { lookAndFeel };
    PanelReadouts readouts { processor, lookAndFeel, *this };
    ParameterControls controls { processor.parameters }; // the knobs and switches on this panel
    OpenDialog dialog; // the one open file dialog, of the file slots and the presets
    FileSlotsSection fileSlots { processor, dialog, lookAndFeel, [this] { ownStatus.clear(); } };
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
    PresetActions presetActions { processor, dialog, *this, [this] (const juce::String& text) { ownStatus = text; },
                                  [this] { refresh(); } };
    juce::ScopedMessageBox resetBox;
    juce::String ownStatus;   // the editor's own error text, shown before the processor's status
    int lastAccentState = -1; // engine whose accent was applied last: 0 NAM, 1 VTR, -1 none yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
} // namespace vantor::ui
