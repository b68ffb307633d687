#include "ModelFile.h"
#include "WholeFile.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "nam/dsp.h"
#include "nam/json_read.h"
#include "nam/limits.h"

namespace vantor
{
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

    // A weight becomes a float as the engine converts a JSON number (nam::read_weights): to
    // double, as get<double>() does, then to float. A number with no float (beyond float's
    // range) puts the array into the document after all, so the engine's reader refuses it
    // with its own message, naming the weight.
    template <typename Value>
    bool number (double asDouble, Value value)
    {
        if (state != State::weights || ! nam::fits_float (asDouble))
            return add (value);
        count();
        (*weights)->push_back (static_cast<float> (asDouble));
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

namespace
{
//==============================================================================
// The weights of a capture, read without the JSON library's lexer: a capture's text is
// nearly all one array of numbers, and the lexer (a string per number, then strtod)
// costs most of the parsing. Only the plainest text takes this way: the root object's one
// "weights" key, spelled without escapes, whose value is an array of numbers in exactly
// the grammar the library accepts, each converted by std::from_chars to what the library
// makes of it. Anything else (and any error of the document) takes the library's way.

bool isJsonSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }

const char* skipSpace (const char* p, const char* end)
{
    while (p != end && isJsonSpace (*p))
        ++p;
    return p;
}

const char* skipDigits (const char* p, const char* end)
{
    while (p != end && isDigit (*p))
        ++p;
    return p;
}

// The end of the JSON number that starts at p, or null when none does:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
const char* numberEnd (const char* p, const char* end)
{
    if (p != end && *p == '-')
        ++p;
    if (p == end || ! isDigit (*p))
        return nullptr;
    p = *p == '0' ? p + 1 : skipDigits (p, end);
    if (p != end && *p == '.')
    {
        if (++p == end || ! isDigit (*p))
            return nullptr;
        p = skipDigits (p, end);
    }
    if (p != end && (*p == 'e' || *p == 'E'))
    {
        if (++p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || ! isDigit (*p))
            return nullptr;
        p = skipDigits (p, end);
    }
    return p;
}

// The float the engine makes of the number [first, last): the library's value (a 64-bit
// integer when the text is an integer that fits, otherwise the correctly rounded double,
// as strtod gives it) as double, then float. False for a number beyond the range of double,
// which the library's way reads, and for one beyond the range of float, which the engine's
// reader refuses with its message.
bool readWeight (const char* first, const char* last, float& weight)
{
    const auto readsWhole = [last] (std::from_chars_result read) { return read.ec == std::errc() && read.ptr == last; };
    const auto toFloat = [&weight] (double value)
    {
        if (! nam::fits_float (value))
            return false;
        weight = static_cast<float> (value);
        return true;
    };
    double value = 0.0;
    if (std::none_of (first, last, [] (char c) { return c == '.' || c == 'e' || c == 'E'; }))
    {
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
        if (*first == '-' && readsWhole (std::from_chars (first, last, signedValue)))
            return toFloat (static_cast<double> (signedValue));
        if (*first != '-' && readsWhole (std::from_chars (first, last, unsignedValue)))
            return toFloat (static_cast<double> (unsignedValue));
    }
    if (! readsWhole (std::from_chars (first, last, value)))
        return false;
    return toFloat (value);
}

struct ScannedWeights
{
    const char* open = nullptr;  // the array's '['
    const char* close = nullptr; // its ']'
    std::vector<float> weights;
};

// Finds the root object's "weights" array in the text and reads its numbers, or gives up
// (nothing) where the text is not of the plainest kind. It follows only strings and
// brackets: the library checks everything else when it parses the rest.
std::optional<ScannedWeights> scanRootWeights (const char* begin, const char* end)
{
    const char* p = skipSpace (begin, end);
    if (p == end || *p != '{')
        return std::nullopt;

    std::optional<ScannedWeights> found;
    int depth = 0;
    unsigned numbers = 0;
    while (p != end)
    {
        const char c = *p;
        if (c != '"')
        {
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            ++p;
            continue;
        }

        const char* const text = ++p;
        bool escaped = false;
        while (p != end && *p != '"')
        {
            if (*p == '\\')
            {
                escaped = true;
                if (++p == end)
                    break;
            }
            ++p;
        }
        if (p == end)
            return std::nullopt;
        const std::string_view name (text, static_cast<std::size_t> (p - text));
        ++p;
        const char* const colon = skipSpace (p, end);
        if (depth != 1 || colon == end || *colon != ':')
            continue; // not a key of the root object
        if (escaped)
            return std::nullopt; // a key spelled with escapes might read "weights"
        if (name != "weights")
            continue;
        if (found.has_value())
            return std::nullopt; // several: the document's way decides which counts

        const char* const open = skipSpace (colon + 1, end);
        if (open == end || *open != '[')
            return std::nullopt;
        found.emplace();
        found->open = open;
        found->weights.reserve (static_cast<std::size_t> (end - open) / 16);
        p = skipSpace (open + 1, end);
        if (p != end && *p == ']')
        {
            found->close = p++;
            continue;
        }
        for (;;)
        {
            const char* const last = numberEnd (p, end);
            float weight = 0.0f;
            if (last == nullptr || ! readWeight (p, last, weight))
                return std::nullopt;
            found->weights.push_back (weight);
            // Checked as often as the document's way checks.
            if (++numbers % 1024 == 0)
                nam::throw_if_cancelled();
            p = skipSpace (last, end);
            if (p != end && *p == ',')
            {
                p = skipSpace (p + 1, end);
                continue;
            }
            if (p != end && *p == ']')
            {
                found->close = p++;
                break;
            }
            return std::nullopt;
        }
    }
    return found;
}

// The text as the parser should read it once the weights are read: the same characters,
// but straight from the array's '[' to its ']'.
class TextWithoutWeights
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TextWithoutWeights() = default;
    TextWithoutWeights (const char* at, const ScannedWeights& weights) : position (at), skipFrom (weights.open + 1), skipTo (weights.close) {}

    reference operator*() const { return *position; }
    TextWithoutWeights& operator++()
    {
        if (++position == skipFrom)
            position = skipTo;
        return *this;
    }
    TextWithoutWeights operator++ (int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator== (const TextWithoutWeights& other) const { return position == other.position; }

private:
    const char* position = nullptr;
    const char* skipFrom = nullptr;
    const char* skipTo = nullptr;
};

// The plainest text's way: the weights scanned, the rest parsed by the library. Nothing
// when the text is not of that kind or the rest does not parse: the library then reads the
// whole text, and reports what is wrong where it is.
std::optional<nam::ParsedModel> parseScanningWeights (const char* begin, const char* end, int maxDepth, const char* tooDeepMessage)
{
    if (maxDepth < 2)
        return std::nullopt; // the weights themselves would be too deep
    auto scanned = scanRootWeights (begin, end);
    if (! scanned.has_value() || scanned->close == nullptr)
        return std::nullopt;

    nam::ParsedModel parsed;
    try
    {
        DocumentBuilder builder (parsed.document, maxDepth, tooDeepMessage, &parsed.weights);
        nlohmann::json::sax_parse (TextWithoutWeights (begin, *scanned), TextWithoutWeights (end, *scanned), &builder,
                                   nlohmann::json::input_format_t::json, true, false);
    }
    catch (const nam::Cancelled&)
    {
        releaseJson (parsed.document);
        throw;
    }
    catch (const std::exception&)
    {
        releaseJson (parsed.document);
        return std::nullopt;
    }
    if (! parsed.weights.has_value() || ! parsed.weights->empty())
    {
        releaseJson (parsed.document);
        return std::nullopt;
    }
    parsed.weights = std::move (scanned->weights);
    return parsed;
}
} // namespace

nam::ParsedModel parseNamJson (const juce::MemoryBlock& data, int maxDepth, const char* tooDeepMessage)
{
    const auto* begin = data.getSize() > 0 ? static_cast<const char*> (data.getData()) : "";
    const auto* end = begin + data.getSize();

    if (auto scanned = parseScanningWeights (begin, end, maxDepth, tooDeepMessage))
        return std::move (*scanned);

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
    switch (vantor::readWholeFile (file, nam::limits::kMaxModelFileBytes, data))
    {
        case vantor::WholeFileRead::ok:
            return data;
        case vantor::WholeFileRead::unreadable:
            throw std::runtime_error ("Unable to read the model file.");
        case vantor::WholeFileRead::pathTooLong:
        case vantor::WholeFileRead::notAFile:
        case vantor::WholeFileRead::empty:
        case vantor::WholeFileRead::tooLarge:
            break;
    }
    throw std::runtime_error ("File is missing, empty or exceeds the 32 MB limit.");
}
