#include "FileDialogs.h"
#include "XErrors.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::test
{
void createWindowManagerAtoms(); // WindowManagerAtoms.cpp
}

// JUCE's message manager and its GUI singletons (typefaces, image cache, desktop) live for the
// whole run, on a virtual display without a window manager, where X protocol errors must not end
// the program. File dialogs are JUCE's own, whatever the system has installed, so that tests can
// drive them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    vantor::test::createWindowManagerAtoms();
    vantor::test::ignoreXErrorsAsJuceApplicationsDo();
    juce::ScopedJuceInitialiser_GUI juce;
    vantor::ui::setNativeFileDialogsEnabled (false);
    return RUN_ALL_TESTS();
}
