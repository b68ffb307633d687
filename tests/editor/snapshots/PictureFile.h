#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <iostream>

/** Writes one review picture as PNG and prints its path; false when the file cannot be written. */
inline bool writePicture (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFullPathName() << "\n";
    return true;
}

/** The main of a picture program: `program FOLDER` makes the folder (relative to the working
    directory) and calls `write` with it inside a running JUCE. Returns the exit status: 2 for
    a wrong command line, 1 when the folder cannot be made or `write` fails. */
inline int runPictureProgram (int argc, char** argv, const char* program, const std::function<bool (const juce::File&)>& write)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << program << " FOLDER\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    return write (folder) ? 0 : 1;
}
