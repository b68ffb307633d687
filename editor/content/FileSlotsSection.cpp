/*
 * Builds and wires the buttons of the main panel's four file slots, then routes their clicks to
 * the shared open dialog, the slot menu or a step through the current file's folder. Every one of
 * these paths ends in loadFile, which runs the beforeLoad callback and then hands the file to the
 * processor, as a model or an impulse response depending on the slot. Nothing here stores a slot's
 * file: currentFile and refresh always read it back from the processor. The dialog and menu
 * callbacks can outlive the section, so they hold a weak reference and do nothing once it is gone.
 */
#include "content/FileSlotsSection.h"

#include "FileSlots.h"
#include "content/OpenDialog.h"
#include "content/PanelDisplays.h"
#include "content/SlotFolder.h"
#include "look/ComponentProperties.h"

namespace vantor::ui
{
namespace
{
/** Where a slot's buttons lie on the panel, in design units, and the pictures they show. */
struct SlotLayout
{
    // Each rectangle is x, y, width and height; addTo gives them to the buttons as their bounds
    // unchanged.
    juce::Rectangle<int> name, load, previous, next;
    // Resource names passed to setImages, each as a normal picture and a clicked picture.
    const char* loadImage;
    const char* loadClickedImage;
    const char* previousImage;
    const char* previousClickedImage;
    const char* nextImage;
    const char* nextClickedImage;
};

// One entry per slot, in FileSlot order, because addTo reads slotLayouts[slot] for slot 0 to 3;
// adding a slot without adding an entry here would read past the table.
const SlotLayout slotLayouts[] {
    { { 389, 452, 239, 46 }, { 488, 534, 50, 44 }, { 410, 534, 38, 42 }, { 568, 534, 40, 42 },
      "ampOpen_png", "ampOpen_clicked_png", "leftAmp_png", "leftAmp_clicked_png", "rightAmp_png", "rightAmp_clicked_png" },
    { { 67, 562, 176, 47 }, { 128, 522, 38, 25 }, { 68, 520, 30, 25 }, { 198, 520, 28, 25 },
      "pedalOpen_png", "pedalOpen_clicked_png", "left_png", "left_clicked_png", "right_png", "right_clicked_png" },
    { { 792, 602, 170, 25 }, { 860, 630, 38, 36 }, { 796, 634, 36, 32 }, { 922, 634, 36, 32 },
      "L_png", "L_clicked_png", "left_png", "left_clicked_png", "right_png", "right_clicked_png" },
    { { 792, 564, 170, 25 }, { 858, 518, 38, 36 }, { 794, 522, 36, 32 }, { 920, 522, 36, 32 },
      "R_png", "R_clicked_png", "left_png", "left_clicked_png", "right_png", "right_clicked_png" },
};

/** The slot's file as the processor reports it now: what was requested, or what plays. */
juce::File currentFile (const VantorAudioProcessor& processor, int slot)
{
    // The int is taken as a FileSlot, so slot must lie in 0 to 3. Model slots report the model
    // file and the other slots their impulse response file.
    const auto fileSlot = static_cast<FileSlot> (slot);
    return holdsModel (fileSlot) ? processor.getModelFile (fileSlot) : processor.getImpulseResponseFile (fileSlot);
}
} // namespace

// Only stores its arguments; no button is on a panel until addTo runs.
FileSlotsSection::FileSlotsSection (VantorAudioProcessor& processorToUse, OpenDialog& panelDialog,
                                    juce::LookAndFeel& lookAndFeelOfMenus, std::function<void()> runBeforeLoad)
    : processor (processorToUse),
      dialog (panelDialog),
      menuLookAndFeel (lookAndFeelOfMenus),
      beforeLoad (std::move (runBeforeLoad))
{
}

FileSlotsSection::~FileSlotsSection() = default;

void FileSlotsSection::addTo (juce::Component& panel)
{
    for (int slot = 0; slot < (int) slots.size(); ++slot)
    {
        auto& controls = slots[(size_t) slot];
        const auto& layout = slotLayouts[slot];
        // The kind's name builds each button text and tooltip below, for example "Load " + name
        // for the load button.
        const juce::String name (slotKind (slot).name);

        // The casts let one initializer list hold the four button types, which differ, as plain
        // components.
        for (juce::Component* button : { (juce::Component*) &controls.nameButton, (juce::Component*) &controls.previousButton,
                                         (juce::Component*) &controls.nextButton, (juce::Component*) &controls.loadButton })
            panel.addAndMakeVisible (button);

        const bool pedal = slot == (int) FileSlot::pedal;
        controls.nameButton.setBounds (layout.name);
        // The amplifier name uses size 40, the pedal 20 and both response slots 25; only the
        // pedal's text is split over two lines and offset by (-6, -3).
        controls.nameButton.getProperties().set (vantorFontSize, slot == (int) FileSlot::amplifier ? 40 : pedal ? 20 : 25);
        controls.nameButton.setTwoLines (pedal);
        controls.nameButton.setTextOffset (pedal ? -6 : 0, pedal ? -3 : 0);

        controls.previousButton.setBounds (layout.previous);
        controls.nextButton.setBounds (layout.next);
        controls.loadButton.setBounds (layout.load);

        controls.previousButton.setImages (layout.previousImage, layout.previousClickedImage, 1);
        controls.nextButton.setImages (layout.nextImage, layout.nextClickedImage, 1);
        controls.loadButton.setImages (layout.loadImage, layout.loadClickedImage, 1);

        controls.previousButton.setButtonText ("Previous " + name);
        controls.nextButton.setButtonText ("Next " + name);
        controls.loadButton.setButtonText ("Load " + name);

        controls.loadButton.setTooltip ("Load " + name);
        controls.previousButton.setTooltip ("Previous " + name + " in this folder");
        controls.nextButton.setTooltip ("Next " + name + " in this folder");

        // Capturing this is enough here because the buttons are members of slots and are destroyed
        // with the section.
        controls.loadButton.onClick = [this, slot] { chooseFile (slot); };
        // With an existing file the click opens the menu; with an empty or vanished file it goes
        // straight to the open dialog.
        controls.nameButton.onClick = [this, slot] {
            if (currentFile (processor, slot).existsAsFile())
                showFileMenu (slot);
            else
                chooseFile (slot);
        };
        // Right-click opens the menu even when the slot holds no existing file.
        controls.nameButton.onRightClick = [this, slot] { showFileMenu (slot); };
        controls.previousButton.onClick = [this, slot] { stepFile (slot, -1); };
        controls.nextButton.onClick = [this, slot] { stepFile (slot, +1); };
    }
}

void FileSlotsSection::chooseFile (int slot)
{
    const auto& kind = slotKind (slot);
    // The dialog starts at the slot's current file. The result of open is ignored, so the click
    // does nothing while another dialog is open.
    dialog.open ("Load " + juce::String (kind.name), currentFile (processor, slot), kind.patterns,
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                 [weakThis = juce::WeakReference<FileSlotsSection> (this), slot] (const juce::File& chosen) {
                     // The dialog may close after the section is gone. A cancelled dialog gives an
                     // empty path, which fails existsAsFile, so a cancel loads nothing.
                     if (weakThis != nullptr && chosen.existsAsFile())
                         weakThis->loadFile (slot, chosen);
                 });
}

void FileSlotsSection::showFileMenu (int slot)
{
    // The files the menu lists are moved into its callback, so an item id maps back to the same
    // files the menu showed.
    auto fileMenu = buildFileMenu (slot, currentFile (processor, slot));
    fileMenu.menu.setLookAndFeel (&menuLookAndFeel);
    // A menu outlives the panel when a host closes the editor under it; it draws with JUCE's
    // default look then, and its choice reaches no one.
    fileMenu.menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&slots[(size_t) slot].nameButton),
                                 [weakThis = juce::WeakReference<FileSlotsSection> (this), slot,
                                  listed = std::move (fileMenu.listed)] (int itemId) {
                                     // The menu can be answered after the section is destroyed;
                                     // the weak reference drops that answer.
                                     if (weakThis != nullptr)
                                         weakThis->fileMenuChosen (slot, itemId, listed);
                                 });
}

void FileSlotsSection::fileMenuChosen (int slot, int itemId, const juce::Array<juce::File>& listed)
{
    // File items follow firstFileItemId in listed order. For example, id firstFileItemId + 2 loads
    // listed[2], and an id outside the list loads nothing.
    if (itemId == loadItemId)
        chooseFile (slot);
    else if (itemId == clearItemId)
        loadFile (slot, {}); // an empty file empties the slot
    else if (const int index = itemId - firstFileItemId; index >= 0 && index < listed.size())
        loadFile (slot, listed.getReference (index));
    // Anything else, 0 when the menu was dismissed: nothing.
}

void FileSlotsSection::stepFile (int slot, int direction)
{
    const auto current = currentFile (processor, slot);
    // Stepping needs a file to step from, so an empty slot falls back to the dialog.
    if (! current.existsAsFile())
    {
        chooseFile (slot);
        return;
    }

    // When stepTarget gives an empty File, the slot is left as it is.
    if (const auto target = stepTarget (listSiblingFiles (slot, current), current, direction); target != juce::File())
        loadFile (slot, target);
}

void FileSlotsSection::loadFile (int slot, const juce::File& file)
{
    // Runs before every hand-over, including emptying a slot. The check allows an empty function.
    if (beforeLoad != nullptr)
        beforeLoad();
    const auto fileSlot = static_cast<FileSlot> (slot);
    // The same test as currentFile decides between the model and the impulse-response call, so a
    // slot's load goes to the same place its file is read from.
    if (holdsModel (fileSlot))
        processor.loadModelFile (fileSlot, file);
    else
        processor.loadImpulseResponse (fileSlot, file);
}

void FileSlotsSection::refresh()
{
    // The file that plays, or what to load.
    for (int slot = 0; slot < (int) slots.size(); ++slot)
    {
        const auto fileSlot = static_cast<FileSlot> (slot);
        // An empty display name makes slotButtonText fall back to the slot's placeholder text.
        const auto name = holdsModel (fileSlot) ? processor.getModelDisplayName (fileSlot)
                                                : processor.getImpulseResponseDisplayName (fileSlot);
        const auto file = currentFile (processor, slot);
        auto& button = slots[(size_t) slot].nameButton;
        button.setButtonText (slotButtonText (slot, name));
        // The tooltip shows the full path only when the display name is not empty.
        button.setTooltip (slotTooltip (slot, slotKind (slot).name, name, file.getFullPathName()));
    }
}

void FileSlotsSection::setAccent (juce::Colour accent)
{
    // The name buttons are not given the accent; only the three picture buttons of each slot are.
    for (auto& slot : slots)
        for (auto* button : { &slot.previousButton, &slot.nextButton, &slot.loadButton })
            button->setAccent (accent);
}
} // namespace vantor::ui
