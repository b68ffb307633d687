#include "GuiTestSupport.h"

#include "content/SlotFolder.h"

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
