// The standalone program's quit: JUCE's own standalone holder and window around the processor, as
// the program builds them, playing through an audio device type of the test's own whose close may
// hang the way JUCE's JACK device's close does while the JACK server is stopped. At the moment the
// device starts to close, the settings file on disk must already hold the session; a close that
// hangs must end the program with its own status.

#include "StandaloneQuit.h"
#include "VantorAudioProcessor.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>

namespace vantor::test
{
void createWindowManagerAtoms(); // WindowManagerAtoms.cpp
}

namespace
{

constexpr auto testDeviceType = "Test device whose close may hang";

// One output device that plays nothing; its close runs the test's hook, which may not return.
class TestDevice final : public juce::AudioIODevice
{
public:
    explicit TestDevice (std::function<void()> whenClosing)
        : juce::AudioIODevice ("Test output", testDeviceType), onClose (std::move (whenClosing))
    {
    }

    ~TestDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return { "Guitar" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        opened = true;
        return {};
    }

    void close() override
    {
        if (! opened)
            return;

        opened = false;
        stop();
        onClose();
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }

    void stop() override
    {
        if (auto* stopped = std::exchange (callback, nullptr))
            stopped->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    std::function<void()> onClose;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
};

class TestDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit TestDeviceType (std::function<void()> whenClosing)
        : juce::AudioIODeviceType (testDeviceType), onClose (std::move (whenClosing))
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Test output" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new TestDevice (onClose); }

private:
    std::function<void()> onClose;
};

struct Row
{
    const char* name;
    bool withWindow; // the window owns the holder; without a display the program has a holder alone
};

constexpr Row rows[] = { { "Window", true }, { "NoDisplay", false } };

void PrintTo (const Row& row, std::ostream* out) { *out << row.name; }

constexpr int windowX = 123, windowY = 45;
constexpr float gateThreshold = -42.0f;

// The program's settings, in folder instead of ~/.config.
void useSettingsIn (juce::ApplicationProperties& properties, const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vantor2";
    options.filenameSuffix = ".settings";
    options.folderName = folder.getFullPathName();
    properties.setStorageParameters (options);
}

juce::File settingsFileIn (const juce::File& folder) { return folder.getChildFile ("Vantor2.settings"); }

// The settings file as it is on disk when the device starts to close.
juce::File settingsAtCloseIn (const juce::File& folder) { return folder.getChildFile ("at-close.settings"); }

juce::File impulseResponseIn (const juce::File& folder) { return folder.getChildFile ("cabinet.wav"); }

void writeImpulseResponse (const juce::File& file)
{
    juce::AudioBuffer<float> impulse (1, 64);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
}

struct Session
{
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
};

// Starts the program's session in folder, as the program does, then the user chooses the test
// device, sets the gate and loads an impulse response. The device's close copies the settings file
// as it is on disk, then runs whenClosed.
void startSession (Session& session, const juce::File& folder, const Row& row, std::function<void()> whenClosed)
{
    ASSERT_TRUE (folder.createDirectory());
    writeImpulseResponse (impulseResponseIn (folder));
    useSettingsIn (session.properties, folder);

    auto holder = std::make_unique<juce::StandalonePluginHolder> (session.properties.getUserSettings(), false);

    auto& devices = holder->deviceManager;
    devices.closeAudioDevice(); // whatever this machine opened at start
    devices.addAudioDeviceType (std::make_unique<TestDeviceType> ([folder, whenClosed] {
        settingsFileIn (folder).copyFileTo (settingsAtCloseIn (folder));
        whenClosed();
    }));
    devices.setCurrentAudioDeviceType (testDeviceType, true);
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

    auto& processor = dynamic_cast<VantorAudioProcessor&> (*holder->processor);
    auto* gate = processor.parameters.getParameter ("gateThreshold");
    gate->setValueNotifyingHost (gate->convertTo0to1 (gateThreshold));
    processor.loadImpulseResponse (FileSlot::responseA, impulseResponseIn (folder));

    if (row.withWindow)
    {
        session.window = std::make_unique<juce::StandaloneFilterWindow> ("Vantor2", juce::Colours::black, std::move (holder));
        session.window->setTopLeftPosition (windowX, windowY);
    }
    else
    {
        session.holder = std::move (holder);
    }
}

// What a settings file holds, read the way the program reads it at its next start.
void expectSessionIn (const juce::File& file, const juce::File& folder, const Row& row)
{
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    juce::PropertiesFile settings (file, {});

    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0) << "no processor state";
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("file2"), impulseResponseIn (folder).getFullPathName());
    const auto* gate = xml->getChildByAttribute ("id", "gateThreshold");
    ASSERT_NE (gate, nullptr);
    EXPECT_FLOAT_EQ ((float) gate->getDoubleAttribute ("value"), gateThreshold);

    const auto setup = settings.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr) << "no device choice";
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), juce::String (testDeviceType));

    if (row.withWindow)
    {
        EXPECT_EQ (settings.getIntValue ("windowX", -1), windowX);
        EXPECT_EQ (settings.getIntValue ("windowY", -1), windowY);
    }
}

class StandaloneQuit : public testing::TestWithParam<Row>
{
};

TEST_P (StandaloneQuit, TheSessionIsOnDiskBeforeTheDeviceCloses)
{
    const auto folder = juce::File::createTempFile ("quit");
    {
        Session session;
        ASSERT_NO_FATAL_FAILURE (startSession (session, folder, GetParam(), [] {}));

        vantor::quitStandalone (session.properties, session.window, session.holder);

        EXPECT_EQ (session.window, nullptr);
        EXPECT_EQ (session.holder, nullptr);
    }
    expectSessionIn (settingsAtCloseIn (folder), folder, GetParam());
    folder.deleteRecursively();
}

// A death test's child runs the test again from its start, in a new process: it finds the folder
// that its parent chose in the environment, and leaves its files there for the parent to read.
juce::File folderSharedWithDeathTest (const Row& row)
{
    const auto variable = juce::String ("VANTOR2_QUIT_TEST_FOLDER_") + (row.withWindow ? "WINDOW" : "HOLDER");

    if (const auto* inherited = std::getenv (variable.toRawUTF8()))
        return juce::File (inherited);

    const auto folder = juce::File::createTempFile ("quit");
    setenv (variable.toRawUTF8(), folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}

TEST_P (StandaloneQuit, ACloseThatHangsEndsTheProgramWithTheSessionOnDisk)
{
    const auto folder = folderSharedWithDeathTest (GetParam());

    EXPECT_EXIT (
        {
            Session session;
            startSession (session, folder, GetParam(), [] {
                // Long past the time limit below; returns only so that a program without a
                // watchdog fails here instead of hanging the suite.
                std::this_thread::sleep_for (std::chrono::seconds (20));
            });
            vantor::quitStandalone (session.properties, session.window, session.holder, std::chrono::milliseconds (300));
        },
        testing::ExitedWithCode (vantor::closeDownHungExitStatus),
        "did not finish");

    expectSessionIn (settingsAtCloseIn (folder), folder, GetParam());
    expectSessionIn (settingsFileIn (folder), folder, GetParam());
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Rows, StandaloneQuit, testing::ValuesIn (rows),
                          [] (const testing::TestParamInfo<Row>& info) { return std::string (info.param.name); });

} // namespace

// JUCE's message manager, on a virtual display without a window manager, as in the editor's tests.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // A death test's child starts this program again rather than forking it: JUCE's threads and
    // its display connection would not survive a fork.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    vantor::test::createWindowManagerAtoms();
    vantor::test::ignoreXErrorsAsJuceApplicationsDo();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
