#include "ModelFile.h"
#include "WholeFile.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

    // A megabyte at a time: mapping the pages of a new 32 MiB block took a quarter of a
    // second here on a busy machine, and a loader asked to stop gives up between two reads.
    // One byte more than the cap at most: a file that grew after the size check is caught
    // here instead of being read without bound.
    constexpr size_t chunk = size_t { 1 } << 20;
    const auto limit = static_cast<size_t> (cap) + 1;
    // Room for one byte more than the size seen, so that the end of a file that did not
    // grow is found without growing the block (a copy of it all).
    out.setSize (std::min (limit, static_cast<size_t> (size) + 1), false);
    size_t total = 0;
    for (;;)
    {
        nam::throw_if_cancelled();
        if (total == out.getSize())
        {
            if (total >= limit)
                break;
            out.setSize (std::min (limit, total + chunk), false);
        }
        const auto n = stream.read (static_cast<char*> (out.getData()) + total, static_cast<int> (std::min (chunk, out.getSize() - total)));
        if (n <= 0)
            break;
        total += static_cast<size_t> (n);
    }
    if (total == 0 || total > static_cast<size_t> (cap))
    {
        out.reset();
        return ModelFileStatus::unreadable;
    }
    out.setSize (total);
    return ModelFileStatus::ok;
}

namespace
{
// Builds the document as the library's own parser does, and checks as it goes the nesting
// depth and, every kEventsBetweenChecks values and keys, the loader's cancellation flag.
// The depth counts the arrays and objects around a value or key, as the library's parser
// callback does.
class DocumentBuilder
{
public:
    using json = nlohmann::json;

    DocumentBuilder (json& rootIn, int maxDepthIn, const char* tooDeepMessageIn)
        : root (rootIn), maxDepth (maxDepthIn), tooDeepMessage (tooDeepMessageIn)
    {
    }

    bool null() { return add (nullptr); }
    bool boolean (bool value) { return add (value); }
    bool number_integer (json::number_integer_t value) { return add (value); }
    bool number_unsigned (json::number_unsigned_t value) { return add (value); }
    bool number_float (json::number_float_t value, const json::string_t&) { return add (value); }
    bool string (json::string_t& value) { return add (std::move (value)); }
    bool binary (json::binary_t& value) { return add (std::move (value)); }

    bool start_object (std::size_t) { return open (json::value_t::object); }
    bool start_array (std::size_t) { return open (json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key (json::string_t& name)
    {
        count();
        slot = &stack.back()->get_ref<json::object_t&>()[name];
        return true;
    }

    template <typename Exception>
    bool parse_error (std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    // A check costs one relaxed load; a thousand values take some tens of microseconds.
    static constexpr unsigned kEventsBetweenChecks = 1024;

    void count()
    {
        if (static_cast<int> (stack.size()) > maxDepth)
            throw std::runtime_error (tooDeepMessage);
        if (++events % kEventsBetweenChecks == 0)
            nam::throw_if_cancelled();
    }

    template <typename Value>
    json* place (Value&& value)
    {
        count();
        if (stack.empty())
        {
            root = json (std::forward<Value> (value));
            return &root;
        }
        if (auto* array = stack.back()->get_ptr<json::array_t*>())
            return &array->emplace_back (std::forward<Value> (value));
        *slot = json (std::forward<Value> (value));
        return slot;
    }

    template <typename Value>
    bool add (Value&& value)
    {
        place (std::forward<Value> (value));
        return true;
    }

    bool open (json::value_t type)
    {
        stack.push_back (place (type));
        return true;
    }

    bool close()
    {
        stack.pop_back();
        return true;
    }

    json& root;
    const int maxDepth;
    const char* const tooDeepMessage;
    std::vector<json*> stack; // the open arrays and objects, outermost first
    json* slot = nullptr;     // the member the last key named
    unsigned events = 0;
};
} // namespace

nlohmann::json parseJson (const juce::MemoryBlock& data, int maxDepth, const char* tooDeepMessage)
{
    const auto* begin = data.getSize() > 0 ? static_cast<const char*> (data.getData()) : "";
    const auto* end = begin + data.getSize();

    // Stopping at the first level too many means a document of a million brackets costs no
    // more than one of maxDepth. A loader asked to stop gives up within about a thousand
    // values, and frees what it has read the quick way.
    nlohmann::json document;
    try
    {
        DocumentBuilder builder (document, maxDepth, tooDeepMessage);
        nlohmann::json::sax_parse (begin, end, &builder, nlohmann::json::input_format_t::json, true, false);
    }
    catch (...)
    {
        releaseJson (document);
        throw;
    }
    return document;
}

void releaseJson (nlohmann::json& value) noexcept
{
    try
    {
        // Every array and object, each before those inside it; emptied from the back, each
        // then holds only scalars and emptied containers, which its own storage frees in place.
        std::vector<nlohmann::json*> containers;
        if (value.is_structured())
            containers.push_back (&value);
        for (std::size_t i = 0; i < containers.size(); ++i)
            for (auto& child : *containers[i])
                if (child.is_structured() && ! child.empty())
                    containers.push_back (&child);

        for (auto it = containers.rbegin(); it != containers.rend(); ++it)
        {
            if (auto* array = (*it)->get_ptr<nlohmann::json::array_t*>())
                nlohmann::json::array_t().swap (*array);
            else if (auto* object = (*it)->get_ptr<nlohmann::json::object_t*>())
                nlohmann::json::object_t().swap (*object);
        }
    }
    catch (...)
    {
        // No memory for the list: the library frees the rest its own way.
    }
    value = nullptr;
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
