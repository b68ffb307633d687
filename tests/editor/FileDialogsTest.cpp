#include "GuiTestSupport.h"

#include "FileDialogs.h"

#include <gtest/gtest.h>

// The test program turns the system's dialogs off: every dialog the editor opens is then JUCE's
// own window, which tests can find, fill in and close, whatever the machine has installed.
TEST (FileDialogs, TestsGetJucesOwnDialog)
{
    ASSERT_FALSE (vantor::ui::nativeFileDialogsEnabled());

    const vantor::test::ScratchFolder folder;
    const auto model = folder.file ("amp.nam");
    ASSERT_TRUE (model.replaceWithText ("{}"));

    auto chooser = vantor::ui::makeFileChooser ("Choose a model", folder.folder, "*.nam");
    bool finished = false;
    juce::File chosen;
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [&] (const juce::FileChooser& c) {
                              chosen = c.getResult();
                              finished = true;
                          });

    juce::FileChooserDialogBox* dialog = nullptr;
    ASSERT_TRUE (waitFor ([&] { return (dialog = vantor::test::findOnDesktop<juce::FileChooserDialogBox>()) != nullptr; }));
    auto* browser = vantor::test::findFirst<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), folder.folder);

    browser->setFileName ("amp.nam");
    auto* open = vantor::test::findButtonByText (*dialog, "Open");
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (vantor::test::click (*open));
    ASSERT_TRUE (waitFor ([&] { return finished; }));
    EXPECT_EQ (chosen, model);
    EXPECT_EQ (vantor::test::findOnDesktop<juce::FileChooserDialogBox>(), nullptr);
}
