#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vantor::ui
{
/** The one file dialog the main panel may have open, shared by the file slots and the presets:
    while it is open, a request for another is ignored, whoever asks. Everything runs on the
    message thread. */
class OpenDialog
{
public:
    OpenDialog();
    /** Closes an open dialog; its handler never runs. */
    ~OpenDialog();

    /** True from a successful open() until the dialog's handler has returned. */
    bool isOpen() const noexcept { return chooser != nullptr; }

    /** Shows a dialog with that title, starting place and wildcard patterns (made by
        makeFileChooser) and the browser flags, unless one is open already: then nothing is
        made or shown and the result is false. When the user closes it, `onClosed` gets the
        chosen file (an empty path when nothing was chosen) while the dialog still counts as
        open, and the dialog is released after it returns. */
    bool open (const juce::String& title, const juce::File& initialFileOrDirectory, const juce::String& patterns, int flags,
               std::function<void (const juce::File&)> onClosed);

    /** Closes an open dialog; its handler never runs. */
    void close();

private:
    std::unique_ptr<juce::FileChooser> chooser; // null when no dialog is open

    JUCE_DECLARE_WEAK_REFERENCEABLE (OpenDialog)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenDialog)
};
} // namespace vantor::ui
