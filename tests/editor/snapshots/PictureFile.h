#pragma once

#include <juce_graphics/juce_graphics.h>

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
