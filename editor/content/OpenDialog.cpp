#include "content/OpenDialog.h"

#include "FileDialogs.h"

namespace vantor::ui
{
OpenDialog::OpenDialog() = default;

OpenDialog::~OpenDialog()
{
    close();
}

bool OpenDialog::open (const juce::String& title, const juce::File& initialFileOrDirectory, const juce::String& patterns,
                       int flags, std::function<void (const juce::File&)> onClosed)
{
    if (chooser != nullptr)
        return false; // one dialog at a time, for the file slots and presets alike

    chooser = makeFileChooser (title, initialFileOrDirectory, patterns);
    chooser->launchAsync (flags, [weakThis = juce::WeakReference<OpenDialog> (this),
                                  onClosed = std::move (onClosed)] (const juce::FileChooser& dialog) {
        if (weakThis == nullptr)
            return;
        // Copied first: releasing the chooser destroys `dialog`, so that comes last.
        const auto chosen = dialog.getResult();
        if (onClosed != nullptr)
            onClosed (chosen);
        if (weakThis != nullptr)
            weakThis->chooser.reset();
    });
    return true;
}

void OpenDialog::close()
{
    chooser.reset();
}
} // namespace vantor::ui
