/*
 * Writes review pictures of the creator panel under the VTR and then the NAM accent: idle, while
 * three captures are checked, after a broken capture fails, and after a save into a scratch
 * folder. The replaced loadCapture hook blocks on a shared future until released, so the busy
 * picture catches tasks still running, and it throws for names starting with "broken".
 * pumpWhileBusy runs the message loop between steps until the panel is idle. A failed step ends
 * the loop, and the scratch folder is deleted either way.
 */
#include "CreatorSnapshots.h"
#include "PictureFile.h"

#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"
#include "panels/VtrCreatorPanel.h"

#include "VantorAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <stdexcept>
#include <iostream>

namespace
{
// Runs the message loop in 10 ms slices until the panel reports idle or ten seconds pass; true
// only when it ended idle.
bool pumpWhileBusy (const vantor::ui::VtrCreatorPanel& panel)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (panel.isBusy() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return ! panel.isBusy();
}
} // namespace

bool writeCreatorSnapshots (const juce::File& folder)
{
    // The panel's tasks are replaced: the pictures need captures by name only, and a task that
    // stays busy for as long as the picture takes.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("vantor2-creator-review-" + juce::Uuid().toString());
    scratch.createDirectory();
    // Only names under the scratch folder: loadCapture looks at nothing but the file name, so no
    // capture file is written.
    const auto capture = [&] (const char* name) { return scratch.getChildFile (name); };

    VantorAudioProcessor processor;
    bool ok = true;
    for (const bool vtr : { true, false })
    {
        vantor::ui::VantorLookAndFeel lookAndFeel;
        lookAndFeel.setAccent (vtr ? vantor::ui::vtrAccentColour : vantor::ui::namAccentColour);
        auto panel = std::make_unique<vantor::ui::VtrCreatorPanel> (lookAndFeel, processor);
        panel->setLookAndFeel (&lookAndFeel);
        panel->updateAccent();
        panel->setVisible (true);

        // Every copy of the hook waits on this one shared future, so all loads stay blocked until
        // set_value below.
        std::promise<void> release;
        const auto released = release.get_future().share();
        panel->loadCapture = [released] (const juce::File& file) {
            released.wait();
            if (file.getFileName().startsWith ("broken"))
                throw std::runtime_error ("This NAM file is damaged or is not compatible with VTR.");
            return nlohmann::json();
        };
        panel->writeBundle = [] (const juce::File& destination, const juce::String&, const std::vector<juce::File>&) {
            destination.replaceWithText ("review");
        };

        const juce::String accent (vtr ? "vtr" : "nam");
        ok = writePicture (panel->createComponentSnapshot (panel->getLocalBounds()), folder.getChildFile ("creator-idle-" + accent + ".png"));

        panel->validateFiles ({ { 0, capture ("Clean Channel Edge of Breakup.nam") }, { 1, capture ("crunch.nam") }, { 2, capture ("lead.nam") } });
        ok = ok && writePicture (panel->createComponentSnapshot (panel->getLocalBounds()), folder.getChildFile ("creator-busy-" + accent + ".png"));
        // Without this release the hooks never return and pumpWhileBusy gives up after ten
        // seconds.
        release.set_value();
        ok = ok && pumpWhileBusy (*panel);

        panel->validateFiles ({ { 3, capture ("broken.nam") } });
        ok = ok && pumpWhileBusy (*panel);
        ok = ok && writePicture (panel->createComponentSnapshot (panel->getLocalBounds()), folder.getChildFile ("creator-error-" + accent + ".png"));

        panel->destinationChosen (scratch.getChildFile ("My Amplifier.vtr"));
        ok = ok && pumpWhileBusy (*panel);
        ok = ok && writePicture (panel->createComponentSnapshot (panel->getLocalBounds()), folder.getChildFile ("creator-saved-" + accent + ".png"));

        // Detached and destroyed while this pass's lookAndFeel still exists.
        panel->setLookAndFeel (nullptr);
        panel.reset();
        if (! ok)
            break;
    }
    scratch.deleteRecursively();
    return ok;
}
