#pragma once

#include "VantorAudioProcessor.h"
#include "WholeFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantor::ui
{
class OpenDialog;

/** The settings panel's preset buttons: the save and load dialogs (a preset file is the
    processor's state blob), the question before an added extension replaces a file, and the
    error texts for the panel's message bar. Everything runs on the message thread. */
class PresetActions
{
public:
    /** The processor, the panel's one dialog and the panel (which the question box belongs to)
        must outlive the actions. `setOwnStatus` takes the panel's own error text, empty to clear
        it; `refresh` shows an action's result at once. */
    PresetActions (VantorAudioProcessor&, OpenDialog&, juce::Component& panel,
                   std::function<void (const juce::String&)> setOwnStatus, std::function<void()> refresh);
    /** Closes the question box; its handler never runs. */
    ~PresetActions();

    /** Opens the save or load dialog, unless the panel has a dialog open already. */
    void choosePreset (bool save);
    /** The preset dialog's result handler; an empty path means the dialog was cancelled. */
    void presetChosen (bool save, const juce::File&);
    /** Closes the question box if it is up; its handler never runs. */
    void closeBox();

    /** Opens the stream a preset save writes through (by default the file itself); tests make
        it fail part-way. */
    vantor::TemporaryStreamOpener presetStreamOpener;

private:
    VantorAudioProcessor& processor;
    OpenDialog& dialog;
    juce::Component& panel;
    std::function<void (const juce::String&)> setOwnStatus;
    std::function<void()> refresh;
    juce::ScopedMessageBox replaceBox;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetActions)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetActions)
};
} // namespace vantor::ui
