// Writes pictures of the editor window for people to look at: each engine at the smallest, the
// design and the largest window size; the VTR creator panel in its states; and the settings and
// about panels under both accents. For review only; nothing compares them.
//   editor_snapshots FOLDER

#include "CreatorSnapshots.h"
#include "PictureFile.h"
#include "VantorAudioProcessorEditor.h"
#include "content/PanelDisplays.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"
#include "panels/AboutPanel.h"
#include "panels/SettingsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
/** The settings panel with either help text, and the about panel with and without a web address
    (the reserved example address), each under both accents. Nothing is clicked. */
bool writePanelPictures (const juce::File& folder)
{
    VantorAudioProcessor processor; // the settings panel's controls bind to its parameters
    vantor::ui::VantorLookAndFeel lookAndFeel;
    for (const bool vtr : { false, true })
    {
        lookAndFeel.setAccent (vtr ? vantor::ui::vtrAccentColour : vantor::ui::namAccentColour);
        const juce::String engine (vtr ? "vtr" : "nam");

        vantor::ui::SettingsPanel settings (lookAndFeel, processor.parameters);
        settings.setLookAndFeel (&lookAndFeel);
        settings.setAccent (lookAndFeel.getAccent());
        settings.setBounds (0, 0, 414, 480);
        for (const bool slimmable : { false, true })
        {
            vantor::ui::PanelSettings state;
            state.modelIsSlimmable = slimmable;
            settings.update (state);
            const auto picture = settings.createComponentSnapshot (settings.getLocalBounds());
            if (! writePicture (picture, folder.getChildFile ("settings-" + engine + (slimmable ? "-slimmable.png" : ".png"))))
            {
                settings.setLookAndFeel (nullptr);
                return false;
            }
        }
        settings.setLookAndFeel (nullptr);

        for (const auto& address : { juce::String(), juce::String ("https://www.example.com/") })
        {
            vantor::ui::AboutPanel about (lookAndFeel, address);
            about.setBounds (0, 0, 800, 396);
            about.updateAccent();
            if (! writePicture (about.createComponentSnapshot (about.getLocalBounds()),
                                folder.getChildFile ("about-" + engine + (address.isEmpty() ? "-no-link.png" : "-link.png"))))
                return false;
        }
    }
    return true;
}

/** The editor window of each engine at the smallest, the design and the largest size, then
    the creator and the panels. */
bool writeAllPictures (const juce::File& folder)
{
    VantorAudioProcessor processor;
    const struct { int w, h; } sizes[] = { { 768, 507 }, { 1024, 675 }, { 1536, 1013 } };
    for (const bool vtr : { false, true })
    {
        processor.setEngineMode (vtr);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        for (const auto size : sizes)
        {
            editor->setSize (size.w, size.h);
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            const auto file = folder.getChildFile (juce::String (vtr ? "window-vtr-" : "window-nam-") + juce::String (size.w)
                                                   + "x" + juce::String (size.h) + ".png");
            if (! writePicture (image, file))
                return false;
        }
    }
    return writeCreatorSnapshots (folder) && writePanelPictures (folder);
}
} // namespace

int main (int argc, char** argv)
{
    return runPictureProgram (argc, argv, "editor_snapshots", writeAllPictures);
}
