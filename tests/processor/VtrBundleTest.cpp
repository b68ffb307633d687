/*
 * Tests the XChaCha20-Poly1305 AEAD layer, the system random source and the VTR bundle format
 * built on them. As the tests lay it out, a VTR file is an 8-byte signature, reserved bytes 8 to
 * 15, a 24-byte nonce at 16, a 16-byte tag at 40 and ciphertext from 56. The first 40 bytes are
 * authenticated as associated data, and the ciphertext is a zlib-compressed JSON payload.
 * writeVtrFile seals two to five captures under a name; readVtrFile refuses bad input with
 * distinct messages, which outcomeOf turns into text.
 */
#include "Aead.h"
#include "SystemRandom.h"
#include "VtrBundle.h"
#include "VtrCapture.h"
#include "VtrTestCaptures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Reads two hex digits per byte; a trailing odd digit is ignored.
std::vector<std::uint8_t> fromHex (const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (static_cast<std::uint8_t> (std::stoi (hex.substr (i, 2), nullptr, 16)));
    return bytes;
}

// Copies the decoded bytes into a zero-filled key; the hex must decode to no more bytes than the
// key holds.
vantor::aead::Key keyFromHex (const std::string& hex)
{
    vantor::aead::Key key {};
    const auto bytes = fromHex (hex);
    std::copy (bytes.begin(), bytes.end(), key.begin());
    return key;
}

using Bytes = std::vector<std::uint8_t>;
using Tag = std::array<std::uint8_t, vantor::aead::tagBytes>;
using Nonce = std::array<std::uint8_t, vantor::aead::nonceBytes>;
} // namespace

TEST (Aead, XChaCha20Poly1305KnownAnswer)
{
    // The AEAD_XChaCha20_Poly1305 test vector of the XChaCha draft (section A.3.1).
    const auto key = keyFromHex ("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonceBytes = fromHex ("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto associated = fromHex ("50515253c0c1c2c3c4c5c6c7");
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                             "sunscreen would be it.";
    const auto expectedCipher = fromHex ("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                                         "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                                         "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                                         "21f9664c97637da9768812f615c68b13b52e");
    const auto expectedTag = fromHex ("c0875924c1c7987947deafd8780acf49");

    Nonce nonce {};
    std::copy (nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    const Bytes plain (text.begin(), text.end());

    Bytes cipher (plain.size());
    Tag tag {};
    // lock writes ciphertext of the plaintext's length into a buffer sized beforehand, and writes
    // the tag separately.
    vantor::aead::lock (cipher, tag, key, nonce, associated, plain);
    EXPECT_EQ (cipher, expectedCipher);
    EXPECT_EQ (Bytes (tag.begin(), tag.end()), expectedTag);

    Bytes opened (cipher.size());
    // unlock reports authentication as a bool and writes plaintext only into the buffer given.
    ASSERT_TRUE (vantor::aead::unlock (opened, tag, key, nonce, associated, cipher));
    EXPECT_EQ (opened, plain);
}

// Flips one bit at a time in the key, nonce, associated data, ciphertext and tag; every change
// must fail authentication and leave no plaintext behind.
TEST (Aead, AnyChangeFailsAuthenticationAndReleasesNothing)
{
    vantor::aead::Key key {};
    fillRandomBytes (key.data(), static_cast<int> (key.size()));
    Nonce nonce {};
    fillRandomBytes (nonce.data(), static_cast<int> (nonce.size()));
    const Bytes associated { 1, 2, 3, 4 };
    const Bytes plain (100, 0x5a);

    Bytes cipher (plain.size());
    Tag tag {};
    vantor::aead::lock (cipher, tag, key, nonce, associated, plain);

    const auto opens = [&] (const vantor::aead::Key& k, const Nonce& n, const Bytes& a, const Bytes& c, const Tag& t) {
        // Pre-filled with 0xee, so a failed unlock that leaves any byte unwritten or unwiped is
        // caught by the all-zero check.
        Bytes out (c.size(), 0xee);
        const bool ok = vantor::aead::unlock (out, t, k, n, a, c);
        if (! ok)
        {
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (auto b) { return b == 0; })) << "plaintext left behind";
        }
        return ok;
    };

    ASSERT_TRUE (opens (key, nonce, associated, cipher, tag));

    auto otherKey = key;
    otherKey[31] ^= 1;
    EXPECT_FALSE (opens (otherKey, nonce, associated, cipher, tag));
    for (std::size_t i = 0; i < nonce.size(); ++i)
    {
        auto n = nonce;
        // 0x80 flips the top bit of each nonce byte in turn.
        n[i] ^= 0x80;
        EXPECT_FALSE (opens (key, n, associated, cipher, tag)) << "nonce byte " << i;
    }
    for (std::size_t i = 0; i < associated.size(); ++i)
    {
        auto a = associated;
        a[i] ^= 1;
        EXPECT_FALSE (opens (key, nonce, a, cipher, tag)) << "associated byte " << i;
    }
    for (std::size_t i = 0; i < cipher.size(); ++i)
    {
        auto c = cipher;
        c[i] ^= 1;
        EXPECT_FALSE (opens (key, nonce, associated, c, tag)) << "ciphertext byte " << i;
    }
    for (std::size_t i = 0; i < tag.size(); ++i)
    {
        auto t = tag;
        t[i] ^= 1;
        EXPECT_FALSE (opens (key, nonce, associated, cipher, t)) << "tag byte " << i;
    }
}

// A thousand appends of growing numbers force the buffer to grow several times, and the contents
// must survive each growth. A move must leave the source empty.
TEST (Aead, SecretBufferKeepsItsContentsAcrossGrowth)
{
    vantor::aead::SecretBuffer buffer;
    std::string expected;
    for (int i = 0; i < 1000; ++i)
    {
        const auto piece = std::to_string (i) + ",";
        buffer.append (piece.data(), piece.size());
        expected += piece;
    }
    ASSERT_EQ (buffer.size(), expected.size());
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (buffer.data()), buffer.size()), expected);

    auto moved = std::move (buffer);
    EXPECT_EQ (buffer.size(), 0u);
    EXPECT_EQ (moved.size(), expected.size());
    // release empties the buffer and drops its storage, so data() becomes null.
    moved.release();
    EXPECT_EQ (moved.size(), 0u);
    EXPECT_EQ (moved.data(), nullptr);
}

TEST (SystemRandom, FillsEveryByteAndNeverRepeats)
{
    // 100,000 bytes cross getrandom's single-call size on some kernels; a byte value that
    // never shows up in that many would mean part of the buffer was never written.
    std::vector<std::uint8_t> a (100'000), b (100'000);
    fillRandomBytes (a.data(), static_cast<int> (a.size()));
    fillRandomBytes (b.data(), static_cast<int> (b.size()));
    EXPECT_NE (a, b);
    std::array<int, 256> seen {};
    for (auto byte : a)
        ++seen[byte];
    EXPECT_TRUE (std::all_of (seen.begin(), seen.end(), [] (int n) { return n > 0; }));
    // The last 16 bytes are not all zero, so the tail of the buffer was written.
    EXPECT_TRUE (std::any_of (a.end() - 16, a.end(), [] (auto byte) { return byte != 0; }));

    std::uint8_t untouched = 7;
    // A count of zero writes nothing.
    fillRandomBytes (&untouched, 0);
    EXPECT_EQ (untouched, 7);
}

//==============================================================================
namespace
{
using nlohmann::json;
using vantor::test::CaptureShape;
using vantor::test::ScratchFolder;
using vantor::test::tinyCapture;

// The exact messages that readVtrFile and writeVtrFile throw; accepted marks a call that threw
// nothing.
const std::string damaged = "VTR file is damaged or is not compatible with this Vantor build.";
const std::string payloadDamaged = "This VTR file is damaged or is not compatible with Vantor.";
const std::string needsNameAndModels = "A VTR amp needs a name and two to five NAM files.";
const std::string accepted = "<accepted>";

// A fixed key that differs from the built-in one readVtrFile and writeVtrFile use when no key is
// passed.
const vantor::aead::Key testKey { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 };

// Turns a call into its outcome: the exception text, or accepted when nothing is thrown; only
// std::exception and its subclasses are caught.
std::string outcomeOf (const std::function<void()>& action)
{
    try
    {
        action();
        return accepted;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

std::vector<std::uint8_t> bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

// Deleting first makes the new bytes replace the old contents, since JUCE's FileOutputStream
// writes at the end of an existing file.
juce::File writeBytes (const juce::File& file, const std::vector<std::uint8_t>& bytes)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! bytes.empty()) // an empty vector's data() may be null, which the stream passes to memcpy
        out.write (bytes.data(), bytes.size());
    return file;
}

// Despite the class name, a window-bits argument of 0 selects JUCE's default zlib format, which is
// the form the reader inflates.
std::string zlib (const std::string& text)
{
    juce::MemoryOutputStream out;
    {
        // The compressor lives in its own scope so its destructor flushes the last block before
        // out is read.
        juce::GZIPCompressorOutputStream compressor (out, 6, 0);
        compressor.write (text.data(), text.size());
    }
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

/** A file sealed with the test key around any payload: lets the tests reach every check
    behind authentication. `reserved` goes into byte 8. */
std::vector<std::uint8_t> sealed (const std::string& payload, std::uint8_t reserved = 0)
{
    // 56 header bytes, then ciphertext of the payload's length: a 100-byte payload gives a
    // 156-byte file.
    std::vector<std::uint8_t> file (56 + payload.size());
    const std::uint8_t signature[] { 'M', 'S', 'V', 'T', 'R', 1, 0, 0 };
    std::copy (std::begin (signature), std::end (signature), file.begin());
    file[8] = reserved;
    // A random 24-byte nonce at offset 16.
    fillRandomBytes (file.data() + 16, 24);
    const std::span<std::uint8_t> all (file);
    // The ciphertext goes at 56 and the tag at bytes 40 to 55, with bytes 0 to 39 (signature,
    // reserved bytes and nonce) as associated data, so any header change fails authentication.
    vantor::aead::lock (all.subspan (56), all.subspan<40, 16>(), testKey, all.subspan<16, 24>(), all.first (40),
                        { reinterpret_cast<const std::uint8_t*> (payload.data()), payload.size() });
    return file;
}

// Builds a payload with the id, models, name, playback and version fields that the reader checks,
// sanitising each model first.
json payloadOf (std::vector<json> models, const std::string& name = "Amp")
{
    for (auto& m : models)
        m = sanitiseCapture (m);
    return { { "id", "0123456789abcdef0123456789abcdef" }, { "models", models }, { "name", name },
             { "playback", "adjacent-linear-v1" }, { "version", 1 } };
}

class VtrBundleFile : public ::testing::Test
{
protected:
    // Writes count captures at 48 kHz as capture0.nam, capture1.nam and so on, passing each index
    // to tinyCapture.
    std::vector<juce::File> writeCaptures (int count, CaptureShape shape = CaptureShape::small)
    {
        std::vector<juce::File> files;
        for (int i = 0; i < count; ++i)
            files.push_back (scratch.writeJson ("capture" + juce::String (i) + ".nam", tinyCapture (shape, 48000.0, i)));
        return files;
    }

    // Writes the bytes to probe.vtr, replacing any earlier probe, and reads it back with the test
    // key.
    std::string readOutcome (const std::vector<std::uint8_t>& bytes)
    {
        const auto file = writeBytes (scratch.file ("probe.vtr"), bytes);
        return outcomeOf ([&] { readVtrFile (file, testKey); });
    }

    ScratchFolder scratch;
};
} // namespace

// Two large captures and five small ones cover both ends of the allowed count; the name's outer
// spaces are trimmed, and the id is 32 lowercase hex characters.
TEST_F (VtrBundleFile, RoundTripOfTwoAndFiveCaptures)
{
    for (const int count : { 2, 5 })
    {
        const auto shape = count == 2 ? CaptureShape::large : CaptureShape::small;
        const auto captures = writeCaptures (count, shape);
        const auto destination = scratch.file ("amp.vtr");
        writeVtrFile (destination, juce::String::fromUTF8 ("  Plexi \xc3\xa9 "), captures, testKey);

        const auto bundle = readVtrFile (destination, testKey);
        EXPECT_EQ (bundle.name, "Plexi \xc3\xa9");
        EXPECT_EQ (bundle.id.size(), 32u);
        EXPECT_EQ (bundle.id.find_first_not_of ("0123456789abcdef"), std::string::npos);
        ASSERT_EQ (bundle.models.size(), static_cast<std::size_t> (count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ (bundle.models[static_cast<std::size_t> (i)], sanitiseCapture (tinyCapture (shape, 48000.0, i))) << i;

        const auto bytes = bytesOf (destination);
        // The first 16 bytes are the signature with version 1, then zeroed reserved bytes.
        EXPECT_TRUE (std::equal (bytes.begin(), bytes.begin() + 16, "MSVTR\x01\0\0\0\0\0\0\0\0\0\0"));
        // The captures plus the one bundle, so the writer's temporary file must be gone.
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), count + 1) << "a temporary file was left behind";
    }
}

TEST_F (VtrBundleFile, BuiltInKeyIsTheDefaultAndDiffersFromOthers)
{
    const auto destination = scratch.file ("amp.vtr");
    writeVtrFile (destination, "Amp", writeCaptures (2));
    EXPECT_EQ (readVtrFile (destination).models.size(), 2u);
    EXPECT_EQ (outcomeOf ([&] { readVtrFile (destination, testKey); }), damaged);
}

// Two writes of the same captures must differ in nonce, ciphertext and id, yet decode to equal
// models.
TEST_F (VtrBundleFile, EveryWriteHasItsOwnNonceIdentifierAndCiphertext)
{
    const auto captures = writeCaptures (2);
    writeVtrFile (scratch.file ("a.vtr"), "Amp", captures, testKey);
    writeVtrFile (scratch.file ("b.vtr"), "Amp", captures, testKey);

    const auto a = bytesOf (scratch.file ("a.vtr"));
    const auto b = bytesOf (scratch.file ("b.vtr"));
    EXPECT_FALSE (std::equal (a.begin() + 16, a.begin() + 40, b.begin() + 16)) << "nonce repeated";
    EXPECT_NE (std::vector<std::uint8_t> (a.begin() + 56, a.end()), std::vector<std::uint8_t> (b.begin() + 56, b.end()));

    const auto first = readVtrFile (scratch.file ("a.vtr"), testKey);
    const auto second = readVtrFile (scratch.file ("b.vtr"), testKey);
    EXPECT_NE (first.id, second.id);
    EXPECT_EQ (first.models, second.models);
}

TEST_F (VtrBundleFile, HeaderCases)
{
    writeVtrFile (scratch.file ("good.vtr"), "Amp", writeCaptures (2), testKey);
    const auto good = bytesOf (scratch.file ("good.vtr"));
    ASSERT_EQ (readOutcome (good), accepted);

    // An empty file gets the size message. Prefixes of 1 to 56 bytes hold no ciphertext and are
    // incomplete.
    EXPECT_EQ (readOutcome ({}), "File is missing, empty or exceeds the 32 MB limit.");
    for (std::size_t length = 1; length <= 56; ++length)
        EXPECT_EQ (readOutcome ({ good.begin(), good.begin() + static_cast<std::ptrdiff_t> (length) }), "Incomplete VTR file.") << length;

    auto fiftySeven = std::vector<std::uint8_t> (good.begin(), good.begin() + 57);
    // A 57-byte prefix has a full header and one ciphertext byte, so it reaches authentication and
    // fails there as damaged.
    EXPECT_EQ (readOutcome (fiftySeven), damaged);

    // The signature is one unit: magic, version byte, and bytes 6 and 7.
    for (std::size_t i = 0; i < 8; ++i)
    {
        auto changed = good;
        changed[i] ^= (i == 5 ? 0x03 : 0x01); // version 0x01 becomes 0x02
        EXPECT_EQ (readOutcome (changed), "Unsupported VTR file or version.") << "byte " << i;
    }

    // Reserved bytes, nonce, tag and ciphertext are all authenticated: any change is damage,
    // never a model and never the reserved-byte message.
    for (std::size_t i = 8; i < good.size(); ++i)
    {
        auto changed = good;
        changed[i] ^= 0x20;
        EXPECT_EQ (readOutcome (changed), damaged) << "byte " << i;
    }

    auto extended = good;
    extended.push_back (0);
    // A trailing extra byte lengthens the ciphertext, so authentication fails.
    EXPECT_EQ (readOutcome (extended), damaged);

    // An authentic file with a reserved byte set is from a format this build does not know.
    EXPECT_EQ (readOutcome (sealed (zlib (payloadOf ({ tinyCapture (CaptureShape::small), tinyCapture (CaptureShape::small) }).dump()), 1)),
               "Unsupported VTR header.");
}

// Each case seals an altered payload under the test key, so authentication passes and only the
// payload checks decide the message.
TEST_F (VtrBundleFile, PayloadCases)
{
    const auto small = tinyCapture (CaptureShape::small);
    const auto twoModels = payloadOf ({ small, small });

    const auto with = [&] (const std::function<void (json&)>& change) {
        auto p = twoModels;
        change (p);
        return p.dump();
    };
    // deep(n) gives n opening and then n closing brackets: deep(2) is [[]].
    const auto deep = [] (int levels) {
        return std::string (static_cast<std::size_t> (levels), '[') + std::string (static_cast<std::size_t> (levels), ']');
    };
    auto at44100 = small;
    at44100["sample_rate"] = 44100;
    // Swapping the channel counts of the first two layers gives a large capture with a different
    // layer shape.
    auto reversed = tinyCapture (CaptureShape::large);
    std::swap (reversed["config"]["layers"][0]["channels"], reversed["config"]["layers"][1]["channels"]);

    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Bounds shown here: two to five models, names of 1 to 320 bytes, version the number 1 and
    // playback adjacent-linear-v1. A field of the wrong type counts as damage, while a wrong or
    // missing version or playback is unsupported. An empty text inflates to zero bytes and fails
    // the size check.
    const std::vector<Case> cases {
        { "valid", twoModels.dump(), accepted },
        { "version 2", with ([] (json& p) { p["version"] = 2; }), "Unsupported VTR playback version." },
        { "version absent", with ([] (json& p) { p.erase ("version"); }), "Unsupported VTR playback version." },
        { "version 1e300", with ([] (json& p) { p["version"] = 1e300; }), "Unsupported VTR playback version." },
        { "version as text", with ([] (json& p) { p["version"] = "1"; }), payloadDamaged },
        { "other playback", with ([] (json& p) { p["playback"] = "adjacent-linear-v2"; }), "Unsupported VTR playback version." },
        { "playback absent", with ([] (json& p) { p.erase ("playback"); }), "Unsupported VTR playback version." },
        { "one model", with ([&] (json& p) { p["models"].erase (1); }), needsNameAndModels },
        { "five models", with ([&] (json& p) { p["models"] = std::vector<json> (5, sanitiseCapture (small)); }), accepted },
        { "six models", with ([&] (json& p) { p["models"] = std::vector<json> (6, sanitiseCapture (small)); }), needsNameAndModels },
        { "name of 0 bytes", with ([] (json& p) { p["name"] = ""; }), needsNameAndModels },
        { "name of 320 bytes", with ([] (json& p) { p["name"] = std::string (320, 'n'); }), accepted },
        { "name of 321 bytes", with ([] (json& p) { p["name"] = std::string (321, 'n'); }), needsNameAndModels },
        { "name not text", with ([] (json& p) { p["name"] = 5; }), payloadDamaged },
        { "no id", with ([] (json& p) { p.erase ("id"); }), payloadDamaged },
        { "models not an array", with ([] (json& p) { p["models"] = json::object(); }), payloadDamaged },
        { "mixed sample rates", with ([&] (json& p) { p["models"][1] = at44100; }), "All captures must use the same sample rate." },
        { "a model over the limits", with ([] (json& p) { p["models"][1]["config"]["layers"][0]["channels"] = 64; }),
          "This file is not compatible with VTR. Try another NAM file." },
        { "a model of another shape", with ([&] (json& p) { p["models"][1] = reversed; }),
          "This file is not compatible with VTR. Try another NAM file." },
        { "a model without version", with ([] (json& p) { p["models"][1].erase ("version"); }), payloadDamaged },
        // The innermost array of "extra" sits inside the payload object and the other arrays.
        { "nesting of 64", with ([&] (json& p) { p["extra"] = json::parse (deep (64)); }), accepted },
        { "nesting deeper than 64", with ([&] (json& p) { p["extra"] = json::parse (deep (65)); }),
          "This file is not compatible with VTR. Try another NAM file." },
        { "not JSON", "{\"id\":", payloadDamaged },
        { "empty text", "", "Invalid VTR payload size." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readOutcome (sealed (zlib (c.text))), c.expected) << c.name;

    // An unknown key is ignored, and stored models are sanitised again on reading.
    auto withExtras = twoModels;
    withExtras["comment"] = "x";
    withExtras["models"][0]["metadata"] = { { "name", "m" } };
    const auto file = writeBytes (scratch.file ("extras.vtr"), sealed (zlib (withExtras.dump())));
    // The stored metadata is stripped when the model is sanitised on reading, and the unknown
    // comment key does not stop the read.
    EXPECT_EQ (readVtrFile (file, testKey).models[0], sanitiseCapture (small));

    // A payload that is not a zlib stream inflates to nothing.
    EXPECT_EQ (readOutcome (sealed (twoModels.dump())), "Invalid VTR payload size.");
}

TEST_F (VtrBundleFile, DecompressedSizeLimit)
{
    // Padding with blanks keeps the JSON valid while the inflated text reaches the limit.
    const auto text = payloadOf ({ tinyCapture (CaptureShape::small), tinyCapture (CaptureShape::small) }).dump();
    // The limit is 32 MiB, 33,554,432 bytes of inflated text; padding to exactly that is accepted,
    // and one more blank is refused.
    constexpr std::size_t limit = 33'554'432;
    EXPECT_EQ (readOutcome (sealed (zlib (text + std::string (limit - text.size(), ' ')))), accepted);
    EXPECT_EQ (readOutcome (sealed (zlib (text + std::string (limit + 1 - text.size(), ' ')))), "Invalid VTR payload size.");
}

// Every writer refusal must throw before the destination changes, so it holds the three old bytes
// throughout.
TEST_F (VtrBundleFile, WriterRefusalsLeaveAnExistingDestinationUntouched)
{
    const auto captures = writeCaptures (5);
    const auto destination = scratch.file ("amp.vtr");
    const std::vector<std::uint8_t> previous { 'o', 'l', 'd' };
    writeBytes (destination, previous);

    const auto mixed = scratch.writeJson ("mixed.nam", tinyCapture (CaptureShape::small, 44100.0));
    const auto capturesAsVtr = scratch.writeJson ("capture.vtr", tinyCapture (CaptureShape::small));
    auto quietCapture = tinyCapture (CaptureShape::small);
    quietCapture["metadata"]["loudness"] = -300;
    const auto quiet = scratch.writeJson ("quiet.nam", quietCapture);

    struct Case
    {
        const char* name;
        // The first name labels the case; name_ is the amp name passed to the writer.
        juce::File destination;
        juce::String name_;
        std::vector<juce::File> captures;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "one capture", destination, "Amp", { captures[0] }, "Load two to five NAM files to create a VTR amp." },
        { "six captures", destination, "Amp", { captures[0], captures[1], captures[2], captures[3], captures[4], captures[0] },
          "Load two to five NAM files to create a VTR amp." },
        { "destination .nam", scratch.file ("amp.nam"), "Amp", { captures[0], captures[1] }, "Choose a .vtr destination." },
        { "destination without extension", scratch.file ("amp"), "Amp", { captures[0], captures[1] }, "Choose a .vtr destination." },
        { "destination is a capture", capturesAsVtr, "Amp", { captures[0], capturesAsVtr },
          "Choose a different destination from the source captures." },
        { "blank name", destination, " \t ", { captures[0], captures[1] }, needsNameAndModels },
        { "name of 321 bytes", destination, juce::String::repeatedString ("n", 321), { captures[0], captures[1] }, needsNameAndModels },
        { "mixed sample rates", destination, "Amp", { captures[0], mixed }, "All captures must use the same sample rate." },
        { "missing capture", destination, "Amp", { captures[0], scratch.file ("gone.nam") },
          "File is missing, empty or exceeds the 32 MB limit." },
        { "a capture of loudness -300", destination, "Amp", { captures[0], quiet }, "quiet.nam: This model states a loudness of -300 dB, where captures state -70 to +30 dB." },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (outcomeOf ([&] { writeVtrFile (c.destination, c.name_, c.captures, testKey); }), c.expected) << c.name;
        EXPECT_EQ (bytesOf (destination), previous) << c.name;
    }
    // The refused .nam destination must not be created.
    EXPECT_FALSE (scratch.file ("amp.nam").exists());
    // The capture named .vtr still holds its JSON, matched against a fresh write of the same
    // capture.
    EXPECT_EQ (bytesOf (capturesAsVtr), bytesOf (scratch.writeJson ("again.vtr", tinyCapture (CaptureShape::small))));

    // Failures after the bundle is sealed: the temporary file cannot be made, or cannot be
    // moved over the destination (a folder stands there). Nothing is left behind.
    EXPECT_EQ (outcomeOf ([&] { writeVtrFile (scratch.file ("no-such-folder").getChildFile ("amp.vtr"), "Amp", { captures[0], captures[1] }, testKey); }),
               "Cannot write the VTR file.");
    const auto folderInTheWay = scratch.file ("folder.vtr");
    folderInTheWay.createDirectory();
    const auto filesBefore = scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    EXPECT_EQ (outcomeOf ([&] { writeVtrFile (folderInTheWay, "Amp", { captures[0], captures[1] }, testKey); }),
               "Cannot save the VTR file at this location.");
    // The folder survives and the child count is unchanged, so the sealed temporary file was
    // removed.
    EXPECT_TRUE (folderInTheWay.isDirectory());
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), filesBefore);

    // A capitalised extension is a .vtr destination; a good write replaces the old file.
    const auto capitals = scratch.file ("AMP2.VTR");
    writeBytes (capitals, previous);
    writeVtrFile (capitals, "Amp", { captures[0], captures[1] }, testKey);
    EXPECT_EQ (readVtrFile (capitals, testKey).models.size(), 2u);
}

// Uses a real capture from VANTOR2_REALDATA_DIR and is skipped when the file is absent. The
// bundle's first model must equal what loadCaptureForVtr makes from the same file.
TEST_F (VtrBundleFile, RealCapturesMakeABundle)
{
    const auto real = juce::File (VANTOR2_REALDATA_DIR).getChildFile ("wavenet-12x6-0.5.4-loudness.nam");
    if (! real.existsAsFile())
        GTEST_SKIP() << "real-data folder absent: " << VANTOR2_REALDATA_DIR;

    const auto destination = scratch.file ("real.vtr");
    writeVtrFile (destination, "Black panel", { real, real, real }, testKey);
    const auto bundle = readVtrFile (destination, testKey);
    EXPECT_EQ (bundle.models.size(), 3u);
    EXPECT_EQ (bundle.models[0], loadCaptureForVtr (real));
}
