// Presets and reset through the main panel: JUCE's own file dialog once each way, then the
// dialog's result handler for the cases, the reset box found on the desktop, and what closing the
// editor does to an open dialog or box. No audio device: the processor is never prepared, so the
// files requested here are only paths, saved and restored with the state.

#include "GuiTestSupport.h"
#include "FailingStream.h"

#include "content/Content.h"
#include "content/PresetFiles.h"
#include "VtrBundle.h"
#include "panels/VtrCreatorPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

using vantor::test::click;
using vantor::test::findButtonByText;
using vantor::test::findFirst;
using vantor::test::findOnDesktop;
using Content = vantor::ui::Content;

namespace
{
// A missing or unreadable file leaves the block as constructed, so it compares equal only to an
// empty block, never to a state blob.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** A file of that size holding no data blocks (a sparse file). */
juce::File sparseFile (const juce::File& file, std::int64_t size)
{
    // Opening and flushing the stream creates the file empty; truncate then sets the reported size
    // without writing any data. For example, 16'777'217 gives a file one byte over 16 MiB that
    // occupies no disk blocks.
    juce::FileOutputStream (file).flush();
    // truncate returns 0 on success; EXPECT rather than ASSERT records a failure and still returns
    // the file to the caller.
    EXPECT_EQ (truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (size)), 0);
    return file;
}

/** Every entry of a folder, hidden ones included. */
juce::StringArray entriesOf (const juce::File& folder)
{
    // The iterator is not recursive and its flags do not skip hidden files, so a leftover
    // temporary entry beside a preset still shows here.
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // A case-sensitive sort makes the list independent of the order the filesystem returns, so
    // whole arrays can be compared with sorted literals.
    names.sort (false);
    return names;
}

/** Counts each parameter's change gestures, as a host sees them. */
struct GestureCounter : juce::AudioProcessorListener
{
    // These two overrides do nothing; only the gesture callbacks are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // The maps start empty; reading an index that never began a gesture yields 0, which the reset
    // test relies on.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    std::map<int, int> begins, ends;
};

juce::AlertWindow* waitForBox()
{
    // Each poll overwrites box with the latest search, so a timed-out wait returns nullptr and
    // callers assert on it.
    juce::AlertWindow* box = nullptr;
    waitFor ([&] { return (box = findOnDesktop<juce::AlertWindow>()) != nullptr; });
    return box;
}

juce::FileChooserDialogBox* waitForDialog()
{
    // Polls like waitForBox; a timeout leaves dialog as nullptr.
    juce::FileChooserDialogBox* dialog = nullptr;
    waitFor ([&] { return (dialog = findOnDesktop<juce::FileChooserDialogBox>()) != nullptr; });
    return dialog;
}

/** Lets queued callbacks (a closed box's, a deleted dialog's) run, if any would. */
void settleMessages()
{
    // The condition turns true only after 200 ms, so each call spends that long inside waitFor,
    // whatever happens meanwhile.
    const auto until = juce::Time::getMillisecondCounter() + 200;
    waitFor ([&] { return juce::Time::getMillisecondCounter() > until; });
}
} // namespace

class Presets : public ::testing::Test
{
protected:
    // Each test gets a fresh, never-prepared processor and an open editor; content stays null if
    // the editor holds no Content, which the first test asserts.
    Presets()
    {
        editor = vantor::test::openEditor (*processor);
        content = findFirst<Content> (*editor);
    }

    // The raw bytes of getStateInformation; a saved preset must equal them byte for byte.
    juce::MemoryBlock state() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    juce::String stateKey (const char* key) const
    {
        const auto block = state();
        // The blob is parsed back as XML to read single attributes such as the stored amplifier
        // paths.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        // A blob that is not XML gives "<no state>" rather than an empty string, so a check
        // expecting an empty attribute fails instead of passing by accident. A missing attribute
        // gives the empty string.
        return xml != nullptr ? xml->getStringAttribute (key) : "<no state>";
    }

    /** Every parameter away from its default, the engine VTR, both engines' amplifier paths
        and the four slots filled (paths only: nothing is built without a prepared processor). */
    void changeEverything (const juce::String& tag)
    {
        // Each parameter goes to the end away from its default: a default of 0.3 becomes 1.0, a
        // default of 0.7 or 0.5 becomes 0.0. This way every value differs from its default.
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        // The amplifier slot keeps one path per engine. Loading it once in NAM mode and once in
        // VTR mode fills both, and the sequence leaves the engine in VTR.
        processor->setEngineMode (false);
        processor->loadModelFile (FileSlot::amplifier, scratch.file (tag + "-nam-amp.nam"));
        processor->setEngineMode (true);
        processor->loadModelFile (FileSlot::amplifier, scratch.file (tag + "-vtr-amp.vtr"));
        processor->loadModelFile (FileSlot::pedal, scratch.file (tag + "-pedal.nam"));
        processor->loadImpulseResponse (FileSlot::responseA, scratch.file (tag + "-a.wav"));
        processor->loadImpulseResponse (FileSlot::responseB, scratch.file (tag + "-b.wav"));
    }

    // Any scratch file's parent is the scratch folder itself.
    juce::File folder() const { return scratch.file ("x").getParentDirectory(); }

    // Members are destroyed in reverse order, so the editor closes before the processor it shows,
    // and the scratch folder goes last.
    vantor::test::ScratchFolder scratch;
    std::unique_ptr<VantorAudioProcessor> processor = std::make_unique<VantorAudioProcessor>();
    vantor::test::EditorPtr editor;
    Content* content = nullptr;
};

//==============================================================================
TEST_F (Presets, SaveThenLoadThroughJucesDialogBringsEverythingBack)
{
    ASSERT_NE (content, nullptr);
    changeEverything ("saved");
    // The reference blob is taken before any dialog, so the saved file is checked against exactly
    // this state.
    const auto saved = state();

    // True asks for the save dialog, as the name and the save mode checked below confirm.
    content->getPresetActions().choosePreset (true);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save VANTOR 2 preset");
    auto* browser = findFirst<juce::FileBrowserComponent> (*dialog);
    EXPECT_TRUE (browser->isSaveMode());
    // While saving, only the current extension is offered; the former .vantor-a2 is accepted only
    // when loading.
    EXPECT_TRUE (browser->isFileSuitable (scratch.file ("a.vantor2")));
    EXPECT_FALSE (browser->isFileSuitable (scratch.file ("a.vantor-a2")));
    browser->setRoot (folder());
    // The typed name has no extension, so the handler must add .vantor2, which the file checked
    // below proves.
    browser->setFileName ("mine");
    auto* save = findButtonByText (*dialog, "Save");
    // The Save button may enable only after the browser has taken the name, so the click waits for
    // it.
    ASSERT_TRUE (waitFor ([&] { return save->isEnabled(); }));
    ASSERT_TRUE (click (*save));
    // dialogOpen turning false means the result handler has run, so the file can be read at once.
    ASSERT_TRUE (waitFor ([&] { return ! content->dialogOpen(); }));
    EXPECT_EQ (bytesOf (scratch.file ("mine.vantor2")), saved) << "the file is the state blob, nothing else";

    changeEverything ("changed");
    // Switching to NAM after the second changeEverything makes the engine mode differ too, so the
    // restored VTR mode below comes from the preset.
    processor->setEngineMode (false);
    ASSERT_NE (state(), saved);

    content->getPresetActions().choosePreset (false);
    dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Load VANTOR 2 preset");
    browser = findFirst<juce::FileBrowserComponent> (*dialog);
    EXPECT_FALSE (browser->isSaveMode());
    EXPECT_TRUE (browser->isFileSuitable (scratch.file ("a.vantor2")));
    EXPECT_TRUE (browser->isFileSuitable (scratch.file ("a.vantor-a2")));
    EXPECT_FALSE (browser->isFileSuitable (scratch.file ("a.txt")));
    browser->setRoot (folder());
    // Here the full name is typed, since the load dialog opens an existing file.
    browser->setFileName ("mine.vantor2");
    auto* open = findButtonByText (*dialog, "Open");
    ASSERT_TRUE (waitFor ([&] { return open->isEnabled(); }));
    ASSERT_TRUE (click (*open));
    ASSERT_TRUE (waitFor ([&] { return ! content->dialogOpen(); }));

    // Parameters, the four slots and both engines' amplifier paths, all in the state's bytes.
    EXPECT_EQ (state(), saved);
    EXPECT_EQ (processor->getModelFile (FileSlot::amplifier), scratch.file ("saved-vtr-amp.vtr"));
    EXPECT_EQ (processor->getImpulseResponseFile (FileSlot::responseB), scratch.file ("saved-b.wav"));
    // The NAM amplifier path is restored even though the VTR engine is active, because both
    // engines' paths travel in the same blob.
    EXPECT_EQ (stateKey ("namAmp"), scratch.file ("saved-nam-amp.nam").getFullPathName());
    EXPECT_GT (rawValue (*processor, "engineMode"), 0.5f);
}

TEST_F (Presets, SaveWritesTheTypedNameOrAddsTheExtension)
{
    struct Case
    {
        const char* typed;
        const char* written;
    };
    // A typed name without an extension gets .vantor2; any extension is kept, so "two.dots.here"
    // counts as having one.
    const Case cases[] = {
        { "plain", "plain.vantor2" },
        { "notes.txt", "notes.txt" },
        { "kept.vantor2", "kept.vantor2" },
        { "two.dots.here", "two.dots.here" },
    };

    changeEverything ("x");
    for (const auto& c : cases)
    {
        // The result handler is called directly, bypassing the dialog. None of these files exists
        // yet, so no replace box is expected.
        content->getPresetActions().presetChosen (true, scratch.file (c.typed));
        EXPECT_EQ (bytesOf (scratch.file (c.written)), state()) << c.typed;
        EXPECT_FALSE (content->dialogOpen());
    }
    // The exact listing proves that no extensionless twin and no temporary file was written beside
    // them.
    EXPECT_EQ (entriesOf (folder()), juce::StringArray ({ "kept.vantor2", "notes.txt", "plain.vantor2", "two.dots.here" }));

    // Cancelled: nothing written, nothing asked.
    content->getPresetActions().presetChosen (true, juce::File());
    // An empty File stands for a cancelled dialog.
    EXPECT_EQ (entriesOf (folder()).size(), 4);
    EXPECT_EQ (findOnDesktop<juce::AlertWindow>(), nullptr);
}

TEST_F (Presets, AnAddedExtensionOverAnExistingFileAsksFirst)
{
    const auto existing = scratch.write ("mine.vantor2", "the old preset");
    const auto old = bytesOf (existing);
    changeEverything ("x");

    // Cancel runs first, so the old file is still in place when Replace is tried.
    for (const juce::String answer : { "Cancel", "Replace" })
    {
        // "mine" becomes mine.vantor2, which already exists. Because the extension was added by
        // the handler, it asks before writing.
        content->getPresetActions().presetChosen (true, scratch.file ("mine"));
        auto* box = waitForBox();
        ASSERT_NE (box, nullptr) << answer;
        EXPECT_EQ (box->getName(), "Replace VANTOR 2 preset?");
        EXPECT_EQ (box->getDescription(), "Replace VANTOR 2 preset?. \"mine.vantor2\" already exists. Replace it?");
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        ASSERT_EQ (box->getNumButtons(), 2);
        EXPECT_EQ (box->getButton (0)->getButtonText(), "Replace");
        EXPECT_EQ (box->getButton (1)->getButtonText(), "Cancel");
        EXPECT_EQ (bytesOf (existing), old) << "nothing is written before the answer";

        ASSERT_TRUE (click (*findButtonByText (*box, answer)));
        ASSERT_TRUE (waitFor ([] { return findOnDesktop<juce::AlertWindow>() == nullptr; }));
        // A late callback from the closed box would have run by now, so the byte check below also
        // covers it.
        settleMessages();
        // Replace writes the current state over the old bytes; Cancel leaves them as they were.
        EXPECT_EQ (bytesOf (existing), answer == "Replace" ? state() : old) << answer;
        EXPECT_FALSE (scratch.file ("mine").exists());
    }
}

TEST_F (Presets, AFailedSaveKeepsTheOldFileByteForByte)
{
    const auto existing = scratch.write ("mine.vantor2", "the old preset");
    const auto old = bytesOf (existing);
    changeEverything ("x");

    // Each case swaps in its own stream opener, so the failure happens in the middle of a real
    // save.
    struct Case
    {
        const char* name;
        vantor::TemporaryStreamOpener open;
    };
    // The first stream fails after 100 bytes. /dev/full accepts the open but fails writes with a
    // full-disk error, so the second failure shows up at the flush.
    const Case cases[] = {
        { "the stream fails after 100 bytes", [] (const juce::File& f) { return std::make_unique<vantor::test::FailingAfter> (f, 100); } },
        { "the disk is full when the buffer is flushed",
          [] (const juce::File&) { return std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full")); } },
    };

    // Without the timer, the message text can change only through the handler's own refresh.
    content->stopTimer(); // what shows comes from the handler's own refresh
    for (const auto& c : cases)
    {
        content->getPresetActions().presetStreamOpener = c.open;
        content->getPresetActions().presetChosen (true, existing);
        EXPECT_EQ (bytesOf (existing), old) << c.name;
        // The save goes through a temporary file, so a failed save must remove it and keep the
        // original untouched.
        EXPECT_EQ (entriesOf (folder()), juce::StringArray ({ "mine.vantor2" })) << c.name << ": a temporary file was left";
        EXPECT_EQ (content->getMessageText(), "Could not save preset: mine.vantor2") << c.name;
    }

    // A state export that fails leaves an empty block: refused, the file untouched.
    EXPECT_FALSE (vantor::ui::writePresetFile (existing, juce::MemoryBlock()));
    EXPECT_EQ (bytesOf (existing), old);

    // A good load after the failed save clears the error text.
    const auto good = state();
    const auto goodFile = scratch.file ("good.vantor2");
    ASSERT_TRUE (goodFile.replaceWithData (good.getData(), good.getSize()));
    // False means load. The good file holds the current state, and loading it clears the earlier
    // save error.
    content->getPresetActions().presetChosen (false, goodFile);
    EXPECT_EQ (content->getMessageText(), juce::String());

    // A null opener restores the default stream, and the same save now succeeds and writes the
    // current state.
    content->getPresetActions().presetStreamOpener = nullptr;
    content->getPresetActions().presetChosen (true, existing);
    EXPECT_EQ (bytesOf (existing), state());
    EXPECT_EQ (content->getMessageText(), juce::String());
}

TEST_F (Presets, LoadRefusesEmptyAndOversizedFilesAndHandsOverTheRest)
{
    changeEverything ("x");
    const auto before = state();
    content->stopTimer(); // what shows comes from the handler's own refresh

    // Zero bytes and 16 MiB plus one are refused before reading, so the processor never sees them
    // and sets no status of its own.
    for (const auto& [name, size] : { std::pair { "empty.vantor2", std::int64_t { 0 } },
                                      std::pair { "huge.vantor2", std::int64_t { 16'777'217 } } })
    {
        content->getPresetActions().presetChosen (false, sparseFile (scratch.file (name), size));
        EXPECT_EQ (state(), before) << name;
        EXPECT_TRUE (processor->getStatusMessage().isEmpty()) << name << ": the bytes never reached the processor";
        EXPECT_EQ (content->getMessageText(), juce::String ("Could not read preset: ") + name);
    }

    // Exactly 16 MiB arrives: the processor answers that it is not its state, and its sentence
    // replaces the editor's error text.
    content->getPresetActions().presetChosen (false, sparseFile (scratch.file ("limit.vantor2"), 16'777'216));
    EXPECT_EQ (processor->getStatusMessage(), "This preset is not a Vantor2 preset.");
    EXPECT_EQ (content->getMessageText(), "This preset is not a Vantor2 preset.");
    EXPECT_EQ (state(), before);

    // A preset of the former extension loads too.
    const auto formerState = state();
    const auto former = scratch.file ("former.vantor-a2");
    ASSERT_TRUE (former.replaceWithData (formerState.getData(), formerState.getSize()));
    changeEverything ("y");
    content->getPresetActions().presetChosen (false, former);
    EXPECT_EQ (state(), formerState);
    EXPECT_TRUE (processor->getStatusMessage().isEmpty());
}

//==============================================================================
TEST_F (Presets, ResetGivesEveryParameterItsDefaultAndEmptiesEverySlot)
{
    changeEverything ("x");
    ASSERT_TRUE (stateKey ("namAmp").isNotEmpty());
    ASSERT_TRUE (stateKey ("vtrAmp").isNotEmpty());
    // The refresh shows the loaded file names first, so the placeholders checked afterwards must
    // come from the reset.
    content->refresh();
    content->stopTimer(); // the placeholders must come from the reset's own refresh
    const char* placeholders[] = { "VANTOR 2", "Select Pedal", "Select IR A", "Select IR B" };
    for (const auto* text : placeholders)
        ASSERT_EQ (findButtonByText (*content, text), nullptr) << text << " shows while a file is loaded";
    GestureCounter gestures;
    // The counter sees the begin and end gestures the reset sends for each parameter, as a host
    // would.
    static_cast<juce::AudioProcessor&> (*processor).addListener (&gestures);

    content->confirmReset();
    auto* box = waitForBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Reset VANTOR 2?");
    EXPECT_EQ (box->getDescription(), "Reset VANTOR 2?. Restore the default controls and clear both models and both IRs.");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    ASSERT_EQ (box->getNumButtons(), 2);
    EXPECT_EQ (box->getButton (0)->getButtonText(), "Reset");
    EXPECT_EQ (box->getButton (1)->getButtonText(), "Cancel");

    ASSERT_TRUE (click (*findButtonByText (*box, "Reset")));
    // The engine switch returning to NAM shows that the reset has run.
    ASSERT_TRUE (waitFor ([&] { return rawValue (*processor, "engineMode") < 0.5f; }));
    static_cast<juce::AudioProcessor&> (*processor).removeListener (&gestures);

    const auto& parameters = processor->getParameters();
    // The loop below depends on this count of 26 parameters, indexed as the gesture maps are.
    ASSERT_EQ (parameters.size(), 26);
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* parameter = parameters[i];
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (64);
        // One begin and one end per parameter means each value changed inside a single host
        // gesture.
        EXPECT_EQ (gestures.begins[i], 1) << parameter->getName (64);
        EXPECT_EQ (gestures.ends[i], 1) << parameter->getName (64);
    }
    // These are raw values, spot-checked in addition to the normalised defaults compared above.
    EXPECT_EQ (rawValue (*processor, "gateThreshold"), -70.0f);
    EXPECT_EQ (rawValue (*processor, "irBlend"), 0.5f);
    EXPECT_EQ (rawValue (*processor, "tunerEnabled"), 0.0f);
    // The four slot keys and both engines' amplifier paths are all emptied.
    for (const auto* key : { "file0", "file1", "file2", "file3", "namAmp", "vtrAmp" })
        EXPECT_EQ (stateKey (key), juce::String()) << key;
    EXPECT_EQ (processor->getModelFile (FileSlot::amplifier), juce::File());
    EXPECT_EQ (processor->getImpulseResponseFile (FileSlot::responseB), juce::File());
    for (const auto* text : placeholders)
        EXPECT_NE (findButtonByText (*content, text), nullptr) << text;
}

TEST_F (Presets, CancellingOrDismissingTheResetBoxChangesNothing)
{
    changeEverything ("x");
    const auto before = state();

    struct Case
    {
        const char* name;
        std::function<void (juce::AlertWindow&)> answer;
    };
    // One case clicks Cancel, the other sends Escape to the box; both must leave the state
    // unchanged.
    const Case cases[] = {
        { "Cancel", [] (juce::AlertWindow& box) { click (*findButtonByText (box, "Cancel")); } },
        { "Escape", [] (juce::AlertWindow& box) { static_cast<juce::Component&> (box).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
    };
    for (const auto& c : cases)
    {
        GestureCounter gestures;
        static_cast<juce::AudioProcessor&> (*processor).addListener (&gestures);
        content->confirmReset();
        auto* box = waitForBox();
        ASSERT_NE (box, nullptr) << c.name;
        c.answer (*box);
        ASSERT_TRUE (waitFor ([] { return findOnDesktop<juce::AlertWindow>() == nullptr; })) << c.name;
        // Waiting 200 ms lets any callback still queued from the dismissed box run before the
        // state is compared.
        settleMessages();
        static_cast<juce::AudioProcessor&> (*processor).removeListener (&gestures);
        EXPECT_EQ (state(), before) << c.name;
        // An empty begins map means no parameter gesture started at all.
        EXPECT_TRUE (gestures.begins.empty()) << c.name;
    }
}

TEST_F (Presets, TheResetBoxOpensWhileAFileDialogIsOpen)
{
    content->getPresetActions().choosePreset (false);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    // With a dialog already open, neither a second preset dialog nor a file slot's dialog opens.
    content->getPresetActions().choosePreset (true); // a second dialog does not open
    content->getFileSlots().chooseFile (0);          // nor does a file slot's
    // Running the loop for 50 ms gives any dialog that would open the chance to appear before they
    // are counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    int dialogs = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        dialogs += dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
    EXPECT_EQ (dialogs, 1);
    // The one dialog left is still the first one opened.
    EXPECT_EQ (dialog, findOnDesktop<juce::FileChooserDialogBox>());

    // The reset box is not blocked by the open dialog; it opens over it.
    content->confirmReset();
    auto* box = waitForBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Reset VANTOR 2?");
    ASSERT_TRUE (click (*findButtonByText (*box, "Cancel")));
    ASSERT_TRUE (waitFor ([] { return findOnDesktop<juce::AlertWindow>() == nullptr; }));

    // Cancelling the dialog ends the test with no window left on the desktop.
    ASSERT_TRUE (click (*findButtonByText (*dialog, "Cancel")));
    ASSERT_TRUE (waitFor ([&] { return ! content->dialogOpen(); }));
}

//==============================================================================
// Closing the editor with a preset dialog, the replace box, the reset box and a VTR write all
// open: the dialog and both boxes close with it, no callback acts afterwards, the write finishes.
TEST_F (Presets, ClosingTheEditorClosesItsDialogAndBoxes)
{
    const auto existing = scratch.write ("mine.vantor2", "the old preset");
    const auto old = bytesOf (existing);
    changeEverything ("x");

    // The creator: two captures accepted, a name, and a write held on its thread.
    auto* creator = findFirst<vantor::ui::VtrCreatorPanel> (*editor);
    ASSERT_NE (creator, nullptr);
    const auto captureA = scratch.writeJson ("a.nam", vantor::test::tinyCapture (vantor::test::CaptureShape::small, 48000.0, 0));
    const auto captureB = scratch.writeJson ("b.nam", vantor::test::tinyCapture (vantor::test::CaptureShape::small, 48000.0, 1));
    // The capture loader is replaced with one that returns an empty JSON, so validating the two
    // captures does not depend on reading them.
    creator->loadCapture = [] (const juce::File&) { return nlohmann::json(); };
    creator->validateFiles ({ { 0, captureA }, { 1, captureB } });
    ASSERT_TRUE (waitFor ([&] { return ! creator->isBusy(); }));
    findFirst<juce::TextEditor> (*creator)->setText ("Amp", true);
    std::promise<void> release;
    std::atomic<bool> writing { false }, written { false };
    // The replaced writer flags that it started, blocks until the promise is fulfilled, then
    // writes the real bundle and flags completion.
    creator->writeBundle = [held = release.get_future().share(), &writing, &written] (const juce::File& d, const juce::String& n,
                                                                                     const std::vector<juce::File>& c)
    {
        writing = true;
        held.wait();
        writeVtrFile (d, n, c);
        written = true;
    };
    const auto bundle = scratch.file ("amp.vtr");
    creator->destinationChosen (bundle);
    // Waiting for the flag ensures the write is blocked mid-way when the editor is closed.
    ASSERT_TRUE (waitFor ([&] { return writing.load(); }));

    // mine.vantor2 exists and the extension is added, so this opens the replace box.
    content->getPresetActions().presetChosen (true, scratch.file ("mine")); // the replace box
    ASSERT_NE (waitForBox(), nullptr);
    content->confirmReset();                                                // the reset box over it
    // Both boxes must be on the desktop at once before the dialog is opened as well.
    ASSERT_TRUE (waitFor ([] {
        int boxes = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            boxes += dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
        return boxes == 2;
    }));
    content->getPresetActions().choosePreset (false);                       // and a preset dialog
    ASSERT_NE (waitForDialog(), nullptr);
    // Any change to the state after this point would come from a callback that acted after
    // closing.
    const auto before = state();

    // The write is released 100 ms later, from another thread, while the editor's destruction is
    // waiting for it.
    std::thread opener ([&release] {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        release.set_value();
    });
    editor.reset(); // waits for the write
    opener.join();
    settleMessages();

    EXPECT_EQ (findOnDesktop<juce::AlertWindow>(), nullptr);
    EXPECT_EQ (findOnDesktop<juce::FileChooserDialogBox>(), nullptr);
    EXPECT_EQ (state(), before);
    EXPECT_EQ (bytesOf (existing), old);
    EXPECT_TRUE (written.load());
    // The bundle contains both captures, so the held write completed despite the close.
    EXPECT_EQ (readVtrFile (bundle).models.size(), 2u);
}
