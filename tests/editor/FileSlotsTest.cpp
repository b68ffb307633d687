#include "GuiTestSupport.h"

#include "AudioThreadDriver.h"
#include "content/Content.h"
#include "content/SlotFolder.h"
#include "widgets/LegacyFileNameButton.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace vantor::ui;

namespace
{
/** A folder as a user's might look: mixed case, numbers, other kinds of file, a hidden file, a
    folder that looks like a model, and links, one of them broken. */
struct SlotFolderFixture
{
    SlotFolderFixture()
    {
        for (const char* name : { "amp 1.nam", "amp 10.nam", "Amp 2.nam", "X.NAM", "b.vtr", "c.wav", "D.WAV", "e.flac",
                                  "notes.txt", ".h.nam" })
            scratch.write (name, "x");
        scratch.file ("f.nam").createDirectory();
        ::symlink ("amp 1.nam", scratch.file ("link.nam").getFullPathName().toRawUTF8());
        ::symlink ("gone.wav", scratch.file ("broken.wav").getFullPathName().toRawUTF8());
    }

    juce::File file (const char* name) const { return scratch.file (name); }

    const vantor::test::ScratchFolder scratch;
};

std::vector<juce::String> names (const juce::Array<juce::File>& files)
{
    std::vector<juce::String> result;
    for (const auto& file : files)
        result.push_back (file.getFileName());
    return result;
}

struct MenuLine
{
    int id;
    juce::String text;
    bool enabled, ticked;
    bool operator== (const MenuLine&) const = default;
};

// The menu as the user sees it; a separator is a line with ID 0 and no text.
std::vector<MenuLine> lines (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> result;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        result.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked });
    }
    return result;
}

void PrintTo (const MenuLine& line, std::ostream* os)
{
    *os << line.id << " \"" << line.text << "\"" << (line.enabled ? "" : " greyed") << (line.ticked ? " ticked" : "");
}
} // namespace

TEST (SlotFolder, ListsWhatEachSlotLoadsInNaturalOrder)
{
    const SlotFolderFixture fixture;
    const std::vector<juce::String> responses { "c.wav", "D.WAV", "e.flac" };
    const struct
    {
        int slot;
        std::vector<juce::String> expected;
    } cases[] = {
        { 0, { ".h.nam", "amp 1.nam", "Amp 2.nam", "amp 10.nam", "b.vtr", "link.nam", "X.NAM" } },
        { 1, { ".h.nam", "amp 1.nam", "Amp 2.nam", "amp 10.nam", "link.nam", "X.NAM" } },
        { 2, responses },
        { 3, responses },
    };
    for (const auto& c : cases)
        EXPECT_EQ (names (listSlotFolder (c.slot, fixture.scratch.folder)), c.expected) << "slot " << c.slot;
}

// Names that compare equal in the natural order (case, runs of blanks) still come in one order,
// whatever order the folder gives them in.
TEST (SlotFolder, TiesGoByTheExactName)
{
    const vantor::test::ScratchFolder scratch;
    std::vector<juce::File> files;
    for (const char* name : { "amp 1.nam", "Amp  1.nam", "AMP 1.nam", "amp 1.NAM" })
        files.push_back (scratch.write (name, "x"));

    const std::vector<juce::String> expected { "AMP 1.nam", "Amp  1.nam", "amp 1.NAM", "amp 1.nam" };
    EXPECT_EQ (names (listSlotFolder (1, scratch.folder)), expected);
    std::sort (files.begin(), files.end());
    do
    {
        juce::Array<juce::File> permutation (files.data(), (int) files.size());
        sortNaturally (permutation);
        EXPECT_EQ (names (permutation), expected);
    } while (std::next_permutation (files.begin(), files.end()));
}

TEST (SlotFolder, MissingOrEmptyFolderListsNothing)
{
    const vantor::test::ScratchFolder scratch;
    const auto model = scratch.write ("amp.nam", "x");
    scratch.file ("empty").createDirectory();
    for (const auto& folder : { scratch.file ("empty"), scratch.file ("missing"), model, juce::File() })
        EXPECT_TRUE (listSlotFolder (0, folder).isEmpty()) << folder.getFullPathName();

    EXPECT_TRUE (listSiblingFiles (0, scratch.file ("gone.nam")).isEmpty());
    EXPECT_TRUE (listSiblingFiles (0, juce::File()).isEmpty());
    EXPECT_EQ (listSiblingFiles (0, model), juce::Array<juce::File> { model });
}

TEST (SlotFolder, NamesOutsideAscii)
{
    const vantor::test::ScratchFolder scratch;
    const auto model = scratch.write (juce::String::fromUTF8 ("\xc3\x84mp \xe2\x80\x93 cl\xc3\xa9" "an.NAM"), "x");
    EXPECT_EQ (listSlotFolder (1, scratch.folder), juce::Array<juce::File> { model });
}

TEST (SlotFolder, MenuItemsTicksAndClear)
{
    const SlotFolderFixture fixture;
    const std::vector<MenuLine> empty { { loadItemId, "Load pedal model...", true, false },
                                        { clearItemId, "Clear pedal model", false, false } };
    EXPECT_EQ (lines (buildFileMenu (1, {}).menu), empty);

    // A file that is gone: nothing to list, but the slot can still be cleared.
    const auto gone = buildFileMenu (2, fixture.file ("gone.wav"));
    EXPECT_TRUE (gone.listed.isEmpty());
    EXPECT_EQ (lines (gone.menu),
               (std::vector<MenuLine> { { loadItemId, "Load IR A (left in Split)...", true, false },
                                        { clearItemId, "Clear IR A (left in Split)", true, false } }));

    // Paths compare as the platform compares them: on Linux "d.wav" is not "D.WAV".
    const auto upper = buildFileMenu (3, fixture.file ("D.WAV"));
    EXPECT_EQ (lines (upper.menu),
               (std::vector<MenuLine> { { loadItemId, "Load IR B (right in Split)...", true, false },
                                        { clearItemId, "Clear IR B (right in Split)", true, false },
                                        { 0, {}, true, false },
                                        { firstFileItemId, "c", true, false },
                                        { firstFileItemId + 1, "D", true, true },
                                        { firstFileItemId + 2, "e", true, false } }));
    EXPECT_EQ (names (upper.listed), (std::vector<juce::String> { "c.wav", "D.WAV", "e.flac" }));

    const auto amp = buildFileMenu (0, fixture.file ("amp 10.nam"));
    ASSERT_EQ (amp.listed.size(), 7);
    std::vector<juce::String> ticked;
    for (const auto& line : lines (amp.menu))
        if (line.ticked)
            ticked.push_back (line.text);
    EXPECT_EQ (ticked, std::vector<juce::String> { "amp 10" });
}

TEST (SlotFolder, StepsWrapAround)
{
    const struct
    {
        int position, count, direction, expected;
    } cases[] = {
        { 2, 3, +1, 0 },  // next on the last: the first
        { 0, 3, -1, 2 },  // previous on the first: the last
        { 1, 3, +1, 2 },  { 1, 3, -1, 0 },
        { 0, 1, +1, 0 },  { 0, 1, -1, 0 },  // the only file reloads itself
        { -1, 3, +1, 0 }, { -1, 3, -1, 1 }, // not listed: next the first, previous the second-to-last
        { -1, 1, +1, 0 }, { -1, 1, -1, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stepIndex (c.position, c.count, c.direction), c.expected)
            << c.position << " of " << c.count << " by " << c.direction;

    const SlotFolderFixture fixture;
    const auto listed = listSlotFolder (2, fixture.scratch.folder);
    EXPECT_EQ (stepTarget (listed, fixture.file ("e.flac"), +1), fixture.file ("c.wav"));
    EXPECT_EQ (stepTarget (listed, fixture.file ("notes.txt"), -1), fixture.file ("D.WAV"));
    EXPECT_EQ (stepTarget ({}, fixture.file ("c.wav"), +1), juce::File());
}

//==============================================================================
// Through the panel: an unprepared processor reports exactly the paths the panel requested.

namespace
{
using Content = vantor::ui::Content;

/** An open editor's panel, on a processor of its own (unprepared) or on one given. */
struct Panel
{
    Panel() : Panel (std::make_unique<VantorAudioProcessor>()) {}
    explicit Panel (VantorAudioProcessor& p) : processor (p), editor (vantor::test::openEditor (p)),
                                               content (vantor::test::findFirst<Content> (*editor)) {}

    ~Panel()
    {
        if (content != nullptr)
            closeDialog();
        juce::PopupMenu::dismissAllActiveMenus();
    }

    /** Closes the editor as a host does. */
    void close()
    {
        content = nullptr;
        editor.reset();
    }

    /** The slot's file as the processor reports it. */
    juce::File file (int slot) const
    {
        const auto fileSlot = static_cast<FileSlot> (slot);
        return holdsModel (fileSlot) ? processor.getModelFile (fileSlot) : processor.getImpulseResponseFile (fileSlot);
    }

    /** Sets the slot's file as a host or the user would. */
    void setFile (int slot, const juce::File& f) const
    {
        const auto fileSlot = static_cast<FileSlot> (slot);
        if (holdsModel (fileSlot))
            processor.loadModelFile (fileSlot, f);
        else
            processor.loadImpulseResponse (fileSlot, f);
    }

    juce::Button& button (const juce::String& text) const
    {
        auto* found = vantor::test::findButtonByText (*content, text);
        if (found == nullptr)
            throw std::runtime_error ("no button " + text.toStdString());
        return *found;
    }

    /** The slot's name button: the name buttons come in slot order. */
    vantor::ui::LegacyFileNameButton& nameButton (int slot) const
    {
        int index = 0;
        auto* found = vantor::test::findComponent<vantor::ui::LegacyFileNameButton> (*content, [&] (const auto&) { return index++ == slot; });
        if (found == nullptr)
            throw std::runtime_error ("no name button");
        return *found;
    }

    /** Cancels an open JUCE file dialog and waits until the panel has let it go. */
    bool closeDialog() const
    {
        if (auto* dialog = vantor::test::findOnDesktop<juce::FileChooserDialogBox>())
            if (auto* cancel = vantor::test::findButtonByText (*dialog, "Cancel"))
                vantor::test::click (*cancel);
        return waitFor ([&] { return ! content->dialogOpen(); });
    }

private:
    explicit Panel (std::unique_ptr<VantorAudioProcessor> p) : Panel (*p) { owned = std::move (p); }
    std::unique_ptr<VantorAudioProcessor> owned; // destroyed after the editor: declared first

public:
    VantorAudioProcessor& processor;
    vantor::test::EditorPtr editor;
    Content* content;
};

int dialogsOnDesktop()
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)) != nullptr)
            ++count;
    return count;
}

bool dialogShown()
{
    return dialogsOnDesktop() == 1;
}

/** A slot menu is up: something is modal that is not a file dialog. */
bool menuShown()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0 && dialogsOnDesktop() == 0;
}
} // namespace

TEST (FileSlotPanel, MenuHandlerTakesEachItem)
{
    const SlotFolderFixture fixture;
    const Panel panel;
    for (int slot = 0; slot < 4; ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        const auto start = slot < 2 ? fixture.file ("amp 1.nam") : fixture.file ("c.wav");
        const auto listed = buildFileMenu (slot, start).listed;
        ASSERT_GE (listed.size(), 3);

        const struct
        {
            int itemId;
            juce::File expected;
        } cases[] = {
            { firstFileItemId + 2, listed[2] },
            { firstFileItemId, listed[0] },
            { firstFileItemId + listed.size() - 1, listed.getLast() },
            { firstFileItemId + listed.size(), start }, // past the list
            { 0, start },                               // dismissed
            { 3, start },
            { firstFileItemId - 1, start },
            { clearItemId, juce::File() },
        };
        for (const auto& c : cases)
        {
            panel.setFile (slot, start);
            panel.content->getFileSlots().fileMenuChosen (slot, c.itemId, listed);
            EXPECT_EQ (panel.file (slot), c.expected) << "item " << c.itemId;
        }
        EXPECT_FALSE (panel.content->dialogOpen());

        panel.content->getFileSlots().fileMenuChosen (slot, loadItemId, listed);
        EXPECT_TRUE (panel.content->dialogOpen());
        ASSERT_TRUE (waitFor (dialogShown));
        EXPECT_TRUE (panel.closeDialog());
    }
}

TEST (FileSlotPanel, ArrowButtonsStepThroughTheFolderAsTheirTooltipsSay)
{
    const SlotFolderFixture fixture;
    const vantor::test::ScratchFolder single;
    const auto only = single.write ("only.wav", "x");
    single.write ("readme.txt", "x");

    const struct
    {
        int slot;
        const char* button;
        juce::File start, expected;
    } cases[] = {
        { 0, "Next amp model", fixture.file ("X.NAM"), fixture.file (".h.nam") }, // the last wraps to the first
        { 0, "Previous amp model", fixture.file (".h.nam"), fixture.file ("X.NAM") },
        { 0, "Next amp model", fixture.file ("amp 1.nam"), fixture.file ("Amp 2.nam") },
        { 0, "Previous amp model", fixture.file ("link.nam"), fixture.file ("b.vtr") },
        { 1, "Next pedal model", fixture.file ("amp 10.nam"), fixture.file ("link.nam") }, // b.vtr is no pedal
        { 2, "Next IR A (left in Split)", fixture.file ("e.flac"), fixture.file ("c.wav") },
        { 3, "Previous IR B (right in Split)", fixture.file ("c.wav"), fixture.file ("e.flac") },
        { 3, "Next IR B (right in Split)", fixture.file ("c.wav"), fixture.file ("D.WAV") },
        // The only file reloads itself.
        { 2, "Next IR A (left in Split)", only, only },
        { 2, "Previous IR A (left in Split)", only, only },
        // A current file that is not listed: next the first, previous the second-to-last.
        { 0, "Next amp model", fixture.file ("notes.txt"), fixture.file (".h.nam") },
        { 0, "Previous amp model", fixture.file ("notes.txt"), fixture.file ("link.nam") },
        { 2, "Previous IR A (left in Split)", single.file ("readme.txt"), only },
    };

    const Panel panel;
    for (const auto& c : cases)
    {
        panel.setFile (c.slot, c.start);
        const int generation = VantorAudioProcessorProbe::generation (panel.processor);
        ASSERT_TRUE (vantor::test::click (panel.button (c.button)));
        EXPECT_EQ (panel.file (c.slot), c.expected) << c.button << " from " << c.start.getFileName();
        if (c.expected == c.start)
        {
            EXPECT_EQ (VantorAudioProcessorProbe::generation (panel.processor), generation + 1) << "reloaded";
        }
    }
    EXPECT_FALSE (panel.content->dialogOpen());

    for (const juce::String slot : { "amp model", "pedal model", "IR A (left in Split)", "IR B (right in Split)" })
    {
        EXPECT_EQ (panel.button ("Previous " + slot).getTooltip(), "Previous " + slot + " in this folder");
        EXPECT_EQ (panel.button ("Next " + slot).getTooltip(), "Next " + slot + " in this folder");
        EXPECT_EQ (panel.button ("Load " + slot).getTooltip(), "Load " + slot);
    }
}

// Stepping, or clicking the name, in a slot whose file is gone (or that is empty) opens the dialog;
// with a file there, the name opens the menu, and a right click on the name always does.
TEST (FileSlotPanel, GoneFileOpensTheDialog)
{
    const SlotFolderFixture fixture;
    const Panel panel;
    const auto gone = fixture.file ("gone.nam");
    const auto click = [&] (juce::Button& button) { EXPECT_TRUE (vantor::test::click (button)); };
    const struct
    {
        int slot;
        juce::File start;
        std::function<void()> press;
        bool menu;
    } cases[] = {
        { 0, gone, [&] { click (panel.button ("Next amp model")); }, false },
        { 1, gone, [&] { click (panel.button ("Previous pedal model")); }, false },
        { 0, gone, [&] { click (panel.nameButton (0)); }, false },
        { 2, {}, [&] { click (panel.nameButton (2)); }, false },
        { 3, {}, [&] { click (panel.button ("Next IR B (right in Split)")); }, false },
        { 3, fixture.file ("c.wav"), [&] { click (panel.nameButton (3)); }, true },
        { 0, gone, [&] { panel.nameButton (0).onRightClick(); }, true },
    };
    for (const auto& c : cases)
    {
        panel.setFile (c.slot, c.start);
        c.press();
        if (c.menu)
        {
            EXPECT_TRUE (waitFor (menuShown)) << c.slot;
            EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
            EXPECT_TRUE (waitFor ([] { return ! menuShown(); }));
        }
        else
        {
            EXPECT_TRUE (waitFor (dialogShown)) << c.slot;
            EXPECT_TRUE (panel.closeDialog());
        }
        EXPECT_EQ (panel.file (c.slot), c.start) << "nothing loaded";
        EXPECT_FALSE (panel.content->dialogOpen());
    }
}

// JUCE's own dialog, as a user fills it in: it starts at the slot's file, takes one click at a
// time, and a VTR bundle chosen for the amplifier switches the engine.
TEST (FileSlotPanel, DialogLoadsTheChosenFile)
{
    const SlotFolderFixture fixture;
    const Panel panel;
    ASSERT_EQ (rawValue (panel.processor, "engineMode"), 0.0f);

    const auto choose = [&] (const juce::File& file) {
        ASSERT_TRUE (vantor::test::click (panel.button ("Load amp model")));
        ASSERT_TRUE (waitFor (dialogShown));
        auto* dialog = vantor::test::findOnDesktop<juce::FileChooserDialogBox>();
        EXPECT_EQ (dialog->getName(), "Load amp model");

        // A second click while the dialog is open does nothing, nor does a preset button.
        ASSERT_TRUE (vantor::test::click (panel.button ("Load amp model")));
        ASSERT_TRUE (vantor::test::click (panel.button ("Load pedal model")));
        panel.content->getPresetActions().choosePreset (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (dialogsOnDesktop(), 1);

        auto* browser = vantor::test::findFirst<juce::FileBrowserComponent> (*dialog);
        if (panel.file (0) != juce::File())
        {
            EXPECT_EQ (browser->getRoot(), panel.file (0).getParentDirectory());
        }
        browser->setFileName (file.getFullPathName());
        ASSERT_TRUE (vantor::test::click (*vantor::test::findButtonByText (*dialog, "Open")));
        ASSERT_TRUE (waitFor ([&] { return ! panel.content->dialogOpen() && dialogsOnDesktop() == 0; }));
    };

    choose (fixture.file ("amp 1.nam"));
    EXPECT_EQ (panel.file (0), fixture.file ("amp 1.nam"));
    EXPECT_EQ (rawValue (panel.processor, "engineMode"), 0.0f);
    EXPECT_EQ (panel.file (1), juce::File());

    choose (fixture.file ("b.vtr"));
    EXPECT_EQ (panel.file (0), fixture.file ("b.vtr"));
    EXPECT_EQ (rawValue (panel.processor, "engineMode"), 1.0f);
}

//==============================================================================
// Lifetime, and loading for real: a prepared processor played by a test thread.

namespace
{
/** A prepared processor, played from a thread of its own, with two models, one broken model and
    two responses in one folder. */
struct PlayingProcessor
{
    PlayingProcessor()
    {
        processor->prepareToPlay (48000.0, 256);
        audio.start();
    }

    ~PlayingProcessor() { audio.stop(); }

    const vantor::test::chain::Scratch scratch;
    const juce::File quiet = scratch.writeJson ("a quiet.nam", vantor::test::chain::tanhWaveNet (0.5));
    const juce::File loud = scratch.writeJson ("b loud.nam", vantor::test::chain::tanhWaveNet (2.0));
    const juce::File broken = scratch.writeText ("c broken.nam", "{ \"version\": \"0.5.4\" }");
    const juce::File roomA = scratch.writeWav ("room a.wav", { vantor::test::chain::impulse (64, 0) }, 48000.0);
    const juce::File roomB = scratch.writeWav ("room b.wav", { vantor::test::chain::impulse (64, 3, 0.5f) }, 48000.0);
    std::unique_ptr<VantorAudioProcessor> processor = std::make_unique<VantorAudioProcessor>();
    vantor::test::AudioThreadDriver audio { *processor, { .numChannels = 2, .blockSize = 256, .pause = std::chrono::microseconds (1500), .signal = {} } };
};

bool settled (VantorAudioProcessor& p)
{
    return ! p.reloadPending.load();
}
} // namespace

TEST (FileSlotPanel, EditorOpensAndClosesWhileAudioPlays)
{
    PlayingProcessor playing;
    auto& p = *playing.processor;
    p.loadModelFile (FileSlot::amplifier, playing.quiet);
    p.loadImpulseResponse (FileSlot::responseA, playing.roomA);

    for (int i = 0; i < 20; ++i)
    {
        auto editor = vantor::test::openEditor (p);
        auto& content = *vantor::test::findFirst<Content> (*editor);
        // Leave a step in flight now and then: the chain is built while the editor goes.
        if (i % 3 == 0)
            content.getFileSlots().stepFile (i % 2 == 0 ? 0 : 2, +1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10 + 5 * (i % 4));
    }

    ASSERT_TRUE (waitFor ([&] { return settled (p); }, 10000));
    playing.audio.stop();
    EXPECT_GT (playing.audio.blocks(), 20);
    EXPECT_EQ (playing.audio.allocations(), 0u);
}

// The editor goes while its dialog or slot menu is open. The dialog goes with it; the menu stays
// until the user answers it, and the answer (here "Clear pedal model") reaches no one.
TEST (FileSlotPanel, EditorClosedWithDialogOrMenuOpen)
{
    PlayingProcessor playing;
    auto& p = *playing.processor;
    p.loadModelFile (FileSlot::pedal, playing.quiet);

    for (const bool menu : { false, true })
    {
        SCOPED_TRACE (menu ? "menu" : "dialog");
        Panel panel (p);
        ASSERT_TRUE (vantor::test::click (menu ? (juce::Button&) panel.nameButton (1) : panel.button ("Load pedal model")));
        ASSERT_TRUE (waitFor (menu ? menuShown : dialogShown));
        panel.close();
        EXPECT_EQ (dialogsOnDesktop(), 0);
        if (menu)
        {
            auto* menuWindow = juce::Component::getCurrentlyModalComponent();
            ASSERT_NE (menuWindow, nullptr);
            for (const int key : { juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::returnKey })
                menuWindow->keyPressed (juce::KeyPress (key));
        }
        EXPECT_TRUE (waitFor ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (p.getModelFile (FileSlot::pedal), playing.quiet);
    }
}

// A file the processor cannot load: what played stays, and the processor's status says why.
TEST (FileSlotPanel, FailedLoadKeepsWhatPlays)
{
    PlayingProcessor playing;
    auto& p = *playing.processor;
    Panel panel (p);
    p.loadModelFile (FileSlot::amplifier, playing.loud);
    ASSERT_TRUE (waitFor ([&] { return settled (p) && p.getModelDisplayName (FileSlot::amplifier).isNotEmpty(); }, 10000));

    ASSERT_TRUE (vantor::test::click (panel.button ("Next amp model")));
    EXPECT_EQ (p.getModelFile (FileSlot::amplifier), playing.broken);
    ASSERT_TRUE (waitFor ([&] { return settled (p) && p.getStatusMessage().isNotEmpty(); }, 10000));
    EXPECT_EQ (p.getModelFile (FileSlot::amplifier), playing.loud);
    EXPECT_TRUE (p.getStatusMessage().contains ("c broken.nam")) << p.getStatusMessage();

    ASSERT_TRUE (vantor::test::click (panel.button ("Previous amp model")));
    ASSERT_TRUE (waitFor ([&] { return settled (p); }, 10000));
    EXPECT_EQ (p.getModelFile (FileSlot::amplifier), playing.quiet);
    EXPECT_EQ (p.getStatusMessage(), juce::String());
}
