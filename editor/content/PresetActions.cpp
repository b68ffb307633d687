/*
 * Runs the settings panel's preset save and load. choosePreset opens the panel's dialog, and
 * presetChosen turns the chosen file into a write or a read. Errors go to the message bar through
 * setOwnStatus, and refresh shows the result. The dialog and question-box callbacks hold a
 * WeakReference, so a callback that comes after the actions are destroyed does nothing. A save
 * whose added extension names an existing file waits for the Replace answer before it writes.
 */
#include "content/PresetActions.h"

#include "content/OpenDialog.h"
#include "content/PresetFiles.h"

namespace vantor::ui
{
namespace
{
/** Writes the processor's state as the preset file; the error text for the message bar, empty
    when the file now holds the state. */
juce::String savePreset (VantorAudioProcessor& processor, const juce::File& target, const vantor::TemporaryStreamOpener& openStream)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // An empty string means the file was written; a failure names the target file.
    return writePresetFile (target, state, openStream) ? juce::String() : "Could not save preset: " + target.getFileName();
}
} // namespace

PresetActions::PresetActions (VantorAudioProcessor& processorToUse, OpenDialog& panelDialog, juce::Component& owningPanel,
                              std::function<void (const juce::String&)> setOwnStatusText, std::function<void()> refreshPanel)
    : processor (processorToUse),
      dialog (panelDialog),
      panel (owningPanel),
      setOwnStatus (std::move (setOwnStatusText)),
      refresh (std::move (refreshPanel))
{
}

PresetActions::~PresetActions()
{
    closeBox();
}

void PresetActions::closeBox()
{
    replaceBox.close();
}

void PresetActions::choosePreset (bool save)
{
    using Browser = juce::FileBrowserComponent;
    const int flags = save ? Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting
                           : Browser::openMode | Browser::canSelectFiles;

    // A load accepts both extensions; a save offers only ".vantor2".
    dialog.open (save ? "Save VANTOR 2 preset" : "Load VANTOR 2 preset", juce::File(), save ? "*.vantor2" : "*.vantor2;*.vantor-a2",
                 flags, [weakThis = juce::WeakReference<PresetActions> (this), save] (const juce::File& chosen) {
                     if (weakThis != nullptr)
                         weakThis->presetChosen (save, chosen);
                 });
}

void PresetActions::presetChosen (bool save, const juce::File& chosen)
{
    // An empty path is a cancelled dialog; nothing is done except the refresh at the end.
    if (chosen.getFullPathName().isNotEmpty())
    {
        // The previous error is cleared before the new action, so an old error never stays up
        // after a later success.
        setOwnStatus ({});

        if (save)
        {
            const auto target = presetSaveTarget (chosen);

            // The dialog asked before overwriting the name that was typed; the extension added
            // here may name another file, which must not be replaced without a question either.
            if (target != chosen && target.exists())
            {
                replaceBox = juce::AlertWindow::showScopedAsync (
                    juce::MessageBoxOptions()
                        .withIconType (juce::MessageBoxIconType::WarningIcon)
                        .withTitle ("Replace VANTOR 2 preset?")
                        .withMessage ("\"" + target.getFileName() + "\" already exists. Replace it?")
                        .withButton ("Replace")
                        .withButton ("Cancel")
                        .withAssociatedComponent (&panel),
                    [weakThis = juce::WeakReference<PresetActions> (this), target] (int result)
                    {
                        // 1 is the first button, "Replace"; Cancel or a dismissed box writes
                        // nothing.
                        if (weakThis == nullptr || result != 1)
                            return;
                        weakThis->setOwnStatus (savePreset (weakThis->processor, target, weakThis->presetStreamOpener));
                        // The outer refresh ran when the box opened, so the save's result needs a
                        // refresh of its own.
                        weakThis->refresh();
                    });
            }
            else
            {
                setOwnStatus (savePreset (processor, target, presetStreamOpener));
            }
        }
        else
        {
            juce::MemoryBlock bytes;
            if (readPresetFile (chosen, bytes))
                processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
            else
                setOwnStatus ("Could not read preset: " + chosen.getFileName());
        }
    }

    refresh();
}
} // namespace vantor::ui
