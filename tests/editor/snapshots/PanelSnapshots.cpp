// Writes pictures of the main panel on a prepared processor for people to look at: files in all
// four slots, meters lit and clipping, the tuner at 440 Hz, a message in the bar, "Loading...",
// each side panel open, a mono output, in both engines and at the three window sizes where the
// scale matters. For review only; nothing compares them.
//   panel_snapshots FOLDER

#include "ChainTestSupport.h"
#include "PictureFile.h"
#include "VantorAudioProcessorEditor.h"
#include "VtrBundle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <exception>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
using namespace vantor::test::chain;

constexpr double rate = 48000.0;

void pump (int ms = 60)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

void setParameter (VantorAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::Component* contentOf (juce::AudioProcessorEditor& editor)
{
    return editor.getChildComponent (0);
}

juce::Button* buttonWithText (juce::Component& root, const juce::String& text)
{
    if (auto* button = dynamic_cast<juce::Button*> (&root); button != nullptr && button->getButtonText() == text)
        return button;
    for (auto* child : root.getChildren())
        if (auto* found = buttonWithText (*child, text))
            return found;
    return nullptr;
}

/** A prepared processor with long file names in all four slots. */
struct Session
{
    explicit Session (bool monoOutput = false)
    {
        if (monoOutput)
        {
            auto layout = processor.getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
            processor.setBusesLayout (layout);
        }
        processor.loadModelFile (FileSlot::amplifier, scratch.writeJson ("Marshall-ish Plexi 1968 Bright Channel Jumped.nam", tanhWaveNet (0.5)));
        processor.loadModelFile (FileSlot::pedal, scratch.writeJson ("Green Overdrive Tube Screamer Style 808.nam", tanhWaveNet (0.8)));
        processor.loadImpulseResponse (FileSlot::responseA, scratch.writeWav ("4x12 Greenback SM57 Cap Edge.wav", { impulse (64, 0) }, rate));
        processor.loadImpulseResponse (FileSlot::responseB, scratch.writeWav ("2x12 Alnico Blue Ribbon 121.wav", { impulse (64, 3) }, rate));
        processor.prepareToPlay (rate, 512);
    }

    ~Session() { processor.releaseResources(); }

    /** Meters lit (the right output at full scale), the tuner at A4, a message in the bar. */
    void play()
    {
        setParameter (processor, "tunerEnabled", 1.0f);
        pump(); // the loader starts the tuner afresh after a preparation: store the note after that
        processor.tunerFrequency = 440.0;
        processor.inputLevels[0] = 0.5f;
        processor.inputLevels[1] = 0.3f;
        processor.outputLevels[0] = 0.7f;
        processor.outputLevels[1] = 1.0f;
        processor.setStateInformation ("not a preset", 12); // only the processor's sentence; nothing changes
    }

    Scratch scratch;
    VantorAudioProcessor processor;
};

bool vtrEngineSelected (VantorAudioProcessor& processor)
{
    return processor.parameters.getRawParameterValue ("engineMode")->load() >= 0.5f;
}

/** Puts a VTR amp of three tiny captures, sealed by the program's own writer, into the
    amplifier slot. */
bool loadVtrAmp (Session& session)
{
    std::vector<juce::File> captures;
    for (int i = 0; i < 3; ++i)
        captures.push_back (session.scratch.writeJson ("Boutique Amp " + juce::String (i + 1) + ".nam",
                                                       tanhWaveNet (0.3 + 0.25 * i, rate, 3)));
    const auto bundle = session.scratch.file ("Boutique Amp Clean To Crunch.vtr");
    try
    {
        writeVtrFile (bundle, "Boutique Amp Clean To Crunch", captures);
    }
    catch (const std::exception& e)
    {
        std::cerr << "cannot write the VTR amp: " << e.what() << "\n";
        return false;
    }
    session.processor.loadModelFile (FileSlot::amplifier, bundle);
    return true;
}

struct Shot
{
    juce::AudioProcessorEditor& editor;
    juce::File folder;

    bool operator() (const juce::String& name, int width)
    {
        editor.setSize (width, width == 768 ? 507 : width == 1536 ? 1013 : 675);
        if (auto* content = dynamic_cast<juce::Timer*> (contentOf (editor)))
            content->timerCallback(); // one refresh with what was just set
        pump();
        return writePicture (editor.createComponentSnapshot (editor.getLocalBounds()),
                             folder.getChildFile (name + "-" + juce::String (editor.getWidth()) + "x"
                                                  + juce::String (editor.getHeight()) + ".png"));
    }
};

bool writeSessionPictures (const juce::File& folder)
{
    for (const bool vtr : { false, true })
    {
        const juce::String engine (vtr ? "vtr" : "nam");
        Session session;
        session.processor.setEngineMode (vtr);
        if (vtr && ! loadVtrAmp (session))
            return false;
        session.processor.prepareToPlay (rate, 512); // the files load at once
        if (vtr && ! vtrEngineSelected (session.processor))
        {
            // A build that fails in the VTR engine falls back to what played before, in the NAM
            // engine: the VTR pictures would then be copies of the NAM ones.
            std::cerr << "the VTR amp did not play: " << session.processor.getStatusMessage() << "\n";
            return false;
        }
        session.play();

        std::unique_ptr<juce::AudioProcessorEditor> editor (session.processor.createEditor());
        Shot shot { *editor, folder };
        for (const int width : { 768, 1024, 1536 })
            if (! shot ("playing-" + engine, width))
                return false;

        // Each side panel, one at a time.
        for (const auto* text : { "SETTINGS", "INFO", "Create Vtr Capture" })
        {
            auto* button = buttonWithText (*contentOf (*editor), text);
            if (button == nullptr)
                return false;
            button->triggerClick();
            pump();
            if (! shot (juce::String ("panel-") + juce::String (text).toLowerCase().replace (" ", "-") + "-" + engine, 1024))
                return false;
        }
        if (auto* close = buttonWithText (*contentOf (*editor), "CLOSE"))
            close->triggerClick();
        pump();

        // A request that no processBlock has installed yet: "Loading...".
        session.processor.loadImpulseResponse (FileSlot::responseB, session.scratch.writeWav ("Another Room.wav", { impulse (64, 0) }, rate));
        if (! shot ("loading-" + engine, 1024))
            return false;
    }

    // A mono output (the cab switch shows Blend, disabled) and amp bypass (dimmed knobs).
    Session mono (true);
    mono.play();
    setParameter (mono.processor, "ampBypass", 1.0f);
    setParameter (mono.processor, "pedalBypass", 1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (mono.processor.createEditor());
    Shot shot { *editor, folder };
    if (! shot ("mono-bypassed-nam", 1024))
        return false;

    // The empty panel, as a fresh standalone program shows it.
    VantorAudioProcessor fresh;
    std::unique_ptr<juce::AudioProcessorEditor> empty (fresh.createEditor());
    Shot emptyShot { *empty, folder };
    return emptyShot ("empty-nam", 1024);
}
} // namespace

int main (int argc, char** argv)
{
    return runPictureProgram (argc, argv, "panel_snapshots", writeSessionPictures);
}
