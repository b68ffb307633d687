/*
 * A single atomic switch, on at start and readable from any thread. makeFileChooser reads it each
 * time it builds a chooser, so changing the switch affects only choosers made after the change.
 */
#include "FileDialogs.h"

#include <atomic>

namespace vantor::ui
{
namespace
{
std::atomic<bool> nativeDialogs { true };
}

bool nativeFileDialogsEnabled()
{
    return nativeDialogs.load();
}

void setNativeFileDialogsEnabled (bool enabled)
{
    nativeDialogs.store (enabled);
}

std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& initialFileOrDirectory,
                                                    const juce::String& patterns)
{
    return std::make_unique<juce::FileChooser> (title, initialFileOrDirectory, patterns, nativeFileDialogsEnabled());
}
} // namespace vantor::ui
