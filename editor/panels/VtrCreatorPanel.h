#pragma once

// The VTR creator: builds a VTR amp from two to five NAM captures of one amplifier, ordered
// from lowest to highest gain, and can load the result into the amplifier slot.
//
// The two slow steps, checking a capture and writing the bundle, run as std::async tasks.
// A task gets copies of everything it needs and touches no member of the panel; the panel
// polls its future from a 15 Hz timer and applies the result on the message thread. While
// a task runs the panel is busy: every control but CLOSE is disabled, and dialogs and
// drops are refused.

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

class VantorAudioProcessor;

namespace vantor::ui
{
class VantorLookAndFeel;

class VtrCreatorPanel : public juce::Component,
                        public juce::FileDragAndDropTarget,
                        public juce::Timer
{
public:
    static constexpr int numSlots = 5;

    /** What a background task returns. A finished task sets at most one of the three. */
    struct Result
    {
        std::vector<std::pair<int, juce::File>> accepted; // (slot, file) pairs that passed the check
        juce::File saved;                                  // the bundle written
        juce::String error;                                // the failure text for the user
    };

    /** Both references must outlive the panel. [message thread] */
    VtrCreatorPanel (VantorLookAndFeel& lookAndFeel, VantorAudioProcessor& processor);

    /** Waits for a running task without a time-out: a write in progress finishes first. */
    ~VtrCreatorPanel() override;

    //==============================================================================
    // [message thread]

    /** Colours the convert button with the look and feel's current accent. */
    void updateAccent();
    /** Enablement and visibility of the controls, then a repaint. */
    void refreshControls();
    /** Opens the file dialog for one slot, unless a dialog is open or a task runs. */
    void choose (int slot);
    /** Starts the check of the given (slot, file) pairs; dropped while busy. */
    void validateFiles (std::vector<std::pair<int, juce::File>> pairs);
    /** Opens the save dialog, unless a dialog is open or a task runs; its choice starts the write.
        The dialog starts in the documents folder, or in the home folder when there is none. */
    void chooseDestination();

    /** What the open dialog of `choose` hands over: an empty file when it was cancelled. */
    void captureChosen (int slot, const juce::File& result);
    /** What the save dialog hands over: an empty file when it was cancelled. */
    void destinationChosen (const juce::File& destination);

    void paint (juce::Graphics&) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    //==============================================================================
    // What the panel shows. [message thread]
    const juce::File& getSlot (int slot) const { return slots[(size_t) slot]; }
    const juce::File& getSavedFile() const noexcept { return savedFile; }
    const juce::String& getStatus() const noexcept { return status; }
    bool isBusy() const noexcept { return busy; }
    bool isDialogOpen() const noexcept { return chooser != nullptr; }

    //==============================================================================
    // The two slow calls, replaceable so that tests can hold, fail or record a task. Each
    // task takes a copy of the function when it starts and calls it on its own thread.
    // Set them on the message thread while no task runs.

    /** Checks one capture; throws with a sentence for the user. Defaults to loadCaptureForVtr. */
    std::function<nlohmann::json (const juce::File&)> loadCapture;
    /** Writes a bundle (destination, name, captures); throws with a sentence for the user.
        Defaults to writeVtrFile with the built-in key. */
    std::function<void (const juce::File&, const juce::String&, const std::vector<juce::File>&)> writeBundle;

private:
    bool acceptsDrop (const juce::StringArray& files) const;

    VantorLookAndFeel& lookAndFeel;
    VantorAudioProcessor& processor;

    std::array<juce::File, numSlots> slots;
    std::array<juce::TextButton, numSlots> loadButtons;
    std::array<juce::TextButton, numSlots> clearButtons;
    juce::TextButton closeButton { "CLOSE" };
    juce::TextButton convertButton { "CONVERT & SAVE .vtr" };
    juce::TextButton loadIntoButton { "LOAD INTO VANTOR 2" };
    juce::TextEditor nameField;

    juce::File savedFile;
    juce::String status;
    bool busy = false;
    std::unique_ptr<juce::FileChooser> chooser;
    std::future<Result> job;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VtrCreatorPanel)
};
} // namespace vantor::ui
