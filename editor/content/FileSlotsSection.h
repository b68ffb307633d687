#pragma once

#include "VantorAudioProcessor.h"
#include "widgets/FileSlotControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vantor::ui
{
class OpenDialog;

/** The main panel's four file slots (amplifier, pedal, response A, response B), indexed like
    FileSlot: their buttons, the open dialog, the slot menu, stepping through a folder and
    handing files to the processor. The slots' names follow the processor on each refresh.
    Everything runs on the message thread. */
class FileSlotsSection
{
public:
    /** The processor, the panel's one dialog and the look and feel of the slot menus must outlive
        the section. `beforeLoad` runs before each file (or emptying) handed to the processor: the
        panel clears its own error text there. */
    FileSlotsSection (VantorAudioProcessor&, OpenDialog&, juce::LookAndFeel& menuLookAndFeel, std::function<void()> beforeLoad);
    ~FileSlotsSection();

    /** Adds the slots' buttons to the panel in slot order, placed, pictured and wired; call once. */
    void addTo (juce::Component& panel);

    /** Opens the slot's open dialog, unless the panel has a dialog open. */
    void chooseFile (int slot);
    /** Shows the slot menu by the slot's name button. */
    void showFileMenu (int slot);
    /** The slot menu's result handler; `listed` are the files the menu showed. */
    void fileMenuChosen (int slot, int itemId, const juce::Array<juce::File>& listed);
    /** Loads the previous (-1) or next (+1) file of the current file's folder, or opens the
        dialog when the slot holds no existing file. */
    void stepFile (int slot, int direction);
    /** Hands the file to the processor; an empty file empties the slot. */
    void loadFile (int slot, const juce::File&);

    /** The name buttons' texts and tooltips from what the processor reports now. */
    void refresh();
    /** The previous, next and load buttons' pictures in that accent. */
    void setAccent (juce::Colour accent);

private:
    VantorAudioProcessor& processor;
    OpenDialog& dialog;
    juce::LookAndFeel& menuLookAndFeel;
    std::function<void()> beforeLoad;
    std::array<FileSlotControls, 4> slots; // indexed by FileSlot

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileSlotsSection)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileSlotsSection)
};
} // namespace vantor::ui
