#include "ModelFile.h"
#include "WholeFile.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "nam/dsp.h"
#include "nam/json_read.h"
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

namespace
{
// Builds the document as the library's own parser does, and checks as it goes the nesting
// depth and, every kEventsBetweenChecks values and keys, the loader's cancellation flag.
// The depth counts the arrays and objects around a value or key, as the library's parser
// callback does.
//
// Given a place for weights, it also reads the root object's "weights" apart while it is an
// array of numbers: each number becomes a float there instead of a JSON value in the
// document. An array that turns out to hold anything else goes into the document after all
// (the floats read so far as numbers, which is all reading it can then tell: its first
// non-number), so the document reports it when the weights are read, as it always did.
class DocumentBuilder
{
public:
    using json = nlohmann::json;

    DocumentBuilder (json& rootIn, int maxDepthIn, const char* tooDeepMessageIn,
                     std::optional<std::vector<float>>* weightsIn = nullptr, std::size_t textBytesIn = 0)
        : root (rootIn), maxDepth (maxDepthIn), tooDeepMessage (tooDeepMessageIn), weights (weightsIn),
          textBytes (textBytesIn)
    {
    }

    bool null() { return add (nullptr); }
    bool boolean (bool value) { return add (value); }
    bool number_integer (json::number_integer_t value) { return number (static_cast<double> (value), value); }
    bool number_unsigned (json::number_unsigned_t value) { return number (static_cast<double> (value), value); }
    bool number_float (json::number_float_t value, const json::string_t&) { return number (value, value); }
    bool string (json::string_t& value) { return add (std::move (value)); }
    bool binary (json::binary_t& value) { return add (std::move (value)); }

    bool start_object (std::size_t) { return open (json::value_t::object); }
    bool start_array (std::size_t) { return open (json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key (json::string_t& name)
    {
        count();
        // One level down, a key is one of the root object's.
        if (weights != nullptr && stack.size() == 1 && name == "weights")
        {
            state = State::weightsKey; // held back until its value shows what it is
            return true;
        }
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

    enum class State
    {
        document,   // building the document
        weightsKey, // the root's "weights" key read, not yet in the document
        weights     // inside the root's "weights" array, every element a number so far
    };

    void count()
    {
        // Inside the weights array that array is open too, though not on the stack.
        const auto depth = stack.size() + (state == State::weights ? 1u : 0u);
        if (static_cast<int> (depth) > maxDepth)
            throw std::runtime_error (tooDeepMessage);
        if (++events % kEventsBetweenChecks == 0)
            nam::throw_if_cancelled();
    }

    template <typename Value>
    json* place (Value&& value)
    {
        count();
        leaveWeights();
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

    // A weight becomes a float as the engine converts a JSON number (nam::read_weights):
    // to double, as get<double>() does, then nam::to_float.
    template <typename Value>
    bool number (double asDouble, Value value)
    {
        if (state != State::weights)
            return add (value);
        count();
        (*weights)->push_back (nam::to_float (asDouble));
        return true;
    }

    bool open (json::value_t type)
    {
        if (state == State::weightsKey && type == json::value_t::array)
        {
            count();
            // Of several "weights" keys the last one counts, as in a document.
            stack.back()->erase ("weights");
            weights->emplace();
            (*weights)->reserve (textBytes / 16); // a number, a comma and some space each
            state = State::weights;
            return true;
        }
        stack.push_back (place (type));
        return true;
    }

    bool close()
    {
        if (state == State::weights)
            state = State::document; // the end of the weights array
        else
            stack.pop_back();
        return true;
    }

    // Before a value that is not a weight: a held-back "weights" key goes into the document,
    // and so does a weights array read so far.
    void leaveWeights()
    {
        if (state == State::document)
            return;
        std::vector<float> read;
        if (state == State::weights)
            read = std::move (**weights);
        weights->reset(); // this "weights" replaces any read before
        slot = &stack.back()->get_ref<json::object_t&>()["weights"];
        if (state == State::weights)
        {
            *slot = json (json::value_t::array);
            auto& array = slot->get_ref<json::array_t&>();
            array.reserve (read.size() + 1);
            for (const float weight : read)
                array.emplace_back (static_cast<double> (weight));
            stack.push_back (slot);
        }
        state = State::document;
    }

    json& root;
    const int maxDepth;
    const char* const tooDeepMessage;
    std::optional<std::vector<float>>* const weights; // null: no weights read apart
    const std::size_t textBytes;
    std::vector<json*> stack; // the open arrays and objects, outermost first
    json* slot = nullptr;     // the member the last key named
    unsigned events = 0;
    State state = State::document;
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

nam::ParsedModel parseNamJson (const juce::MemoryBlock& data, int maxDepth, const char* tooDeepMessage)
{
    const auto* begin = data.getSize() > 0 ? static_cast<const char*> (data.getData()) : "";
    const auto* end = begin + data.getSize();

    nam::ParsedModel parsed;
    try
    {
        DocumentBuilder builder (parsed.document, maxDepth, tooDeepMessage, &parsed.weights, data.getSize());
        nlohmann::json::sax_parse (begin, end, &builder, nlohmann::json::input_format_t::json, true, false);
    }
    catch (...)
    {
        releaseJson (parsed.document);
        throw;
    }
    return parsed;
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
