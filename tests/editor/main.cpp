#include "FileDialogs.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's message manager and its GUI singletons (typefaces, image cache, desktop) live for the
// whole run, on a virtual display. File dialogs are JUCE's own, whatever the system has
// installed, so that tests can drive them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    vantor::ui::setNativeFileDialogsEnabled (false);
    return RUN_ALL_TESTS();
}
