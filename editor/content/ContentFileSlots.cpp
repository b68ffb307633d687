/*
 * Wires each file slot's name, previous, next and load buttons and sends the files they pick into
 * the processor. setupFileControls lays out one slot's buttons and sets their images, texts and
 * click handlers. A click leads to chooseFile (an async file dialog), showFileMenu (an async popup
 * whose choice reaches fileMenuChosen) or stepFile (a neighbouring file in the same folder). Each
 * of these paths ends in loadFile. The chooser member is also used by the preset dialog, so only
 * one dialog is open at a time. Async callbacks hold a SafePointer because the panel may be
 * destroyed before they run.
 */
#include "FileDialogs.h"
#include "FileSlots.h"
#include "content/Content.h"
#include "content/SlotFolder.h"
#include "look/ComponentProperties.h"

namespace vantor::ui
{

namespace
{
/** The slot's file as the processor reports it now: what was requested, or what plays. */
juce::File currentFile (const VantorAudioProcessor& processor, int slot)
{
    // The slot's kind decides which getter to use: model slots report a model file, the others an
    // impulse-response file.
    const auto fileSlot = static_cast<FileSlot> (slot);
    return holdsModel (fileSlot) ? processor.getModelFile (fileSlot) : processor.getImpulseResponseFile (fileSlot);
}
} // namespace

void Content::setupFileControls (int slot, juce::Rectangle<int> nameBounds, juce::Rectangle<int> loadBounds,
                                                             juce::Rectangle<int> previousBounds, juce::Rectangle<int> nextBounds,
                                                             const char* loadImage, const char* loadClickedImage,
                                                             const char* previousImage, const char* previousClickedImage,
                                                             const char* nextImage, const char* nextClickedImage)
{
    auto& controls = fileSlots[(size_t) slot];
    const juce::String name (slotKind (slot).name);

    for (juce::Component* button : { (juce::Component*) &controls.nameButton, (juce::Component*) &controls.previousButton,
                                     (juce::Component*) &controls.nextButton, (juce::Component*) &controls.loadButton })
        addAndMakeVisible (button);

    // The name's font size depends on the slot: 40 for the amplifier, 20 for the pedal and 25 for
    // the others. The pedal's name is split over two lines and shifted 6 units left and 3 up.
    const bool pedal = slot == (int) FileSlot::pedal;
    controls.nameButton.setBounds (nameBounds);
    controls.nameButton.getProperties().set (vantorFontSize, slot == (int) FileSlot::amplifier ? 40 : pedal ? 20 : 25);
    controls.nameButton.setTwoLines (pedal);
    controls.nameButton.setTextOffset (pedal ? -6 : 0, pedal ? -3 : 0);

    controls.previousButton.setBounds (previousBounds);
    controls.nextButton.setBounds (nextBounds);
    controls.loadButton.setBounds (loadBounds);

    controls.previousButton.setImages (previousImage, previousClickedImage, 1);
    controls.nextButton.setImages (nextImage, nextClickedImage, 1);
    controls.loadButton.setImages (loadImage, loadClickedImage, 1);

    // Each text carries the slot kind's name, for example "Load " followed by that name, so the
    // otherwise identical buttons of the four slots can be told apart.
    controls.previousButton.setButtonText ("Previous " + name);
    controls.nextButton.setButtonText ("Next " + name);
    controls.loadButton.setButtonText ("Load " + name);

    controls.loadButton.setTooltip ("Load " + name);
    controls.previousButton.setTooltip ("Previous " + name + " in this folder");
    controls.nextButton.setTooltip ("Next " + name + " in this folder");

    controls.loadButton.onClick = [this, slot] { chooseFile (slot); };
    // When the slot has no file on disk, clicking its name opens the file dialog directly instead
    // of a menu that has nothing to act on.
    controls.nameButton.onClick = [this, slot] {
        if (currentFile (processor, slot).existsAsFile())
            showFileMenu (slot);
        else
            chooseFile (slot);
    };
    controls.nameButton.onRightClick = [this, slot] { showFileMenu (slot); };
    controls.previousButton.onClick = [this, slot] { stepFile (slot, -1); };
    controls.nextButton.onClick = [this, slot] { stepFile (slot, +1); };
}

void Content::chooseFile (int slot)
{
    if (chooser != nullptr)
        return; // one dialog at a time, for the file slots and presets alike

    const auto& kind = slotKind (slot);
    // The dialog starts at the slot's current file, or wherever an empty file leaves it.
    chooser = makeFileChooser ("Load " + juce::String (kind.name), currentFile (processor, slot), kind.patterns);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis = juce::Component::SafePointer<Content> (this), slot] (const juce::FileChooser& dialog) {
                              // If the panel was destroyed while the dialog was open, nothing is
                              // loaded and the dialog slot is not touched.
                              if (safeThis == nullptr)
                                  return;
                              // Copied first: releasing the chooser destroys `dialog`.
                              const auto chosen = dialog.getResult();
                              // A cancelled dialog returns no existing file, so nothing loads, but
                              // the chooser is still released below.
                              if (chosen.existsAsFile())
                                  safeThis->loadFile (slot, chosen);
                              // Releasing the chooser is what lets the next file-slot or preset
                              // click open a dialog again.
                              safeThis->chooser.reset();
                          });
}

void Content::showFileMenu (int slot)
{
    // The listed files move into the callback, so each item id still maps to the list the menu was
    // built from.
    auto fileMenu = buildFileMenu (slot, currentFile (processor, slot));
    fileMenu.menu.setLookAndFeel (&lookAndFeel);
    // A menu outlives the panel when a host closes the editor under it; it draws with JUCE's
    // default look then, and its choice reaches no one.
    fileMenu.menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileSlots[(size_t) slot].nameButton),
                                 [safeThis = juce::Component::SafePointer<Content> (this), slot,
                                  listed = std::move (fileMenu.listed)] (int itemId) {
                                     if (safeThis != nullptr)
                                         safeThis->fileMenuChosen (slot, itemId, listed);
                                 });
}

void Content::fileMenuChosen (int slot, int itemId, const juce::Array<juce::File>& listed)
{
    // As an example, an id of firstFileItemId + 2 loads listed[2]. An index outside the list is
    // ignored.
    if (itemId == loadItemId)
        chooseFile (slot);
    else if (itemId == clearItemId)
        loadFile (slot, {}); // an empty file empties the slot
    else if (const int index = itemId - firstFileItemId; index >= 0 && index < listed.size())
        loadFile (slot, listed.getReference (index));
    // Anything else, 0 when the menu was dismissed: nothing.
}

void Content::stepFile (int slot, int direction)
{
    const auto current = currentFile (processor, slot);
    // With no file playing there is nothing to step from, so stepping asks for a file instead.
    if (! current.existsAsFile())
    {
        chooseFile (slot);
        return;
    }

    // An empty target loads nothing.
    if (const auto target = stepTarget (listSiblingFiles (slot, current), current, direction); target != juce::File())
        loadFile (slot, target);
}

void Content::loadFile (int slot, const juce::File& file)
{
    // Clearing the editor's own error lets the message bar show the processor's status for this
    // load.
    ownStatus.clear();
    const auto fileSlot = static_cast<FileSlot> (slot);
    // An empty file goes down the same path, which is how the menu's clear item empties a slot.
    if (holdsModel (fileSlot))
        processor.loadModelFile (fileSlot, file);
    else
        processor.loadImpulseResponse (fileSlot, file);
}
} // namespace vantor::ui
