// Writes pictures of the editor window for people to look at: each engine at the smallest, the
// design and the largest window size; and the VTR creator panel in its states. For review only;
// nothing compares them.
//   editor_snapshots FOLDER

#include "CreatorSnapshots.h"
#include "VantorAudioProcessorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: editor_snapshots FOLDER\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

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
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (image, out))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << "\n";
        }
    }
    return writeCreatorSnapshots (folder) ? 0 : 1;
}
