// The standalone program: JUCE's standalone window and plug-in holder around the processor, in an
// application class of our own so that the guitar input is live from the first start.
//
// JUCE's own application mutes the audio input until the user finds "Mute audio input" in the
// settings, to avoid a feedback loop between a microphone and speakers. An amplifier simulator is
// played through, and JUCE cannot tell a microphone from an instrument input: on Linux a guitar
// interface is one device for input and output, just as a laptop's sound card is. So the input
// starts live; the mute stays in the Audio/MIDI settings ("Feedback Loop:"), and a choice the
// user saved there is kept.

#include <juce_audio_plugin_client/detail/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/detail/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "StandaloneQuit.h"

namespace
{

// The key of JUCE's standalone holder under which it saves the input mute.
constexpr auto muteInputKey = "shouldMuteInput";

class VantorStandaloneApp final : public juce::JUCEApplication
{
public:
    VantorStandaloneApp()
    {
        // The settings file of JUCE's own standalone application: ~/.config/Vantor2.settings.
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    // [message thread]
    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();

        // The holder reads this key when it opens the devices, with "muted" as its default.
        if (! settings->containsKey (muteInputKey))
            settings->setValue (muteInputKey, false);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: run the audio side without a window.
            holder = makeHolder (*settings);
            return;
        }

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            makeHolder (*settings));
        window->setVisible (true);
    }

    // [message thread] Saves the processor's state, the device setup and the window position to
    // disk, then closes down; a close that hangs on a stalled audio server ends the program.
    void shutdown() override
    {
        // Every way of quitting ends here, also those that bypass systemRequestedQuit: on Linux
        // JUCE turns Ctrl-C (SIGINT) in the terminal straight into quit().
        vantor::quitStandalone (appProperties, window, holder);
    }

    // [message thread] The window's close button, SIGINT and the desktop's quit request end here.
    void systemRequestedQuit() override
    {
        if (holder != nullptr)
            holder->savePluginState();

        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // A modal dialog (the settings, a file chooser) must close before the app can quit.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }

        quit();
    }

private:
    static std::unique_ptr<juce::StandalonePluginHolder> makeHolder (juce::PropertySet& settings)
    {
        // The settings stay owned by appProperties; no preferred device, so the saved setup or
        // the first device type's default is opened.
        return std::make_unique<juce::StandalonePluginHolder> (&settings, false);
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new VantorStandaloneApp();
}
