#include "StandaloneQuit.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vantor
{
namespace
{

// Ends the process when closing down has not finished in time. It touches nothing that the hung
// thread may hold: it writes one line to the unbuffered standard error stream and calls
// std::_Exit, which runs no destructors and no atexit handlers (those would reach the same audio
// device, or objects the message thread is still destroying). The settings file was written and
// closed before the watchdog started, so ending the process loses nothing.
class CloseDownWatchdog
{
public:
    // [message thread] Starts watching.
    explicit CloseDownWatchdog (std::chrono::milliseconds limit)
        : message ("Vantor2: closing the audio device did not finish within " + std::to_string (limit.count())
                   + " ms (is the audio server stopped?); the settings had been saved; ending the program.\n"),
          watcher ([this, limit] { watch (limit); })
    {
    }

    // [message thread] Closing down has finished: stops watching.
    ~CloseDownWatchdog()
    {
        {
            const std::lock_guard lock (mutex);
            finished = true;
        }
        wake.notify_one();
        watcher.join();
    }

    CloseDownWatchdog (const CloseDownWatchdog&) = delete;
    CloseDownWatchdog& operator= (const CloseDownWatchdog&) = delete;

private:
    // [watchdog thread]
    void watch (std::chrono::milliseconds limit)
    {
        std::unique_lock lock (mutex);

        if (wake.wait_for (lock, limit, [this] { return finished; }))
            return;

        std::fputs (message.c_str(), stderr);
        std::_Exit (closeDownHungExitStatus);
    }

    const std::string message;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher; // last: the thread starts once the members it reads exist
};

} // namespace

void quitStandalone (juce::ApplicationProperties& properties,
                     std::unique_ptr<juce::StandaloneFilterWindow>& window,
                     std::unique_ptr<juce::StandalonePluginHolder>& holder,
                     std::chrono::milliseconds timeLimit)
{
    // The window owns the holder when there is a display; without one the application does.
    if (auto* active = window != nullptr ? window->pluginHolder.get() : holder.get())
    {
        active->savePluginState();
        // JUCE's holder stores the device choice itself only in its destructor, right before it
        // closes the device: too late when the close hangs.
        active->saveAudioDeviceState();

        // The window, too, stores its position only in its destructor.
        if (auto* settings = active->settings.get(); settings != nullptr && window != nullptr)
        {
            settings->setValue ("windowX", window->getX());
            settings->setValue ("windowY", window->getY());
        }
    }

    if (! properties.saveIfNeeded())
        std::fputs ("Vantor2: could not write the settings file.\n", stderr);

    {
        const CloseDownWatchdog watchdog (timeLimit);
        window = nullptr;
        holder = nullptr;
    }

    properties.saveIfNeeded();
}

} // namespace vantor
