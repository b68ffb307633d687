#include "content/SlotFolder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

namespace vantor::ui
{
namespace
{
constexpr std::array<SlotKind, 4> slotKinds { {
    { "amp model", "*.nam;*.vtr", "nam;vtr" },
    { "pedal model", "*.nam", "nam" },
    { "IR A (left in Split)", "*.wav;*.aif;*.aiff;*.flac", "wav;aif;aiff;flac" },
    { "IR B (right in Split)", "*.wav;*.aif;*.aiff;*.flac", "wav;aif;aiff;flac" },
} };
} // namespace

const SlotKind& slotKind (int slot)
{
    jassert (slot >= 0 && slot < (int) slotKinds.size());
    return slotKinds[(size_t) juce::jlimit (0, (int) slotKinds.size() - 1, slot)];
}

juce::Array<juce::File> listSlotFolder (int slot, const juce::File& folder)
{
    const auto& kind = slotKind (slot);
    juce::Array<juce::File> files;

    // The extension is checked here rather than by JUCE's wildcards, which follow the platform's
    // file-name rule: on Linux "*.wav;*.flac" would miss "Cab.WAV". std::filesystem rather than
    // juce::RangedDirectoryIterator, which asks the system for every file's size, times and
    // access rights: here only the names that match are looked at further.
    const std::filesystem::path path (std::u8string (reinterpret_cast<const char8_t*> (folder.getFullPathName().toRawUTF8())));
    std::error_code error;
    for (std::filesystem::directory_iterator it (path, error), end; ! error && it != end; it.increment (error))
    {
        const juce::File file (juce::String::fromUTF8 (reinterpret_cast<const char*> (it->path().u8string().c_str())));
        // is_regular_file follows a symbolic link; a broken one, a folder or a device is left out.
        std::error_code typeError;
        if (file.hasFileExtension (kind.extensions) && it->is_regular_file (typeError))
            files.add (file);
    }

    sortNaturally (files);
    return files;
}

juce::Array<juce::File> listSiblingFiles (int slot, const juce::File& current)
{
    if (! current.existsAsFile())
        return {};
    return listSlotFolder (slot, current.getParentDirectory());
}

void sortNaturally (juce::Array<juce::File>& files)
{
    struct Entry
    {
        juce::String name;
        juce::File file;
    };
    std::vector<Entry> entries;
    entries.reserve ((size_t) files.size());
    for (const auto& file : files)
        entries.push_back ({ file.getFileName(), file });

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) {
        if (const auto natural = a.name.compareNatural (b.name, false); natural != 0)
            return natural < 0;
        return a.name.compare (b.name) < 0;
    });

    files.clearQuick();
    for (auto& entry : entries)
        files.add (std::move (entry.file));
}

FileMenu buildFileMenu (int slot, const juce::File& current)
{
    const juce::String name (slotKind (slot).name);
    FileMenu result;
    result.menu.addItem (loadItemId, "Load " + name + "...", true);
    result.menu.addItem (clearItemId, "Clear " + name, current.getFullPathName().isNotEmpty());

    result.listed = listSiblingFiles (slot, current);
    if (! result.listed.isEmpty())
    {
        result.menu.addSeparator();
        for (int i = 0; i < result.listed.size(); ++i)
        {
            const auto& file = result.listed.getReference (i);
            result.menu.addItem (firstFileItemId + i, file.getFileNameWithoutExtension(), true, file == current);
        }
    }
    return result;
}

int stepIndex (int position, int count, int direction) noexcept
{
    jassert (count > 0 && position >= -1 && position < count);
    // The sum is never negative but for one file not listed stepping back (-1), and -1 % 1 is 0:
    // the truncating remainder is then always the index wanted.
    return (position + count + direction) % count;
}

juce::File stepTarget (const juce::Array<juce::File>& listed, const juce::File& current, int direction)
{
    if (listed.isEmpty())
        return {};
    return listed[stepIndex (listed.indexOf (current), listed.size(), direction)];
}
} // namespace vantor::ui
