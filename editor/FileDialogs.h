#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/* Every file dialog of the editor is made here, so that one switch decides whether the system's
   dialog (on Linux zenity or kdialog when installed) or JUCE's own in-process one is shown. The
   GUI tests turn the system's dialogs off, so they drive JUCE's dialog whatever is installed. */
namespace vantor::ui
{
/** True (the default) when dialogs use the system's file dialog where there is one. [any thread] */
bool nativeFileDialogsEnabled();
void setNativeFileDialogsEnabled (bool enabled);

/** A file chooser with that title, starting place and wildcard patterns (e.g. "*.nam;*.vtr"),
    native or JUCE's own as the switch says. [message thread] */
std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& initialFileOrDirectory,
                                                    const juce::String& patterns);
} // namespace vantor::ui
