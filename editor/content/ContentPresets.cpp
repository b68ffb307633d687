#include "content/Content.h"

#include "FileDialogs.h"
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
    return writePresetFile (target, state, openStream) ? juce::String() : "Could not save preset: " + target.getFileName();
}
} // namespace

void Content::choosePreset (bool save)
{
    if (chooser != nullptr)
        return;

    chooser = makeFileChooser (save ? "Save VANTOR 2 preset" : "Load VANTOR 2 preset", juce::File(),
                               save ? "*.vantor2" : "*.vantor2;*.vantor-a2");

    using Browser = juce::FileBrowserComponent;
    const int flags = save ? Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting
                           : Browser::openMode | Browser::canSelectFiles;

    chooser->launchAsync (flags, [safe = SafePointer<Content> (this), save] (const juce::FileChooser& dialog)
    {
        if (safe != nullptr)
            safe->presetChosen (save, dialog.getResult());
    });
}

void Content::presetChosen (bool save, const juce::File& chosen)
{
    if (chosen.getFullPathName().isNotEmpty())
    {
        ownStatus.clear();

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
                        .withAssociatedComponent (this),
                    [safe = SafePointer<Content> (this), target] (int result)
                    {
                        if (safe == nullptr || result != 1)
                            return;
                        safe->ownStatus = savePreset (safe->processor, target, safe->presetStreamOpener);
                        safe->refresh();
                    });
            }
            else
            {
                ownStatus = savePreset (processor, target, presetStreamOpener);
            }
        }
        else
        {
            juce::MemoryBlock bytes;
            if (readPresetFile (chosen, bytes))
                processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
            else
                ownStatus = "Could not read preset: " + chosen.getFileName();
        }
    }

    chooser.reset();
    refresh();
}

void Content::confirmReset()
{
    // Not guarded by the chooser: the box may come up while a file dialog is open.
    resetBox = juce::AlertWindow::showScopedAsync (
        juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::QuestionIcon)
            .withTitle ("Reset VANTOR 2?")
            .withMessage ("Restore the default controls and clear both models and both IRs.")
            .withButton ("Reset")
            .withButton ("Cancel")
            .withAssociatedComponent (this),
        [safe = SafePointer<Content> (this)] (int result)
        {
            if (safe != nullptr)
                safe->resetConfirmed (result);
        });
}

void Content::resetConfirmed (int result)
{
    if (result != 1)
        return;

    // One gesture per parameter, so a host records the reset as the user's own change of each.
    for (auto* parameter : processor.getParameters())
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }

    processor.clearAllFiles();
    ownStatus.clear();
    refresh();
}
} // namespace vantor::ui
