/*
 * Tests the panel that gathers .nam capture files into numbered slots, checks them on a background
 * task, and writes them as one .vtr bundle through a save dialog. The fixture writes six small
 * test captures and builds a fresh panel, and tests swap the panel's loadCapture and writeBundle
 * functions to fake, fail or pause that work. A Gate can pause a swapped-in task on its worker
 * thread, so a test can see the busy state and then let the task finish. Native dialogs are turned
 * off, so the dialogs are JUCE windows that tests find and click. ScopedHome sets HOME, which
 * decides where the save dialog starts.
 */
#include "GuiTestSupport.h"
#include "XErrors.h"

#include "FileDialogs.h"
#include "look/VantorLookAndFeel.h"
#include "panels/VtrCreatorPanel.h"

#include "VtrBundle.h"
#include "VtrCapture.h"
#include "VtrTestCaptures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace juce
{
// Failures print paths, not bytes.
inline void PrintTo (const File& file, std::ostream* os)
{
    *os << (file == File() ? "(none)" : file.getFullPathName().toStdString());
}
} // namespace juce

using vantor::test::CaptureShape;
using vantor::test::click;
using vantor::test::findFirst;
using vantor::test::ScratchFolder;
using vantor::test::tinyCapture;
using vantor::ui::VtrCreatorPanel;

namespace
{
using Pairs = std::vector<std::pair<int, juce::File>>;
using Slots = std::array<juce::File, VtrCreatorPanel::numSlots>;
// A default File marks an empty slot in expected arrays; PrintTo shows it as "(none)".
const juce::File none;

// Expected status strings while a check or a write is running, built from UTF-8 bytes so they
// match the panel's text exactly.
const juce::String checking { juce::CharPointer_UTF8 ("Checking captures\xe2\x80\xa6") };
const juce::String creating { juce::CharPointer_UTF8 ("Creating VTR amp\xe2\x80\xa6") };

/** Holds a task on its thread until released; releasing twice is harmless. */
class Gate
{
public:
    // Runs on the task's thread: records the entry and wakes waiters, then blocks until release.
    // Once the gate is open, later calls return at once.
    void pass()
    {
        std::unique_lock lock (mutex);
        ++entered;
        changed.notify_all();
        // The predicate covers spurious wakeups and a release that came before this call.
        changed.wait (lock, [this] { return open; });
    }
    // Opening is permanent: nothing closes the gate again, so a test that needs another hold swaps
    // in a new Gate.
    void release()
    {
        const std::lock_guard lock (mutex);
        open = true;
        changed.notify_all();
    }
    // Lets the test confirm the task has really reached the gate, not just been started.
    int entries()
    {
        const std::lock_guard lock (mutex);
        return entered;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
};

// Depth-first search of all descendants, each parent before its children; an empty accept keeps
// every component of the type.
template <typename ComponentType>
std::vector<ComponentType*> findAll (juce::Component& parent, std::function<bool (ComponentType&)> accept = {})
{
    std::vector<ComponentType*> found;
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<ComponentType*> (child); c != nullptr && (! accept || accept (*c)))
            found.push_back (c);
        // Recurses into every child, matched or not, so nested matches are found too.
        const auto deeper = findAll<ComponentType> (*child, accept);
        found.insert (found.end(), deeper.begin(), deeper.end());
    }
    return found;
}

// Exact text match, in tree order; callers index the result with at(), which throws if there are
// too few.
std::vector<juce::TextButton*> buttonsWithText (juce::Component& parent, const juce::String& text)
{
    return findAll<juce::TextButton> (parent, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

/** Pumps the message loop until everything posted so far has been handled (the queue is FIFO). */
void drainMessages()
{
    // The flag is shared, so a callback that runs after waitFor gives up still writes to live
    // memory.
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    ASSERT_TRUE (waitFor ([&] { return *handled; }));
}

// Returns the first top-level window that is a file chooser box, or nullptr if none is open.
juce::FileChooserDialogBox* openDialogBox()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return box;
    return nullptr;
}

/** Points HOME at a folder for the scope's life. JUCE's home folder is HOME, and its documents
    folder HOME/Documents, whether it exists or not, unless HOME/.config/user-dirs.dirs names
    another. */
class ScopedHome
{
public:
    // Saves the current HOME, if any, and then overwrites it.
    explicit ScopedHome (const juce::File& folder)
    {
        if (const char* home = std::getenv ("HOME"))
            previous = home;
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    // Puts back the saved value, or removes HOME again if it was unset before.
    ~ScopedHome()
    {
        if (previous)
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }

private:
    // Empty means HOME was unset, which is not the same as HOME set to an empty string.
    std::optional<std::string> previous;
};

// Runs the real loader and returns its error text, or an empty string if the file loads; tests
// compare this with the panel's status instead of hard-coding messages.
juce::String refusalOf (const juce::File& capture)
{
    try
    {
        loadCaptureForVtr (capture);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

// Calls the real writer with the name "Amp" and returns its error text, or an empty string if it
// succeeds, in which case the file is written.
juce::String writerRefusalOf (const juce::File& destination, const std::vector<juce::File>& captures)
{
    try
    {
        writeVtrFile (destination, "Amp", captures);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

class VtrCreator : public ::testing::Test
{
protected:
    // Turns off native dialogs so the chooser is a JUCE window that openDialogBox can find. Then
    // writes c0.nam to c5.nam: even indices small, odd large, all at 48000, with i as the last
    // argument. The members used here are built before the body runs.
    VtrCreator()
    {
        vantor::ui::setNativeFileDialogsEnabled (false);
        vantor::test::ignoreXErrorsAsJuceApplicationsDo(); // the dialogs are real windows
        for (int i = 0; i < 6; ++i)
            captures.push_back (scratch.writeJson ("c" + juce::String (i) + ".nam", tinyCapture (i % 2 == 0 ? CaptureShape::small : CaptureShape::large, 48000.0, i)));
        panel = std::make_unique<VtrCreatorPanel> (lookAndFeel, *processor);
    }

    // Release first: a test that failed while a task was held would otherwise leave the panel's
    // destructor waiting on it.
    ~VtrCreator() override
    {
        gate->release(); // a failed test must not leave the destructor waiting on a held task
        panel.reset();
    }

    // True once the panel is idle; false if it is still busy when waitFor gives up at 20000.
    bool settle() { return waitFor ([this] { return ! panel->isBusy(); }, 20000); }

    // A copy of all slots, so one EXPECT_EQ compares them and failures print paths.
    std::array<juce::File, VtrCreatorPanel::numSlots> slots() const
    {
        std::array<juce::File, VtrCreatorPanel::numSlots> s;
        for (int i = 0; i < VtrCreatorPanel::numSlots; ++i)
            s[(size_t) i] = panel->getSlot (i);
        return s;
    }

    /** Fills slots through a check that accepts anything at once. */
    void fill (const Pairs& pairs)
    {
        // Saves the loader, installs one that returns empty JSON for any file without reading it,
        // and puts the saved one back after the check settles.
        auto real = panel->loadCapture;
        panel->loadCapture = [] (const juce::File&) { return nlohmann::json(); };
        panel->validateFiles (pairs);
        ASSERT_TRUE (settle());
        panel->loadCapture = real;
    }

    /** Starts a check that stays on its thread until the gate opens. */
    void holdCheck()
    {
        // The lambda keeps its own copy of the gate pointer, so it stays valid if the fixture
        // later swaps in a new Gate. After release, slot 4 holds captures[4].
        panel->loadCapture = [g = gate] (const juce::File&) {
            g->pass();
            return nlohmann::json();
        };
        panel->validateFiles ({ { 4, captures[4] } });
        // The panel reports busy as soon as validateFiles returns, before the task reaches the
        // gate.
        ASSERT_TRUE (panel->isBusy());
    }

    void setName (const juce::String& text)
    {
        // The first TextEditor in the panel is the name field; passing true sends the change
        // notification.
        auto* field = findFirst<juce::TextEditor> (*panel);
        field->setText (text, true);
        drainMessages(); // the field reports its change through the message loop
    }

    // Returns the nth button with this exact text; nth 1 picks the second, e.g. the second CLEAR.
    juce::TextButton& button (const juce::String& text, int nth = 0) { return *buttonsWithText (*panel, text).at ((size_t) nth); }

    ScratchFolder scratch;
    std::vector<juce::File> captures;
    std::unique_ptr<VantorAudioProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    vantor::ui::VantorLookAndFeel lookAndFeel;
    // Shared by the fixture and the task lambdas that capture it.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<VtrCreatorPanel> panel;
};
} // namespace

// One file goes to the slot under x: slots look 180 wide from x 24, so 200 gives (200-24)/180 =
// 0.97, slot 0; 204 gives slot 1; 10 is clamped to 0 and 930 to 4. Several files fill from slot 0
// in the order given, whatever x is. Six files, a .wav among them, or an empty list are refused.
// The real loader checks each accepted drop.
TEST_F (VtrCreator, DropsGoToTheirSlotsOrAreRefused)
{
    const auto path = [&] (int i) { return captures[(size_t) i].getFullPathName(); };
    const auto upperCase = scratch.writeJson ("LOUD.NAM", tinyCapture (CaptureShape::small, 48000.0, 9)).getFullPathName();
    struct Row
    {
        const char* name;
        juce::StringArray files;
        int x;
        bool accepted;
        std::array<juce::File, VtrCreatorPanel::numSlots> slots;
    };
    const std::vector<Row> rows {
        { "one at x 200", { path (0) }, 200, true, { captures[0], none, none, none, none } },
        { "one at x 204", { path (0) }, 204, true, { none, captures[0], none, none, none } },
        { "one at x 930", { path (0) }, 930, true, { none, none, none, none, captures[0] } },
        { "one at x 10", { path (0) }, 10, true, { captures[0], none, none, none, none } },
        { "two in the order given", { path (3), path (1) }, 700, true, { captures[3], captures[1], none, none, none } },
        { "five", { path (0), path (1), path (2), path (3), path (4) }, 0, true, { captures[0], captures[1], captures[2], captures[3], captures[4] } },
        { "capitals", { upperCase }, 390, true, { none, none, juce::File (upperCase), none, none } },
        { "six", { path (0), path (1), path (2), path (3), path (4), path (5) }, 0, false, {} },
        { "a wav among nam files", { path (0), scratch.file ("di.wav").getFullPathName(), path (1) }, 0, false, {} },
        { "nothing", {}, 0, false, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh panel per row, so every row starts with empty slots.
        panel = std::make_unique<VtrCreatorPanel> (lookAndFeel, *processor);
        EXPECT_EQ (panel->isInterestedInFileDrag (row.files), row.accepted);
        panel->filesDropped (row.files, row.x, 200);
        // An accepted drop starts a check at once; a refused one starts nothing.
        EXPECT_EQ (panel->isBusy(), row.accepted);
        ASSERT_TRUE (settle());
        EXPECT_EQ (slots(), row.slots);
        // A check that passes leaves no message.
        EXPECT_EQ (panel->getStatus(), juce::String());
    }
}

// While a check is held, and later while the load dialog is open, a drop is refused and changes
// nothing; the choice made in the dialog still fills its slot.
TEST_F (VtrCreator, DragsAndDropsAreRefusedWhileBusyOrWhileADialogIsOpen)
{
    const juce::StringArray one { captures[1].getFullPathName() };

    holdCheck();
    EXPECT_FALSE (panel->isInterestedInFileDrag (one));
    panel->filesDropped (one, 30, 200);
    gate->release();
    ASSERT_TRUE (settle());
    // Slot 4 is from holdCheck, and slot 0 is still empty, so the drop made while busy was thrown
    // away.
    EXPECT_EQ (slots(), (Slots { none, none, none, none, captures[4] }));

    // holdCheck's loader is still installed; the real one is put back so the dialog's file is
    // really checked.
    panel->loadCapture = [] (const juce::File& f) { return loadCaptureForVtr (f); };
    panel->choose (2);
    ASSERT_TRUE (panel->isDialogOpen());
    EXPECT_FALSE (panel->isInterestedInFileDrag (one));
    panel->filesDropped (one, 30, 200);
    EXPECT_FALSE (panel->isBusy()); // the dialog's choice would otherwise be thrown away

    // The dialog's choice still counts.
    auto* box = openDialogBox();
    ASSERT_NE (box, nullptr);
    // Points the browser at the scratch folder and types the file name of captures[2], then waits
    // for Open to become enabled before clicking.
    auto* browser = findAll<juce::FileBrowserComponent> (*box).at (0);
    browser->setRoot (scratch.folder);
    browser->setFileName (captures[2].getFileName());
    auto& open = *buttonsWithText (*box, "Open").at (0);
    ASSERT_TRUE (waitFor ([&] { return open.isEnabled(); }));
    open.triggerClick();
    ASSERT_TRUE (waitFor ([&] { return ! panel->isDialogOpen(); }));
    ASSERT_TRUE (settle());
    EXPECT_EQ (slots(), (Slots { none, none, captures[2], none, captures[4] }));
    // Drops are welcome again once the dialog has closed and the check is done.
    EXPECT_TRUE (panel->isInterestedInFileDrag (one));
}

// The load dialog is named "Load capture" and starts in the folder of the slot's current file.
// Cancelling it, or choosing no file, a missing file or a folder, starts no check and leaves the
// slot as it was.
TEST_F (VtrCreator, OpenDialogCancelledOrMissingFileChangesNothing)
{
    fill ({ { 0, captures[0] } });

    panel->choose (0);
    ASSERT_TRUE (panel->isDialogOpen());
    auto* box = openDialogBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Load capture");
    EXPECT_EQ (findAll<juce::FileBrowserComponent> (*box).at (0)->getRoot(), captures[0].getParentDirectory());
    buttonsWithText (*box, "Cancel").at (0)->triggerClick();
    ASSERT_TRUE (waitFor ([&] { return ! panel->isDialogOpen(); }));

    panel->captureChosen (0, juce::File());
    panel->captureChosen (0, scratch.file ("gone.nam"));
    panel->captureChosen (0, scratch.folder);
    EXPECT_FALSE (panel->isBusy());
    EXPECT_EQ (slots(), (Slots { captures[0], none, none, none, none }));
}

TEST_F (VtrCreator, CheckIsAllOrNothing)
{
    // A truncated JSON file, and a large capture with its first two layers swapped; the real
    // loader refuses both.
    const auto damaged = scratch.write ("damaged.nam", "{\"architecture\": \"WaveNet\", ");
    auto wrongOrder = tinyCapture (CaptureShape::large);
    std::swap (wrongOrder["config"]["layers"][0], wrongOrder["config"]["layers"][1]);
    const auto refused = scratch.writeJson ("six-then-twelve.nam", wrongOrder);

    for (const auto& bad : { damaged, refused })
    {
        SCOPED_TRACE (bad.getFileName());
        panel = std::make_unique<VtrCreatorPanel> (lookAndFeel, *processor);
        fill ({ { 0, captures[5] }, { 1, captures[5] }, { 2, captures[5] } });
        const auto before = slots();

        // Three files dropped at x 0, with the bad one in the middle.
        panel->filesDropped ({ captures[0].getFullPathName(), bad.getFullPathName(), captures[2].getFullPathName() }, 0, 0);
        // The checking status shows as soon as the drop returns.
        EXPECT_EQ (panel->getStatus(), checking);
        ASSERT_TRUE (settle());
        // The status is the loader's own message for the bad file, and no slot changes, not even
        // those for the good files.
        EXPECT_EQ (panel->getStatus(), refusalOf (bad));
        EXPECT_FALSE (panel->getStatus().isEmpty());
        EXPECT_EQ (slots(), before);

        // A later check that passes clears the error.
        panel->filesDropped ({ captures[1].getFullPathName() }, 400, 0);
        ASSERT_TRUE (settle());
        EXPECT_EQ (panel->getStatus(), juce::String());
        EXPECT_EQ (panel->getSlot (2), captures[1]);
    }

    // Three files on five filled slots replace the first three and keep the others.
    fill ({ { 0, captures[5] }, { 1, captures[5] }, { 2, captures[5] }, { 3, captures[3] }, { 4, captures[4] } });
    panel->filesDropped ({ captures[0].getFullPathName(), captures[1].getFullPathName(), captures[2].getFullPathName() }, 0, 0);
    ASSERT_TRUE (settle());
    EXPECT_EQ (slots(), (Slots { captures[0], captures[1], captures[2], captures[3], captures[4] }));
}

// All 18 combinations of filled slots, name and busy. Only two filled slots, a name that is not
// blank, and no task running enable the button. Slots 0 and 2 are filled, so the captures need not
// be side by side. " Amp" counts as a name despite its leading space.
TEST_F (VtrCreator, ConvertNeedsTwoCapturesANameAndNoTask)
{
    for (const int filled : { 0, 1, 2 })
        for (const juce::String name : { "", "   ", " Amp" })
            for (const bool busy : { false, true })
            {
                SCOPED_TRACE (juce::String (filled) + " filled, name '" + name + "', busy " + juce::String ((int) busy));
                panel = std::make_unique<VtrCreatorPanel> (lookAndFeel, *processor);
                Pairs pairs;
                for (int i = 0; i < filled; ++i)
                    pairs.emplace_back (i * 2, captures[(size_t) i]);
                if (! pairs.empty())
                    fill (pairs);
                setName (name);
                if (busy)
                    holdCheck();

                EXPECT_EQ (button ("CONVERT & SAVE .vtr").isEnabled(), ! busy && filled == 2 && name == " Amp");
                gate->release();
                ASSERT_TRUE (settle());
                // A released gate stays open, so each combination needs a new one; the old task's
                // lambda keeps its own copy.
                gate = std::make_shared<Gate>();
            }
}

// The suggested file name drops illegal characters, outer spaces and leading dots, and falls back
// to "Untitled" when nothing is left. Only " Amp" goes on to a save; the other names are
// cancelled.
TEST_F (VtrCreator, SaveDialogSuggestsTheTrimmedLegalNameOrUntitledAndWritesTheNameAsTyped)
{
    fill ({ { 0, captures[0] }, { 1, captures[2] } });

    juce::String writtenName;
    // Held at the gate until the test has seen the status of a write under way: a write that
    // finished while the dialog closed had already replaced it on a busy machine.
    panel->writeBundle = [&writtenName, g = gate] (const juce::File& destination, const juce::String& name, const std::vector<juce::File>& files) {
        g->pass();
        writtenName = name; // the test waits for the task before reading it
        writeVtrFile (destination, name, files);
    };

    // HOME/Documents exists here, so the dialog suggests a path inside it.
    const auto home = scratch.file ("home");
    const auto documents = home.getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());
    const ScopedHome scopedHome (home);
    const std::vector<std::pair<juce::String, juce::String>> names {
        { "My Amp", "My Amp.vtr" },
        { " My/Amp? ", "MyAmp.vtr" },
        { "a/b:c", "abc.vtr" },
        { "???", "Untitled.vtr" },     // nothing legal is left: a visible name, not ".vtr"
        { " <?> * ", "Untitled.vtr" }, // nor a blank one
        { ".hidden", "hidden.vtr" },   // a leading dot would hide the file
        { "...", "Untitled.vtr" },
        { "  ..  ", "Untitled.vtr" },
        { ". .Amp", "Amp.vtr" },
        { " Amp", "Amp.vtr" },
    };
    for (const auto& [typed, suggested] : names)
    {
        SCOPED_TRACE ("typed '" + typed + "'");
        setName (typed);
        ASSERT_TRUE (click (button ("CONVERT & SAVE .vtr")));
        ASSERT_TRUE (panel->isDialogOpen());
        auto* box = openDialogBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Save VTR amp");
        auto* browser = findAll<juce::FileBrowserComponent> (*box).at (0);
        EXPECT_TRUE (browser->isSaveMode());
        // e.g. " My/Amp? " becomes Documents/MyAmp.vtr.
        EXPECT_EQ (browser->getSelectedFile (0).getFullPathName(), documents.getChildFile (suggested).getFullPathName());
        // Cancelling the save dialog starts no task.
        if (typed != " Amp")
        {
            buttonsWithText (*box, "Cancel").at (0)->triggerClick();
            ASSERT_TRUE (waitFor ([&] { return ! panel->isDialogOpen(); }));
            EXPECT_FALSE (panel->isBusy());
            continue;
        }

        // Saves into the scratch folder as amp.vtr instead of the suggested path.
        browser->setRoot (scratch.folder);
        browser->setFileName ("amp.vtr");
        auto& save = *buttonsWithText (*box, "Save").at (0);
        ASSERT_TRUE (waitFor ([&] { return save.isEnabled(); }));
        save.triggerClick();
        ASSERT_TRUE (waitFor ([&] { return ! panel->isDialogOpen(); }));
        EXPECT_EQ (panel->getStatus(), creating);
        gate->release();
        ASSERT_TRUE (settle());
    }

    const auto saved = scratch.file ("amp.vtr");
    // The writer gets the name exactly as typed, leading space included; the bundle read back from
    // disk has the name "Amp".
    EXPECT_EQ (writtenName, " Amp");
    EXPECT_EQ (panel->getStatus(), "Saved amp.vtr");
    EXPECT_EQ (panel->getSavedFile(), saved);
    EXPECT_EQ (readVtrFile (saved).name, "Amp");
}

// With no Documents folder, the dialog suggests HOME/My Amplifier.vtr, using the name the panel
// gives when none was typed, and saving there works.
TEST_F (VtrCreator, SaveDialogStartsAtHomeWhenThereIsNoDocumentsFolder)
{
    // A fresh home: a save in the dialog's own folder must land.
    const auto home = scratch.file ("home");
    ASSERT_TRUE (home.createDirectory());
    const ScopedHome scopedHome (home);
    fill ({ { 0, captures[0] }, { 1, captures[1] } });

    ASSERT_TRUE (click (button ("CONVERT & SAVE .vtr")));
    auto* box = openDialogBox();
    ASSERT_NE (box, nullptr);
    const auto expected = home.getChildFile ("My Amplifier.vtr");
    EXPECT_EQ (findAll<juce::FileBrowserComponent> (*box).at (0)->getSelectedFile (0).getFullPathName(), expected.getFullPathName());

    auto& save = *buttonsWithText (*box, "Save").at (0);
    ASSERT_TRUE (waitFor ([&] { return save.isEnabled(); }));
    save.triggerClick();
    ASSERT_TRUE (waitFor ([&] { return ! panel->isDialogOpen(); }));
    ASSERT_TRUE (settle());
    EXPECT_EQ (panel->getStatus(), "Saved My Amplifier.vtr");
    EXPECT_EQ (panel->getSavedFile().getFullPathName(), expected.getFullPathName());
    EXPECT_EQ (readVtrFile (expected).models.size(), 2u);
}

// x 24+180+10 = 214 falls in slot 1 and 574 in slot 3, so slots 0, 2 and 4 stay empty. The bundle
// keeps the filled slots in slot order and skips the gaps. Calling destinationChosen skips the
// dialog, and the upper-case .VTR extension is accepted.
TEST_F (VtrCreator, BundleTakesTheFilledSlotsInOrder)
{
    panel->filesDropped ({ captures[3].getFullPathName() }, 24 + 180 * 1 + 10, 200);
    ASSERT_TRUE (settle());
    panel->filesDropped ({ captures[1].getFullPathName() }, 24 + 180 * 3 + 10, 200);
    ASSERT_TRUE (settle());

    const auto destination = scratch.file ("Gap.VTR");
    panel->destinationChosen (destination);
    ASSERT_TRUE (settle());
    // On failure, the message shows the panel's status.
    ASSERT_EQ (panel->getSavedFile(), destination) << panel->getStatus();

    const auto bundle = readVtrFile (destination);
    ASSERT_EQ (bundle.models.size(), 2u);
    EXPECT_EQ (bundle.models[0], loadCaptureForVtr (captures[3]));
    EXPECT_EQ (bundle.models[1], loadCaptureForVtr (captures[1]));
    EXPECT_EQ (bundle.name, "My Amplifier");
}

// A name without .vtr is refused by the panel before the writer is called. A missing folder, or
// captures with two sample rates, reach the writer once and show its sentence. In every row
// nothing is saved, LOAD INTO stays disabled, and the file already there is left as it was.
TEST_F (VtrCreator, RefusedDestinationsAndFailedWrites)
{
    const auto at44k = scratch.writeJson ("at44k.nam", tinyCapture (CaptureShape::small, 44100.0));
    const auto intoMissingFolder = scratch.file ("missing").getChildFile ("amp.vtr");
    const auto existing = scratch.file ("existing.vtr");

    struct Row
    {
        const char* name;
        std::vector<juce::File> captures;
        juce::File destination;
        juce::String expected; // empty: the writer's own sentence
    };
    const std::vector<Row> rows {
        { "not a .vtr name", { captures[0], captures[1] }, scratch.file ("amp.nam"), "Use a filename ending in .vtr." },
        { "no extension", { captures[0], captures[1] }, scratch.file ("amp"), "Use a filename ending in .vtr." },
        { "folder that does not exist", { captures[0], captures[1] }, intoMissingFolder, {} },
        { "two sample rates", { captures[0], at44k }, existing, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Written again for each row, so each row's check at the end sees only that row's effect.
        existing.replaceWithText ("an earlier amp");
        panel = std::make_unique<VtrCreatorPanel> (lookAndFeel, *processor);
        int writes = 0;
        auto real = panel->writeBundle;
        // Counts calls and passes each one on to the real writer.
        panel->writeBundle = [&writes, real] (const juce::File& d, const juce::String& n, const std::vector<juce::File>& c) {
            ++writes;
            real (d, n, c);
        };
        Pairs pairs;
        for (size_t i = 0; i < row.captures.size(); ++i)
            pairs.emplace_back ((int) i, row.captures[i]);
        // The real loader checks the captures, so any status after this comes only from the save.
        panel->validateFiles (pairs);
        ASSERT_TRUE (settle());
        ASSERT_EQ (panel->getStatus(), juce::String());

        panel->destinationChosen (row.destination);
        ASSERT_TRUE (settle());
        const auto expected = row.expected.isNotEmpty() ? row.expected : writerRefusalOf (row.destination, row.captures);
        EXPECT_EQ (panel->getStatus(), expected);
        EXPECT_EQ (writes, row.expected.isNotEmpty() ? 0 : 1);
        EXPECT_EQ (panel->getSavedFile(), juce::File());
        EXPECT_FALSE (button ("LOAD INTO VANTOR 2").isEnabled());
        EXPECT_EQ (existing.loadFileAsString(), "an earlier amp");
    }
    // Pins the writer's own sentences that the rows above compare against.
    EXPECT_EQ (writerRefusalOf (intoMissingFolder, { captures[0], captures[1] }), "Cannot write the VTR file.");
    EXPECT_EQ (writerRefusalOf (existing, { captures[0], at44k }), "All captures must use the same sample rate.");
}

// After a save, LOAD INTO sets the saved bundle as the processor's amplifier model, sets
// engineMode to 1, and hides the panel.
TEST_F (VtrCreator, LoadIntoVantorPlaysTheSavedBundle)
{
    fill ({ { 0, captures[0] }, { 1, captures[1] } });
    const auto destination = scratch.file ("amp.vtr");
    panel->destinationChosen (destination);
    ASSERT_TRUE (settle());
    EXPECT_EQ (panel->getStatus(), "Saved amp.vtr");

    // Shown first, so that the hide can be seen.
    panel->setVisible (true);
    auto& loadInto = button ("LOAD INTO VANTOR 2");
    ASSERT_TRUE (loadInto.isEnabled());
    ASSERT_TRUE (click (loadInto));
    EXPECT_EQ (processor->getModelFile (FileSlot::amplifier), destination);
    EXPECT_EQ (rawValue (*processor, "engineMode"), 1.0f);
    EXPECT_FALSE (panel->isVisible());
}

// Editing the name, clearing a slot, starting a new check or deleting the saved file each disable
// LOAD INTO, and clicking it anyway loads nothing. Only editing the name and deleting the file
// keep the "Saved" status and the slots.
TEST_F (VtrCreator, AnyChangeAfterASaveDisablesLoadInto)
{
    struct Row
    {
        const char* name;
        std::function<void()> change;
        bool keepsStatus;
    };
    const std::vector<Row> rows {
        { "name edited", [this] { setName ("Other"); }, true },
        { "slot cleared", [this] { ASSERT_TRUE (click (button ("CLEAR", 1))); }, false },
        { "new check", [this] {
             panel->validateFiles ({ { 2, captures[2] } });
             ASSERT_TRUE (settle());
         }, false },
        { "file deleted", [this] {
             panel->getSavedFile().deleteFile();
             // Called after the deletion so the panel looks at its controls again.
             panel->refreshControls();
         }, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        panel = std::make_unique<VtrCreatorPanel> (lookAndFeel, *processor);
        // Writes a plain text file, so no real bundle has to be built.
        panel->writeBundle = [] (const juce::File& d, const juce::String&, const std::vector<juce::File>&) { d.replaceWithText ("amp"); };
        fill ({ { 0, captures[0] }, { 1, captures[1] } });
        panel->destinationChosen (scratch.file ("amp.vtr"));
        ASSERT_TRUE (settle());
        ASSERT_TRUE (button ("LOAD INTO VANTOR 2").isEnabled());
        const auto slotsBefore = slots();

        row.change();
        EXPECT_FALSE (button ("LOAD INTO VANTOR 2").isEnabled());
        // Clicked even though disabled; the messages are drained so that any load it posted would
        // have run before the check.
        button ("LOAD INTO VANTOR 2").triggerClick();
        drainMessages();
        EXPECT_EQ (processor->getModelFile (FileSlot::amplifier), juce::File());
        if (row.keepsStatus)
        {
            EXPECT_EQ (panel->getStatus(), "Saved amp.vtr");
            EXPECT_EQ (slots(), slotsBefore);
        }
    }
}

// While a check is held, only CLOSE stays enabled and the name field is locked. Any new check or
// dialog is ignored. The window can still be closed, and the held result is still applied after
// the panel is hidden.
TEST_F (VtrCreator, WhileATaskRunsOnlyCloseStaysEnabledAndTheResultLandsEvenHidden)
{
    fill ({ { 0, captures[0] }, { 1, captures[1] } });
    panel->setVisible (true);
    holdCheck();
    EXPECT_EQ (panel->getStatus(), checking);

    for (auto* b : findAll<juce::Button> (*panel))
        EXPECT_EQ (b->isEnabled(), b->getButtonText() == "CLOSE") << b->getButtonText();
    EXPECT_FALSE (findFirst<juce::TextEditor> (*panel)->isEnabled());

    // Neither a second check nor a dialog starts meanwhile.
    panel->validateFiles ({ { 3, captures[3] } });
    panel->choose (3);
    panel->chooseDestination();
    EXPECT_FALSE (panel->isDialogOpen());

    // The message loop keeps running while the task is held.
    ASSERT_TRUE (waitFor ([&] { return gate->entries() == 1; }));
    ASSERT_TRUE (click (button ("CLOSE")));
    EXPECT_FALSE (panel->isVisible());

    gate->release();
    ASSERT_TRUE (settle());
    // Slot 3 is empty and the gate was entered only once, so the check requested while busy never
    // ran.
    EXPECT_EQ (slots(), (Slots { captures[0], captures[1], none, none, captures[4] }));
    EXPECT_EQ (gate->entries(), 1);
    for (auto* b : findAll<juce::Button> (*panel))
        EXPECT_EQ (b->isEnabled(), b->getButtonText() != "LOAD INTO VANTOR 2") << b->getButtonText();
}

// A task that throws a std::exception shows its UTF-8 what() text; any other throw shows a fixed
// sentence, one for checks and one for writes. A failed check leaves the slots as they were, and a
// failed write saves nothing.
TEST_F (VtrCreator, TasksThatThrowShowASentence)
{
    fill ({ { 0, captures[0] }, { 1, captures[1] } });
    const auto before = slots();

    struct Row
    {
        const char* name;
        std::function<void()> fault;
        juce::String checkText, writeText;
    };
    const std::vector<Row> rows {
        { "not a std::exception", [] { throw 42; }, "The NAM file could not be checked.", "The VTR amp could not be written." },
        { "a std::exception", [] { throw std::runtime_error ("Caf\xc3\xa9 amp refused."); },
          juce::String::fromUTF8 ("Caf\xc3\xa9 amp refused."), juce::String::fromUTF8 ("Caf\xc3\xa9 amp refused.") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The return type is written out because return {} alone cannot be deduced.
        panel->loadCapture = [fault = row.fault] (const juce::File&) -> nlohmann::json { fault(); return {}; };
        panel->writeBundle = [fault = row.fault] (const juce::File&, const juce::String&, const std::vector<juce::File>&) { fault(); };

        panel->validateFiles ({ { 2, captures[2] } });
        ASSERT_TRUE (settle());
        EXPECT_EQ (panel->getStatus(), row.checkText);
        EXPECT_EQ (slots(), before);

        panel->destinationChosen (scratch.file ("amp.vtr"));
        ASSERT_TRUE (settle());
        EXPECT_EQ (panel->getStatus(), row.writeText);
        EXPECT_EQ (panel->getSavedFile(), juce::File());
    }
}

// Destroying the panel during a held write waits for it, so the file is complete when the
// destructor returns.
TEST_F (VtrCreator, ClosingDuringAWriteWaitsForIt)
{
    fill ({ { 0, captures[0] }, { 1, captures[1] } });
    // Atomic because the worker thread sets it and the test thread reads it.
    std::atomic<bool> finished { false };
    panel->writeBundle = [g = gate, &finished] (const juce::File& d, const juce::String& n, const std::vector<juce::File>& c) {
        g->pass();
        writeVtrFile (d, n, c);
        finished = true;
    };
    const auto destination = scratch.file ("amp.vtr");
    panel->destinationChosen (destination);
    ASSERT_TRUE (waitFor ([&] { return gate->entries() == 1; }));

    // Released from another thread because panel.reset() may block this one until the write ends.
    std::thread opener ([g = gate] { g->release(); });
    panel.reset();
    opener.join();
    EXPECT_TRUE (finished);
    EXPECT_EQ (readVtrFile (destination).models.size(), 2u);
}

// The panel checks captures[0] into two slots while the processor is loading the same file as its
// amplifier.
TEST_F (VtrCreator, CheckRunsWhileTheLoaderBuildsTheSameCapture)
{
    // The check task and the processor's loader thread read and build the same capture at once.
    processor->prepareToPlay (48000.0, 256);
    setParameter (*processor, "engineMode", 1.0f);
    processor->loadModelFile (FileSlot::amplifier, captures[0]);
    panel->validateFiles ({ { 0, captures[0] }, { 1, captures[0] } });

    juce::AudioBuffer<float> block (2, 256);
    // Runs an audio block on each poll, and waits until both the panel is idle and the processor
    // has no reload pending.
    ASSERT_TRUE (waitFor ([&] {
        block.clear();
        runBlock (*processor, block);
        return ! panel->isBusy() && ! processor->reloadPending.load();
    }, 20000));
    // Both finish without an error on either side.
    EXPECT_EQ (panel->getStatus(), juce::String());
    EXPECT_EQ (panel->getSlot (1), captures[0]);
    EXPECT_EQ (processor->getStatusMessage(), juce::String());
    EXPECT_EQ (processor->getModelFile (FileSlot::amplifier), captures[0]);
}
