/*
 * Collects up to five capture files, one per gain slot, and turns them into a VTR bundle without
 * blocking the message thread. A slot is filled from an open dialog (`choose` → `captureChosen`)
 * or a drop (`filesDropped`). Either route goes through `validateFiles`, which starts a task that
 * checks the files. CONVERT goes through `chooseDestination` and `destinationChosen`, which start
 * the write task. `timerCallback` collects the finished task's `Result` and updates `slots`,
 * `savedFile` or `status`. The shared state is `busy`, `chooser`, `job`, `status`, `savedFile` and
 * `slots`, and every change to it is followed by `refreshControls`.
 */
#include "panels/VtrCreatorPanel.h"

#include "FileDialogs.h"
#include "look/Colours.h"
#include "look/VantorLookAndFeel.h"

#include "VantorAudioProcessor.h"
#include "VtrBundle.h"
#include "VtrCapture.h"

#include <chrono>
#include <exception>

namespace vantor::ui
{
namespace
{
// Slot 0 holds the lowest gain and slot 4 the highest; `destinationChosen` passes the filled slots
// to the writer in this order.
constexpr std::array<const char*, VtrCreatorPanel::numSlots> slotLabels { "Lowest gain", "Low gain", "Mid gain", "High gain",
                                                                           "Highest gain" };
constexpr std::array<const char*, VtrCreatorPanel::numSlots> slotHeadings { "LOWEST GAIN", "LOW GAIN", "MID GAIN", "HIGH GAIN",
                                                                             "HIGHEST GAIN" };

// Slot columns: 172 wide, 180 apart, the first at x 24.
constexpr int firstColumnX = 24;
constexpr int columnPitch = 180;

// Built through `CharPointer_UTF8` so JUCE reads the escaped bytes as UTF-8 rather than one
// character per byte.
const juce::String checkingText { juce::CharPointer_UTF8 ("Checking captures\xe2\x80\xa6") };
const juce::String creatingText { juce::CharPointer_UTF8 ("Creating VTR amp\xe2\x80\xa6") };

const juce::String helpText { "Convert up to 5 NAM files into a \"Parametric Like\" VTR file for full sweepable gain.\n"
                              "Use at least 2 files, ordered from lowest to highest gain." };

// Exception texts are read as UTF-8, so they reach the status line as the thrower wrote them.
juce::String userText (const std::exception& e)
{
    return juce::String::fromUTF8 (e.what());
}

// JUCE names the documents folder whether or not it exists (a fresh home may have none), and a
// save dialog opened in a missing folder writes nowhere.
juce::File saveFolder()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The amp's name, trimmed and made a legal file name, with ".vtr". Leading dots would hide the
// file; a name of nothing but dots, blanks or characters a file name cannot hold leaves nothing
// to suggest (and ".vtr" alone would be hidden too).
juce::String suggestedFileName (const juce::String& ampName)
{
    // For example, "  ..My Amp " is trimmed to "..My Amp", the loop strips the dots and gives "My
    // Amp.vtr". A name of only dots, such as "...", ends empty and gives "Untitled.vtr".
    auto name = juce::File::createLegalFileName (ampName.trim()).trim();
    while (name.startsWithChar ('.'))
        name = name.substring (1).trimStart();
    return (name.isEmpty() ? juce::String ("Untitled") : name) + ".vtr";
}
} // namespace

VtrCreatorPanel::VtrCreatorPanel (VantorLookAndFeel& lookAndFeelToUse, VantorAudioProcessor& processorToUse)
    : loadCapture ([] (const juce::File& file) { return loadCaptureForVtr (file); }),
      writeBundle ([] (const juce::File& destination, const juce::String& name, const std::vector<juce::File>& captures) {
          writeVtrFile (destination, name, captures);
      }),
      lookAndFeel (lookAndFeelToUse),
      processor (processorToUse)
{
    setName ("VTR CREATOR");
    setSize (940, 420);

    closeButton.setBounds (834, 18, 82, 28);
    // Closing only hides the panel. A running task goes on, and the timer still applies its result
    // while the panel is hidden.
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    nameField.setBounds (24, 88, 892, 32);
    nameField.setFont (lookAndFeel.getBodyFont (15.0f));
    nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff121411));
    nameField.setColour (juce::TextEditor::textColourId, textColour);
    nameField.setColour (juce::TextEditor::outlineColourId, mutedTextColour.withAlpha (0.5f));
    nameField.setInputRestrictions (80);
    nameField.setText ("My Amplifier", juce::dontSendNotification);
    nameField.applyFontToAllText (lookAndFeel.getBodyFont (15.0f));
    // Any edit clears `savedFile`, which disables LOAD INTO until the next save.
    nameField.onTextChange = [this] {
        savedFile = juce::File();
        refreshControls();
    };
    addAndMakeVisible (nameField);

    for (int i = 0; i < numSlots; ++i)
    {
        const juce::String label (slotLabels[(size_t) i]);

        auto& load = loadButtons[(size_t) i];
        load.setButtonText ("LOAD NAM");
        // The button starts 9 px into its 172 px column and is 154 px wide, so it is centred: 24 +
        // 9 = 33 for slot 0.
        load.setBounds (33 + columnPitch * i, 174, 154, 36);
        load.setName ("Load " + label + " NAM");
        load.setTooltip ("Choose a NAM file for " + label + ".");
        load.onClick = [this, i] { choose (i); };
        addAndMakeVisible (load);

        auto& clear = clearButtons[(size_t) i];
        clear.setButtonText ("CLEAR");
        // This 60 px button starts 56 px into the column (24 + 56 = 80), which leaves 56 px on
        // each side.
        clear.setBounds (80 + columnPitch * i, 252, 60, 22);
        // Emptying a slot also drops the saved file and the status, so the help text comes back.
        clear.onClick = [this, i] {
            slots[(size_t) i] = juce::File();
            savedFile = juce::File();
            status.clear();
            refreshControls();
        };
        addAndMakeVisible (clear);
    }

    convertButton.setBounds (250, 324, 220, 36);
    convertButton.setColour (juce::TextButton::buttonColourId, lookAndFeel.getAccent().darker (0.2f));
    convertButton.onClick = [this] { chooseDestination(); };
    addAndMakeVisible (convertButton);

    loadIntoButton.setBounds (486, 324, 204, 36);
    loadIntoButton.onClick = [this] {
        // The file is checked again because it may have been moved or deleted since it was saved.
        if (! savedFile.existsAsFile())
            return;
        processor.loadModelFile (FileSlot::amplifier, savedFile);
        setVisible (false);
    };
    addAndMakeVisible (loadIntoButton);

    refreshControls();
    startTimerHz (15); // runs for the panel's whole life, shown or hidden
}

VtrCreatorPanel::~VtrCreatorPanel()
{
    // The timer is stopped first so no callback reads `job` while it is being waited on. `chooser`
    // is released next, and the dialog's callback finds its SafePointer null.
    stopTimer();
    chooser.reset();
    // No cancellation: a running write finishes (and lands its file) before the panel goes.
    if (job.valid())
        job.wait();
}

void VtrCreatorPanel::updateAccent()
{
    convertButton.setColour (juce::TextButton::buttonColourId, lookAndFeel.getAccent().darker (0.2f));
    repaint();
}

void VtrCreatorPanel::refreshControls()
{
    int filled = 0;
    // Counts the filled slots while it sets each slot's buttons. A CLEAR button is visible only
    // for a filled slot.
    for (size_t i = 0; i < slots.size(); ++i)
    {
        const bool set = slots[i] != juce::File();
        filled += set ? 1 : 0;
        loadButtons[i].setEnabled (! busy);
        clearButtons[i].setVisible (set);
        clearButtons[i].setEnabled (! busy);
    }

    // CONVERT needs at least two filled slots and a name that is not blank after trimming. For
    // example, three slots with the name "  " leave it disabled.
    convertButton.setEnabled (! busy && filled >= 2 && nameField.getText().trim().isNotEmpty());
    nameField.setEnabled (! busy);
    loadIntoButton.setEnabled (! busy && savedFile.existsAsFile());
    repaint();
}

void VtrCreatorPanel::choose (int slot)
{
    jassert (slot >= 0 && slot < numSlots);
    // A non-null `chooser` means a dialog is open. The range is tested again because `jassert`
    // does nothing in release builds.
    if (chooser != nullptr || busy || slot < 0 || slot >= numSlots)
        return;

    // The dialog opens at the slot's current file when it has one.
    chooser = makeFileChooser ("Load capture", slots[(size_t) slot], "*.nam");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<VtrCreatorPanel> (this), slot] (const juce::FileChooser& dialog) {
                              auto* self = safe.getComponent();
                              if (self == nullptr)
                                  return;
                              // Copied before the chooser is released, because `dialog` is
                              // destroyed with it.
                              const auto result = dialog.getResult();
                              self->chooser.reset(); // destroys `dialog`
                              self->captureChosen (slot, result);
                          });
}

void VtrCreatorPanel::captureChosen (int slot, const juce::File& result)
{
    // A cancelled dialog gives an empty file, which fails `existsAsFile`, so the slot keeps its
    // previous file.
    if (result.existsAsFile())
        validateFiles ({ { slot, result } });
}

bool VtrCreatorPanel::acceptsDrop (const juce::StringArray& files) const
{
    // A drop while a dialog is open would make the panel busy and so silently discard the
    // dialog's choice: refuse it instead.
    if (busy || chooser != nullptr || files.size() < 1 || files.size() > numSlots)
        return false;

    for (const auto& path : files)
        if (! path.endsWithIgnoreCase (".nam"))
            return false;
    return true;
}

bool VtrCreatorPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Uses the same test as the drop, so a file the panel shows interest in is not then refused on
    // drop.
    return acceptsDrop (files);
}

void VtrCreatorPanel::filesDropped (const juce::StringArray& files, int x, int)
{
    if (! acceptsDrop (files))
        return;

    std::vector<std::pair<int, juce::File>> pairs;
    if (files.size() == 1)
    {
        // Integer division truncates towards zero, so the margin left of the first column
        // belongs to slot 0 as well; a column's gap to its right belongs to that column.
        pairs.emplace_back (juce::jlimit (0, numSlots - 1, (x - firstColumnX) / columnPitch), juce::File (files[0]));
    }
    else
    {
        // Several files fill slots 0, 1, 2 and on in drop order, wherever they land; the remaining
        // slots keep their files.
        for (int k = 0; k < files.size(); ++k)
            pairs.emplace_back (k, juce::File (files[k]));
    }
    validateFiles (std::move (pairs));
}

void VtrCreatorPanel::validateFiles (std::vector<std::pair<int, juce::File>> pairs)
{
    // `validateFiles` is public, so it refuses a second task itself rather than relying on its
    // callers.
    if (busy)
        return;

    busy = true;
    savedFile = juce::File();
    status = checkingText;
    refreshControls();

    // The task owns its pairs and its copy of the check; it touches no member of the panel.
    job = std::async (std::launch::async, [check = loadCapture, pairs = std::move (pairs)]() mutable {
        Result result;
        try
        {
            // The first capture that throws rejects the whole batch, so a failed drop changes no
            // slot.
            for (const auto& pair : pairs)
                check (pair.second);
            result.accepted = std::move (pairs);
        }
        catch (const std::exception& e)
        {
            result.error = userText (e);
        }
        catch (...)
        {
            // Anything else would leave through the future on the message thread.
            result.error = "The NAM file could not be checked.";
        }
        return result;
    });
}

void VtrCreatorPanel::chooseDestination()
{
    if (chooser != nullptr || busy)
        return;

    // The file name suggested in the save dialog comes from the amp name typed in the field.
    const auto suggested = saveFolder().getChildFile (suggestedFileName (nameField.getText()));

    chooser = makeFileChooser ("Save VTR amp", suggested, "*.vtr");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe = juce::Component::SafePointer<VtrCreatorPanel> (this)] (const juce::FileChooser& dialog) {
                              auto* self = safe.getComponent();
                              if (self == nullptr)
                                  return;
                              const auto result = dialog.getResult();
                              self->chooser.reset(); // destroys `dialog`
                              self->destinationChosen (result);
                          });
}

void VtrCreatorPanel::destinationChosen (const juce::File& destination)
{
    if (destination == juce::File())
        return; // cancelled

    // The comparison ignores case, so ".VTR" is accepted; any other extension only sets a status
    // text.
    if (! destination.getFileExtension().equalsIgnoreCase (".vtr"))
    {
        status = "Use a filename ending in .vtr.";
        refreshControls();
        return;
    }

    if (busy)
        return; // one task at a time

    std::vector<juce::File> captures;
    // Empty slots are skipped and the order is kept. For example, slots 0, 2 and 4 give three
    // captures, lowest gain first.
    for (const auto& slot : slots)
        if (slot != juce::File())
            captures.push_back (slot);

    // The writer trims the name; it is handed over as typed.
    const auto name = nameField.getText();

    busy = true;
    status = creatingText;
    refreshControls();

    // Everything the task needs is captured by value, so it never reads the name field or the
    // slots while it runs.
    job = std::async (std::launch::async, [write = writeBundle, captures, destination, name] {
        Result result;
        try
        {
            write (destination, name, captures);
            result.saved = destination;
        }
        catch (const std::exception& e)
        {
            result.error = userText (e);
        }
        catch (...)
        {
            result.error = "The VTR amp could not be written.";
        }
        return result;
    });
}

void VtrCreatorPanel::timerCallback()
{
    if (! busy || ! job.valid())
        return;
    // A zero wait only asks whether the task is ready; the message thread never blocks here.
    if (job.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
        return;

    // After `get` the future is no longer valid, so later ticks return at the check above until a
    // new task starts.
    auto result = job.get();
    busy = false;

    // The branches test `error` first, then `saved`. A check task sets neither on success, so it
    // reaches the last branch.
    if (result.error.isNotEmpty())
    {
        status = result.error;
    }
    else if (result.saved != juce::File())
    {
        savedFile = result.saved;
        status = "Saved " + savedFile.getFileName();
    }
    else
    {
        for (const auto& [slot, file] : result.accepted)
            if (slot >= 0 && slot < numSlots)
                slots[(size_t) slot] = file;
        status.clear();
    }

    refreshControls();
}

void VtrCreatorPanel::paint (juce::Graphics& g)
{
    // Inset by 1 px on each side so the 1 px accent outline is not clipped at the edges.
    const auto frame = juce::Rectangle<float> (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f);
    g.setColour (panelColour);
    g.fillRoundedRectangle (frame, 6.0f);
    g.setColour (lookAndFeel.getAccent());
    g.drawRoundedRectangle (frame, 6.0f, 1.0f);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getDisplayFont (26.0f));
    g.drawText ("VTR CREATOR", juce::Rectangle<int> (24, 16, 330, 34), juce::Justification::centredLeft, true);
    g.setFont (lookAndFeel.getDisplayFont (18.0f));
    g.drawText ("AMP NAME", juce::Rectangle<int> (24, 58, 300, 26), juce::Justification::centredLeft, true);

    for (int i = 0; i < numSlots; ++i)
    {
        // The column is 172 px wide, so an 8 px gap is left before the next column, 180 px on.
        const int x = firstColumnX + columnPitch * i;
        g.setColour (mutedTextColour.withAlpha (0.3f));
        g.drawRoundedRectangle (juce::Rectangle<float> ((float) x, 139.0f, 172.0f, 148.0f), 3.0f, 1.0f);

        g.setColour (mutedTextColour);
        g.setFont (lookAndFeel.getDisplayFont (16.0f));
        g.drawText (slotHeadings[(size_t) i], juce::Rectangle<int> (x, 143, 172, 26), juce::Justification::centred, true);

        const auto& file = slots[(size_t) i];
        g.setColour (textColour);
        g.setFont (lookAndFeel.getBodyFont (14.0f));
        // A long file name may wrap onto two lines inside a 156 px box inset 8 px from the column
        // edges.
        g.drawFittedText (file != juce::File() ? file.getFileName() : juce::String ("Drop a NAM here"),
                          juce::Rectangle<int> (x + 8, 216, 156, 30), juce::Justification::centred, 2);
    }

    g.setColour (mutedTextColour.withAlpha (0.3f));
    g.drawLine (24.0f, 307.0f, 916.0f, 307.0f);

    g.setColour (textColour);
    g.setFont (lookAndFeel.getBodyFont (14.0f));
    // A status text takes the place of the help text until it is cleared; up to three lines fit.
    g.drawFittedText (status.isNotEmpty() ? status : helpText, juce::Rectangle<int> (24, 368, 892, 42),
                      juce::Justification::centred, 3);
}
} // namespace vantor::ui
