#pragma once

// How the standalone program ends: first everything the user would lose goes to disk, then the
// window, the processor and the audio device close, under a watchdog. A JACK server that is
// stopped (SIGSTOP) or gone can leave JUCE's device close waiting for ever; by then the session is
// saved, and the watchdog ends the process.

#include <chrono>
#include <memory>

namespace juce
{
class ApplicationProperties;
class StandaloneFilterWindow;
class StandalonePluginHolder;
} // namespace juce

namespace vantor
{
/** How long closing the window, the processor and the audio device may take once the settings are
    on disk. A normal close takes well under a second; a stalled audio server never returns. */
inline constexpr std::chrono::milliseconds closeDownTimeLimit { 5000 };

/** The exit status of a program that the watchdog ended. Not 0: the program did not close its
    audio device and was ended by force, and a script or session manager should be able to tell
    that from a clean exit. Not a signal's status either (128 + n, as from abort): nothing crashed,
    and the user's session is on disk. The line the watchdog writes to the standard error stream
    says which it was. */
inline constexpr int closeDownHungExitStatus = 1;

/** [message thread] Quits the standalone program's session, whichever way the user quit.

    In this order: the processor's state ("filterState"), the device choice ("audioSetup",
    "shouldMuteInput") and the window position go into the user settings, and the settings file is
    written; then a watchdog starts and the window (with the holder it owns) or the holder alone is
    destroyed, which deletes the processor and closes the audio device; if that has not returned
    within timeLimit, the watchdog writes one line to the standard error stream and ends the
    process with closeDownHungExitStatus. When the close returns in time, the watchdog is stopped
    and the settings are written once more (JUCE's own teardown stores the same keys again).

    window and holder may each be null; afterwards both are. */
void quitStandalone (juce::ApplicationProperties& properties,
                     std::unique_ptr<juce::StandaloneFilterWindow>& window,
                     std::unique_ptr<juce::StandalonePluginHolder>& holder,
                     std::chrono::milliseconds timeLimit = closeDownTimeLimit);
} // namespace vantor
