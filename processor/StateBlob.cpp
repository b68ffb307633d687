#include "StateBlob.h"

#include "FileLimits.h"
#include "ParameterTable.h"
#include "WholeFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

namespace
{
constexpr int currentSchema = 4;
const juce::Identifier paramType ("PARAM");
const juce::Identifier idKey ("id");
const juce::Identifier valueKey ("value");
const juce::Identifier schemaKey ("schema");
const juce::Identifier namAmpKey ("namAmp");
const juce::Identifier vtrAmpKey ("vtrAmp");

/** How deeply the elements of an XML text nest, or more: quoted attribute values are skipped,
    and processing instructions, comments and closing tags never count as a level. */
int xmlNestingDepth (const char* text, int length)
{
    int depth = 0, deepest = 0;
    for (int i = 0; i < length && text[i] != 0; ++i)
    {
        if (text[i] != '<' || i + 1 >= length)
            continue;

        const char kind = text[++i];
        if (kind == '/')
            depth = std::max (0, depth - 1);
        else if (kind != '?' && kind != '!')
            deepest = std::max (deepest, ++depth);

        // The rest of the tag, up to its '>'; a self-closing element ends where it began.
        for (char quote = 0; i < length && text[i] != 0; ++i)
        {
            const char c = text[i];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                if (text[i - 1] == '/' && kind != '/' && kind != '?' && kind != '!')
                    depth = std::max (0, depth - 1);
                break;
            }
        }
    }
    return deepest;
}

/** A processing instruction ("<?...?>") after the start of the first element. JUCE's reader
    skips one as white space before text and then rolls back to read the text from before it,
    so "<?a?>b" inside an element makes it loop for ever. Saved state never holds one. */
bool hasProcessingInstructionInside (const char* text, int length)
{
    bool insideElement = false;
    for (int i = 0; i + 1 < length && text[i + 1] != 0; ++i)
    {
        if (text[i] != '<')
            continue;
        if (text[i + 1] == '?')
        {
            if (insideElement)
                return true;
        }
        else if (text[i + 1] != '!')
            insideElement = true;
    }
    return false;
}

/** A document type declaration. JUCE's reader expands the entities one declares, and an
    entity whose text names itself ("<!ENTITY x \"&ax;\">") recurses until the stack runs out.
    Saved state never holds one. */
bool hasDocumentTypeDeclaration (const char* text, int length)
{
    const std::string_view declaration ("<!DOCTYPE");
    const std::string_view whole (text, (size_t) length);
    return whole.substr (0, whole.find ('\0')).find (declaration) != std::string_view::npos;
}

/** A character reference ("&#x" and at most eight hex digits) that the end of the text or a
    zero byte cuts short. JUCE's reader steps over whatever follows the digits, so it walks past
    the terminator: out of its buffer at the end of the text, or past a zero byte into bytes none
    of these checks has seen (the text it parses holds everything up to the declared length).
    Saved state closes every reference with a semicolon. */
bool hasCharacterReferenceCutShort (const char* text, int length)
{
    constexpr int mostHexDigits = 8;
    for (int i = 0; i + 2 < length && text[i] != 0; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#' || (text[i + 2] != 'x' && text[i + 2] != 'X'))
            continue;
        int end = i + 3;
        while (end < length && end - (i + 3) < mostHexDigits
               && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (std::uint8_t) text[end]) >= 0)
            ++end;
        if (end == length || text[end] == 0)
            return true;
    }
    return false;
}

/** Every multi-byte sequence up to the first zero byte is a lead byte followed by exactly
    the continuation bytes it announces. JUCE's own check looks only at the decoded value,
    so it passes four bytes of 0xf1 that its reader then skips as one character. */
bool isWellFormedUtf8 (const char* text, int length)
{
    for (int i = 0; i < length && text[i] != 0;)
    {
        const auto lead = (std::uint8_t) text[i++];
        const int extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;
        if (extra < 0)
            return false;
        for (int k = 0; k < extra; ++k, ++i)
            if (i >= length || ((std::uint8_t) text[i] & 0xc0) != 0x80)
                return false;
    }
    return true;
}

/** The most attributes any one element holds, here or below. */
int mostAttributes (const juce::XmlElement& element)
{
    int most = element.getNumAttributes();
    for (const auto* child : element.getChildIterator())
        most = std::max (most, mostAttributes (*child));
    return most;
}

/** AudioProcessor::getXmlFromBinary behind the checks its parser lacks: JUCE's XML reader
    steps a whole character at a time, so a lead byte near the end of text that is not
    well-formed UTF-8 carries it past the terminator and out of its buffer, and so does a
    character reference cut short; it loops for ever on a processing instruction followed by
    text; and it recurses once per nested element, and without end on an entity that names
    itself. The tree it becomes takes time in the square of an element's attributes. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!", as copyXmlToBinary writes it
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    const auto declared = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic || declared <= 0)
        return nullptr;

    const auto length = std::min (sizeInBytes - 8, declared);
    if (! isWellFormedUtf8 (bytes + 8, length) || hasProcessingInstructionInside (bytes + 8, length)
        || hasCharacterReferenceCutShort (bytes + 8, length) || hasDocumentTypeDeclaration (bytes + 8, length)
        || xmlNestingDepth (bytes + 8, length) > vantor::limits::maxStateXmlDepth)
        return nullptr;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && mostAttributes (*xml) > vantor::limits::maxStateXmlAttributes)
        return nullptr;
    return xml;
}

/** An element of the tree, or one inside it, that names a property twice: XML forbids it and a
    saved state never holds one, but the tree keeps both, reads the first and saves the last,
    so a restore saved again would name other files than the ones restored. */
bool hasRepeatedProperty (const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString());
    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;
    for (const auto& child : tree)
        if (hasRepeatedProperty (child))
            return true;
    return false;
}

/** The tree with one PARAM element per parameter below its root, and nothing else there. The
    parameter tree reads every child that carries a parameter's id, of any type, the last one
    read winning, and keeps them all: a blob of 100,000 copies of one element restored, and was
    saved again whole (3.0 MB). Each parameter keeps the element it was read from, as a PARAM
    with its id and value, in the order the blob gave; the root keeps its own properties (the
    paths and the schema). A state as this program saves it comes out unchanged. */
juce::ValueTree oneElementPerParameter (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<int> kept;
    std::set<juce::String> seen;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto id = tree.getChild (i).getProperty (idKey).toString();
        if (parameters.getParameter (id) != nullptr && seen.insert (id).second)
            kept.push_back (i);
    }

    juce::ValueTree result (tree.getType());
    result.copyPropertiesFrom (tree, nullptr);
    for (auto i = kept.rbegin(); i != kept.rend(); ++i)
    {
        const auto child = tree.getChild (*i);
        juce::ValueTree param (paramType);
        param.setProperty (idKey, child.getProperty (idKey), nullptr);
        if (child.hasProperty (valueKey))
            param.setProperty (valueKey, child.getProperty (valueKey), nullptr);
        result.appendChild (param, nullptr);
    }
    return result;
}

juce::Identifier fileKey (int slot) { return juce::Identifier ("file" + juce::String (slot)); }

juce::ValueTree findParam (const juce::ValueTree& tree, int parameter)
{
    return tree.getChildWithProperty (idKey, juce::String (parameterTable[(size_t) parameter].id));
}

/** The number at the start of a text (after blanks and an optional "+"), 0 when there is none,
    and NaN when it is beyond a double's range. JUCE's own reader keeps the exponent in an int
    that a long run of exponent digits overflows (undefined behaviour). */
double readNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    const char* begin = utf8.data();
    const char* const end = begin + utf8.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto [next, error] = std::from_chars (begin, end, value);
    juce::ignoreUnused (next);
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

/** A stored value as a number: text through readNumber, anything else as the tree converts it
    (text would go through JUCE's reader). */
double numberIn (const juce::var& stored)
{
    return stored.isString() ? readNumber (stored.toString()) : (double) stored;
}

/** Saved bytes come from anywhere: every value the tree hands the parameters must be a finite
    number inside the parameter's range, or the audio path would run on NaN or on a value that
    the host was never shown. */
void sanitiseParameterValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    // Every child carrying a parameter's id is checked, whatever its type: the parameter tree
    // reads them all.
    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idKey).toString());
        if (parameter == nullptr || ! child.hasProperty (valueKey))
            continue;

        const auto range = parameters.getParameterRange (parameter->paramID);
        const auto& stored = child.getProperty (valueKey);
        double v = numberIn (stored);
        const auto text = stored.toString().trim().toLowerCase();
        if (text.contains ("nan") || text.contains ("inf"))
            v = std::numeric_limits<double>::quiet_NaN();

        if (! std::isfinite (v))
            v = range.convertFrom0to1 (parameter->getDefaultValue());

        child.setProperty (valueKey, juce::jlimit ((double) range.start, (double) range.end, v), nullptr);
    }
}
} // namespace


StateBlob::StateBlob (juce::AudioProcessorValueTreeState& p) : parameters (p) {}

void StateBlob::write (const FileSlots::Saved& paths, juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    for (int slot = 0; slot < numFileSlots; ++slot)
        state.setProperty (fileKey (slot), paths.files[(size_t) slot], nullptr);
    state.setProperty (namAmpKey, paths.engineAmplifiers[0], nullptr);
    state.setProperty (vtrAmpKey, paths.engineAmplifiers[1], nullptr);
    state.setProperty (schemaKey, currentSchema, nullptr);

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

StateBlob::Reading StateBlob::read (const void* data, int sizeInBytes) const
{
    const juce::String notAPreset ("This preset is not a Vantor2 preset.");
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return { {}, notAPreset };

    // A path no file can have is left out before anything reads it (its slot restores empty);
    // the rest of the state restores.
    bool pathLeftOut = false;
    for (const auto& key : { fileKey (0), fileKey (1), fileKey (2), fileKey (3), namAmpKey, vtrAmpKey })
    {
        if (vantor::isPathTooLong (xml->getStringAttribute (key)))
        {
            xml->removeAttribute (key);
            pathLeftOut = true;
        }
    }

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return {};
    if (hasRepeatedProperty (tree))
        return { {}, notAPreset };
    tree = oneElementPerParameter (tree, parameters);

    // Before schema 4 Tame was stored inverted: 10 meant no cut.
    if ((int) tree.getProperty (schemaKey, 0) < currentSchema)
    {
        auto highCut = findParam (tree, pHighCut);
        const double stored = numberIn (highCut.getProperty (valueKey));
        // A stored "nan" stays text for the range check below: a NaN double would be turned
        // into text there, and JUCE's number formatting converts it to int.
        if (highCut.isValid() && std::isfinite (stored))
            highCut.setProperty (valueKey, 10.0 - juce::jlimit (0.0, 10.0, stored), nullptr);
    }

    // Blobs older than these parameters restore them to their defaults.
    for (const int added : { pCabSplit, pEngineMode, pVtrGain })
    {
        if (! findParam (tree, added).isValid())
        {
            const auto& row = parameterTable[(size_t) added];
            juce::ValueTree param (paramType);
            param.setProperty (idKey, row.id, nullptr);
            param.setProperty (valueKey, (double) row.defaultValue, nullptr);
            tree.appendChild (param, nullptr);
        }
    }

    sanitiseParameterValues (tree, parameters);

    Reading::Contents contents { tree, {} };
    for (int slot = 0; slot < numFileSlots; ++slot)
        contents.paths.files[(size_t) slot] = tree.getProperty (fileKey (slot)).toString();
    contents.paths.engineAmplifiers = { tree.getProperty (namAmpKey).toString(), tree.getProperty (vtrAmpKey).toString() };

    return { std::move (contents),
             pathLeftOut ? "A file path in this preset is too long to open; its slot was left empty." : juce::String() };
}
