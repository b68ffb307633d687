#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/* What the four file slots know about files, apart from the panel: the slot table, the listing
   of the folder a slot's file lies in, the slot menu built from it, and where a step through
   that listing lands. Everything here runs on the message thread. */
namespace vantor::ui
{
/** One file slot, indexed like FileSlot (amplifier, pedal, response A, response B). */
struct SlotKind
{
    const char* name;       // "amp model": the slot's buttons, tooltips and menu say "Load " + name
    const char* patterns;   // the open dialog's wildcards, e.g. "*.nam;*.vtr"
    const char* extensions; // what the folder listing keeps, in any case, e.g. "nam;vtr"
};

/** The slot's row; slot must be 0 to 3. */
const SlotKind& slotKind (int slot);

/** The files of a folder that the slot can load, in natural order: files only (a symbolic link
    counts as what it points to, a broken one not at all), not recursive, hidden ones included,
    an extension of the slot's in any case. The natural order compares names with their
    extension by juce::String::compareNatural without regard to case ("amp 1", "Amp 2",
    "amp 10"); names that compare equal go by the exact name, so every listing of a folder has
    the same order. A missing or unreadable folder lists nothing. */
juce::Array<juce::File> listSlotFolder (int slot, const juce::File& folder);

/** The listing of the folder that holds the slot's current file; nothing when the current
    file does not exist as a file. */
juce::Array<juce::File> listSiblingFiles (int slot, const juce::File& current);

/** Sorts files into the natural order of listSlotFolder. */
void sortNaturally (juce::Array<juce::File>&);

/** The slot menu's item IDs: the listed file i has the ID firstFileItemId + i. */
enum FileMenuItemId
{
    loadItemId = 1,
    clearItemId = 2,
    firstFileItemId = 100
};

/** The slot menu and the files its items stand for. */
struct FileMenu
{
    juce::PopupMenu menu;
    juce::Array<juce::File> listed;
};

/** The menu for a slot whose current file is `current` (an empty path when the slot is empty):
    "Load <slot>...", "Clear <slot>" (greyed when the slot is empty), and, when the current file
    exists, a separator and its folder's listing by name without extension, the current file
    ticked (paths compared as the platform compares them). */
FileMenu buildFileMenu (int slot, const juce::File& current);

/** Where a step from `position` in a listing of `count` files lands, direction -1 or +1: the
    first file follows the last and the last precedes the first. A position of -1 (the current
    file is not listed) steps as if it stood just before the first file on the way forward, so
    next gives the first file and previous the second-to-last. count must be above 0. */
int stepIndex (int position, int count, int direction) noexcept;

/** The listed file a step from `current` loads; an empty juce::File when nothing is listed. */
juce::File stepTarget (const juce::Array<juce::File>& listed, const juce::File& current, int direction);
} // namespace vantor::ui
