#include "VtrBundle.h"

#include "FileLimits.h"
#include "ModelFile.h"
#include "SystemRandom.h"
#include "VtrBuiltInKey.h"
#include "VtrCapture.h"
#include "WholeFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace
{
using vantor::aead::SecretBuffer;
using namespace vantor::limits;

constexpr std::array<std::uint8_t, 8> signature { 'M', 'S', 'V', 'T', 'R', 0x01, 0x00, 0x00 };
constexpr std::size_t reservedOffset = 8;
constexpr std::size_t nonceOffset = 16;
constexpr std::size_t tagOffset = 40;
constexpr std::size_t headerSize = 56;
constexpr std::size_t associatedSize = tagOffset; // signature, reserved bytes and nonce

constexpr const char* playbackName = "adjacent-linear-v1";

[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

/** Zeroes a JUCE memory block when it goes out of scope, however that happens. */
struct WipeOnExit
{
    juce::MemoryBlock& block;
    ~WipeOnExit() { vantor::aead::wipe (block.getData(), block.getSize()); }
};

void checkCountAndName (std::size_t modelCount, const std::string& name)
{
    if (modelCount < vtrMinModels || modelCount > vtrMaxModels || name.empty() || name.size() > vtrMaxNameBytes)
        fail ("A VTR amp needs a name and two to five NAM files.");
}

/** validateVtrModel of each model, then the one-rate rule: the blend runs every capture in
    one rate island, so captures of different rates cannot share a bundle. */
void validateModels (const std::vector<nlohmann::json>& models)
{
    std::optional<double> firstRate;
    for (const auto& model : models)
    {
        validateVtrModel (model);
        const double rate = model.at ("sample_rate").get<double>();
        if (firstRate.has_value() && *firstRate != rate)
            fail ("All captures must use the same sample rate.");
        firstRate = rate;
    }
}

/** "version" read as an integer the way get<int>() reads it (a float truncated), without
    the undefined conversion of a float out of the integer range. */
bool isPayloadVersionOne (const nlohmann::json& payload)
{
    const auto found = payload.find ("version");
    if (found == payload.end())
        return false;
    if (found->is_number_float())
    {
        const double value = found->get<double>();
        return std::isfinite (value) && std::trunc (value) == 1.0;
    }
    return found->get<std::int64_t>() == 1; // a non-number raises the JSON type error
}

/** Inflates a zlib stream into wiped storage, stopping one byte past the limit. The storage
    starts small and doubles: every byte of it is zeroed when made and wiped when freed, so a
    fixed large first block would cost that much for the smallest payload. */
SecretBuffer inflate (const SecretBuffer& compressed)
{
    juce::MemoryInputStream source (compressed.data(), compressed.size(), false);
    juce::GZIPDecompressorInputStream zlib (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);

    constexpr std::size_t firstBlock = 4096;
    SecretBuffer text;
    while (text.size() <= vtrMaxPayloadText)
    {
        if (text.size() == text.capacity())
            text.reserve (std::min (vtrMaxPayloadText + 1, std::max (firstBlock, text.capacity() * 2)));

        const auto want = std::min (text.capacity(), vtrMaxPayloadText + 1) - text.size();
        const int got = zlib.read (text.data() + text.size(), static_cast<int> (want));
        if (got <= 0)
            break;
        text.setSize (text.size() + static_cast<std::size_t> (got));
    }
    return text;
}

/** A std::streambuf that appends to wiped storage and refuses to grow past a limit (the
    stream then fails quietly and the caller sees a size above the limit). */
class SecretTextSink : public std::streambuf
{
public:
    SecretTextSink (SecretBuffer& target, std::size_t limit) : out (target), cap (limit) {}

protected:
    int_type overflow (int_type ch) override
    {
        if (traits_type::eq_int_type (ch, traits_type::eof()))
            return traits_type::not_eof (ch);
        const char c = traits_type::to_char_type (ch);
        return xsputn (&c, 1) == 1 ? ch : traits_type::eof();
    }

    std::streamsize xsputn (const char* s, std::streamsize n) override
    {
        const auto room = cap - std::min (cap, out.size());
        const auto count = std::min (static_cast<std::size_t> (n), room);
        out.append (s, count);
        return static_cast<std::streamsize> (count);
    }

private:
    SecretBuffer& out;
    const std::size_t cap;
};

/** A JUCE output stream into wiped storage, for the compressor. */
class SecretOutputStream : public juce::OutputStream
{
public:
    explicit SecretOutputStream (SecretBuffer& target) : out (target) {}
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64> (out.size()); }
    bool write (const void* data, size_t count) override
    {
        out.append (data, count);
        return true;
    }

private:
    SecretBuffer& out;
};

VtrBundle readPayload (nlohmann::json& payload)
{
    if (! isPayloadVersionOne (payload) || payload.value ("playback", std::string()) != playbackName)
        fail ("Unsupported VTR playback version.");

    VtrBundle bundle;
    bundle.name = payload.at ("name").get<std::string>();
    bundle.id = payload.at ("id").get<std::string>();

    auto& models = payload.at ("models");
    if (! models.is_array())
        models.get<std::vector<nlohmann::json>>(); // raises the JSON type error
    for (auto& model : models)
        bundle.models.push_back (std::move (model));

    checkCountAndName (bundle.models.size(), bundle.name);
    validateModels (bundle.models);

    for (auto& model : bundle.models)
        model = sanitiseCapture (model);

    return bundle;
}
} // namespace

//==============================================================================
const vantor::aead::Key& vtrBuiltInKey()
{
    static const vantor::aead::Key key = [] {
        vantor::aead::Key k {};
        std::copy (std::begin (vtrBuiltInKeyBytes), std::end (vtrBuiltInKeyBytes), k.begin());
        return k;
    }();
    return key;
}

void VtrBundle::validate() const
{
    checkCountAndName (models.size(), name);
    validateModels (models);
}

VtrBundle readVtrFile (const juce::File& file, const vantor::aead::Key& key)
{
    const auto data = readModelFile (file);
    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
    const auto size = data.getSize();

    if (size <= headerSize)
        fail ("Incomplete VTR file.");

    if (! std::equal (signature.begin(), signature.end(), bytes))
        fail ("Unsupported VTR file or version.");

    SecretBuffer compressed;
    compressed.reserve (size - headerSize);
    compressed.setSize (size - headerSize);

    const std::span<const std::uint8_t> fileBytes (bytes, size);
    if (! vantor::aead::unlock ({ compressed.data(), compressed.size() },
                                fileBytes.subspan<tagOffset, vantor::aead::tagBytes>(), key,
                                fileBytes.subspan<nonceOffset, vantor::aead::nonceBytes>(),
                                fileBytes.first (associatedSize), fileBytes.subspan (headerSize)))
        fail ("VTR file is damaged or is not compatible with this Vantor build.");

    // Checked only after authentication, so a tampered reserved byte reads as damage.
    if (std::any_of (bytes + reservedOffset, bytes + nonceOffset, [] (std::uint8_t b) { return b != 0; }))
        fail ("Unsupported VTR header.");

    auto inflated = inflate (compressed);
    compressed.release();

    if (inflated.size() == 0 || inflated.size() > vtrMaxPayloadText)
        fail ("Invalid VTR payload size.");

    try
    {
        nlohmann::json payload;
        const juce::ErasedScopeGuard release { [&] { vantor::releaseJson (payload); } };
        {
            // The parser reads a juce::MemoryBlock: one exact-size copy, wiped as soon as the
            // text is parsed (or the parse fails), not when the bundle has been checked.
            juce::MemoryBlock text (inflated.data(), inflated.size());
            inflated.release();
            WipeOnExit wipeText { text };
            payload = vantor::parseJson (text);
        }
        return readPayload (payload);
    }
    catch (const nlohmann::json::exception&)
    {
        fail ("This VTR file is damaged or is not compatible with Vantor.");
    }
}

void writeVtrFile (const juce::File& destination, const juce::String& name, const std::vector<juce::File>& captures,
                   const vantor::aead::Key& key)
{
    if (captures.size() < vtrMinModels || captures.size() > vtrMaxModels)
        fail ("Load two to five NAM files to create a VTR amp.");

    if (! destination.hasFileExtension (".vtr"))
        fail ("Choose a .vtr destination.");

    for (const auto& capture : captures)
    {
        std::error_code ec;
        if (capture == destination || std::filesystem::equivalent (vantor::toFilesystemPath (capture), vantor::toFilesystemPath (destination), ec))
            fail ("Choose a different destination from the source captures.");
    }

    VtrBundle bundle;
    bundle.name = name.trim().toStdString();
    bundle.id = juce::Uuid().toString().toStdString();

    for (const auto& capture : captures)
        bundle.models.push_back (loadCaptureForVtr (capture));

    bundle.validate();

    SecretBuffer compressed;
    {
        const nlohmann::json payload {
            { "id", bundle.id }, { "models", bundle.models }, { "name", bundle.name }, { "playback", playbackName }, { "version", 1 }
        };

        SecretBuffer text;
        {
            SecretTextSink sink (text, vtrMaxPayloadText + 1);
            std::ostream stream (&sink);
            stream << payload; // compact: no indentation width is set
        }
        if (text.size() > vtrMaxPayloadText)
            fail ("The combined captures exceed the VTR size limit.");

        SecretOutputStream compressedOut (compressed);
        juce::GZIPCompressorOutputStream zlib (compressedOut, 6, 0);
        if (! zlib.write (text.data(), text.size()))
            fail ("Cannot package the captures.");
        zlib.flush(); // finishes the stream
    } // the JSON text is wiped here

    juce::MemoryBlock file (headerSize + compressed.size(), true);
    auto* bytes = static_cast<std::uint8_t*> (file.getData());
    std::copy (signature.begin(), signature.end(), bytes);
    fillRandomBytes (bytes + nonceOffset, static_cast<int> (vantor::aead::nonceBytes));

    const std::span<std::uint8_t> fileBytes (bytes, file.getSize());
    vantor::aead::lock (fileBytes.subspan (headerSize), fileBytes.subspan<tagOffset, vantor::aead::tagBytes>(), key,
                        std::span<const std::uint8_t, vantor::aead::nonceBytes> (bytes + nonceOffset, vantor::aead::nonceBytes),
                        std::span<const std::uint8_t> (bytes, associatedSize), compressed.bytes());
    compressed.release();

    // Read back before it replaces anything: what lands at the destination is a bundle this
    // program opens, with the captures it was given.
    const auto verify = [&] (const juce::File& written)
    {
        const auto check = readVtrFile (written, key);
        if (check.models != bundle.models || check.id != bundle.id)
            fail ("VTR verification failed.");
    };

    switch (vantor::replaceFileAtomically (destination, file.getData(), file.getSize(), verify))
    {
        case vantor::WholeFileWrite::written:       return;
        case vantor::WholeFileWrite::cannotOpen:
        case vantor::WholeFileWrite::cannotWrite:   fail ("Cannot write the VTR file.");
        case vantor::WholeFileWrite::cannotFinish:  fail ("Cannot finish writing the VTR file.");
        case vantor::WholeFileWrite::cannotReplace: fail ("Cannot save the VTR file at this location.");
    }
    fail ("Cannot write the VTR file.");
}
