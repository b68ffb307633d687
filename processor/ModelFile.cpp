#include "ModelFile.h"
#include "WholeFile.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "nam/dsp.h"
#include "nam/limits.h"

namespace vantor
{
ModelFileStatus tryReadModelFile (const juce::File& file, juce::MemoryBlock& out)
{
    out.reset();
    constexpr auto cap = nam::limits::kMaxModelFileBytes;

    // Asked before opening: opening a FIFO blocks until a writer appears, and a device
    // such as /dev/zero never ends. Both are non-regular and refused here.
    std::error_code ec;
    const auto path = toFilesystemPath (file);
    const auto status = std::filesystem::status (path, ec);
    if (ec || ! std::filesystem::exists (status) || std::filesystem::is_directory (status))
        return ModelFileStatus::missing;
    if (! std::filesystem::is_regular_file (status))
        return ModelFileStatus::notRegular;

    const auto size = std::filesystem::file_size (path, ec);
    if (ec)
        return ModelFileStatus::unreadable;
    if (size == 0)
        return ModelFileStatus::empty;
    if (size > static_cast<std::uintmax_t> (cap))
        return ModelFileStatus::tooLarge;

    juce::FileInputStream stream (file);
    if (stream.failedToOpen())
        return ModelFileStatus::unreadable;

    // One byte more than the cap: a file that grew after the size check is caught here
    // instead of being read without bound.
    const auto read = stream.readIntoMemoryBlock (out, static_cast<juce::int64> (cap) + 1);
    if (read == 0 || out.getSize() > static_cast<size_t> (cap))
    {
        out.reset();
        return ModelFileStatus::unreadable;
    }
    return ModelFileStatus::ok;
}

nlohmann::json parseJson (const juce::MemoryBlock& data, int maxDepth, const char* tooDeepMessage)
{
    const auto* begin = data.getSize() > 0 ? static_cast<const char*> (data.getData()) : "";
    const auto* end = begin + data.getSize();

    // The callback sees every parse event with the number of arrays and objects around
    // it. Throwing stops the parser at the first level too many, so a document of a
    // million brackets costs no more than one of maxDepth.
    const nlohmann::json::parser_callback_t limitDepth =
        [maxDepth, tooDeepMessage, events = 0u] (int depth, nlohmann::json::parse_event_t, nlohmann::json&) mutable
    {
        if (depth > maxDepth)
            throw std::runtime_error (tooDeepMessage);
        // A 32 MiB document takes seconds to parse; a loader asked to stop gives up here too.
        if ((++events & 0xffffu) == 0)
            nam::throw_if_cancelled();
        return true;
    };

    return nlohmann::json::parse (begin, end, limitDepth, true, false);
}
} // namespace vantor

juce::MemoryBlock readModelFile (const juce::File& file)
{
    juce::MemoryBlock data;
    switch (vantor::tryReadModelFile (file, data))
    {
        case vantor::ModelFileStatus::ok:
            return data;
        case vantor::ModelFileStatus::unreadable:
            throw std::runtime_error ("Unable to read the model file.");
        case vantor::ModelFileStatus::missing:
        case vantor::ModelFileStatus::notRegular:
        case vantor::ModelFileStatus::empty:
        case vantor::ModelFileStatus::tooLarge:
            break;
    }
    throw std::runtime_error ("File is missing, empty or exceeds the 32 MB limit.");
}
