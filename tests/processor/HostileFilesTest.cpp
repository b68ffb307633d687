// Damaged and crafted files that once crashed or hung a reader, kept small and built here
// byte by byte. Each must be refused with the reader's message and nothing else.

#include "ChainTestSupport.h"
#include "FileLimits.h"
#include "ImpulseResponse.h"
#include "ProcessorTestSupport.h"
#include "VtrTestCaptures.h"
#include "WholeFile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

/** A response file read as chain building reads it: the response, or nothing with the
    refusal's sentence in `message`. */
std::optional<ImpulseResponse> readOrRefuse (const juce::File& file, juce::String& message)
{
    try
    {
        return readImpulseResponse (file);
    }
    catch (const FileRefused& refused)
    {
        message = refused.sentence();
    }
    return std::nullopt;
}

/** Writes each row's bytes to a file of the row's name in a fresh folder and expects the
    response reader to refuse it with messageOf (row) followed by the name. */
template <typename Rows, typename MessageOf>
void expectResponsesRefused (const Rows& rows, MessageOf messageOf)
{
    const auto folder = juce::File::createTempFile ("hostile");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& row : rows)
    {
        const auto file = folder.getChildFile (row.name);
        file.replaceWithData (row.bytes.data.data(), row.bytes.data.size());
        juce::String message;
        EXPECT_FALSE (readOrRefuse (file, message).has_value()) << row.name;
        EXPECT_EQ (message, messageOf (row) + row.name);
    }
    folder.deleteRecursively();
}
struct Bytes
{
    std::vector<std::uint8_t> data;

    Bytes& text (const char* s)
    {
        while (*s != 0)
            data.push_back ((std::uint8_t) *s++);
        return *this;
    }
    Bytes& bigEndian (std::uint32_t v, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            data.push_back ((std::uint8_t) (v >> (8 * i)));
        return *this;
    }
    Bytes& littleEndian (std::uint32_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            data.push_back ((std::uint8_t) (v >> (8 * i)));
        return *this;
    }
};

/** An AIFF file whose COMM chunk declares the given frame shape at 48 kHz, then `frames` frames
    of zero bytes as its sound (none: no sound chunk, 53 frames declared). A compression type
    makes it an AIFC file. */
Bytes aiff (std::uint32_t channels, std::uint32_t bits, std::uint32_t frames = 0, const char* compression = nullptr)
{
    const std::uint32_t commBytes = compression == nullptr ? 18 : 24;
    const std::uint32_t soundBytes = frames * channels * ((bits + 7) / 8);
    Bytes b;
    b.text ("FORM").bigEndian (4 + 8 + commBytes + (frames > 0 ? 16 + soundBytes : 0), 4).text (compression == nullptr ? "AIFF" : "AIFC");
    b.text ("COMM").bigEndian (commBytes, 4).bigEndian (channels, 2).bigEndian (frames > 0 ? frames : 53, 4).bigEndian (bits, 2);
    b.bigEndian (0x400E, 2).bigEndian (0xBB800000, 4).bigEndian (0, 4); // 48000 as an 80-bit float
    if (compression != nullptr)
        b.text (compression).bigEndian (0, 2); // and an empty name
    if (frames > 0)
    {
        b.text ("SSND").bigEndian (8 + soundBytes, 4).bigEndian (0, 4).bigEndian (0, 4);
        b.data.resize (b.data.size() + soundBytes);
    }
    return b;
}

/** A PCM WAV header declaring the given channels of 16 bits at 48 kHz, then `frames` frames of
    data (0 for none) and 8 bytes of them. */
Bytes wav (std::uint32_t channels, std::uint32_t frames = 10)
{
    const std::uint32_t frameBytes = channels * 2;
    Bytes b;
    b.text ("RIFF").littleEndian (4 + 24 + 8 + 16, 4).text ("WAVE");
    b.text ("fmt ").littleEndian (16, 4).littleEndian (1, 2).littleEndian (channels, 2);
    b.littleEndian (48000, 4).littleEndian (48000 * frameBytes, 4).littleEndian (frameBytes, 2).littleEndian (16, 2);
    if (frames > 0)
        b.text ("data").littleEndian (frames * frameBytes, 4).littleEndian (0, 4).littleEndian (0, 4);
    return b;
}

/** A WAV file at 48 kHz of the given format tag (1 integer, 3 float), channels and bits a sample,
    holding `sound` as its data. */
Bytes wavHolding (std::uint32_t tag, std::uint32_t channels, std::uint32_t bits, const std::vector<std::uint8_t>& sound)
{
    const auto size = (std::uint32_t) sound.size();
    const std::uint32_t frameBytes = channels * ((bits + 7) / 8);
    Bytes b;
    b.text ("RIFF").littleEndian (4 + 24 + 8 + size + (size & 1), 4).text ("WAVE");
    b.text ("fmt ").littleEndian (16, 4).littleEndian (tag, 2).littleEndian (channels, 2);
    b.littleEndian (48000, 4).littleEndian (48000 * frameBytes, 4).littleEndian (frameBytes, 2).littleEndian (bits, 2);
    b.text ("data").littleEndian (size, 4);
    b.data.insert (b.data.end(), sound.begin(), sound.end());
    if ((size & 1) != 0)
        b.data.push_back (0);
    return b;
}

/** `count` copies of the given bytes, as sound data. */
std::vector<std::uint8_t> repeated (std::vector<std::uint8_t> bytes, int count)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i)
        out.insert (out.end(), bytes.begin(), bytes.end());
    return out;
}

/** Float samples as the bytes of a little-endian float WAV file. */
std::vector<std::uint8_t> floatSound (std::initializer_list<float> samples)
{
    Bytes b;
    for (const float v : samples)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, 4);
        b.littleEndian (bits, 4);
    }
    return b.data;
}

/** A state blob in JUCE's binary XML form ("VC2!", the text's length, the text). */
Bytes stateBlob (const std::vector<std::uint8_t>& xmlText)
{
    Bytes b;
    b.text ("VC2!").littleEndian ((std::uint32_t) xmlText.size(), 4);
    b.data.insert (b.data.end(), xmlText.begin(), xmlText.end());
    return b;
}

std::vector<std::uint8_t> textOf (const std::string& s) { return { s.begin(), s.end() }; }

/** A .nam document of zero weights. */
nlohmann::json namDocument (const char* architecture, nlohmann::json config, std::size_t weights, double rate)
{
    return nlohmann::json { { "version", "0.5.4" }, { "architecture", architecture }, { "config", std::move (config) },
                            { "sample_rate", rate }, { "weights", std::vector<float> (weights, 0.0f) } };
}
} // namespace

// JUCE's WAV and AIFF readers copy whole frames through a 5760-byte buffer and loop for ever
// on a frame larger than that, the AIFF reader divides by the frame's size in bytes (a crash
// on a frame of under one byte), and both trust the lengths and counts of metadata chunks;
// these headers hung, crashed or stalled the loader thread.
TEST (HostileFiles, ResponseHeadersWithFramesTooLargeToReadAreRefused)
{
    struct Row
    {
        const char* name;
        Bytes bytes;
    };
    const Row rows[] = {
        { "channels.aiff", aiff (4096, 16) },
        { "bits.aiff", aiff (8, 8192) },
        { "channels.wav", wav (4096) },
        { "nibble.aiff", aiff (1, 4) },
        { "no-bits.aiff", aiff (2, 0) },
        // A comment chunk announcing 65,535 comments made JUCE's AIFF reader loop over them for
        // 3 s while the loader held the prepare lock; 16 such chunks took 23 s.
        { "comments.aiff", Bytes().text ("FORM").bigEndian (0x7ffffff0, 4).text ("AIFFCOMT").bigEndian (2, 4).bigEndian (0xffff, 2) },
        // A broadcast-extension chunk declaring 0xF0000000 bytes was allocated whole (4 GiB).
        { "bext.wav", wav (1, 0).text ("bext").littleEndian (0xf0000000, 4) },
        // 8,193 channels of an extensible format with no speaker mask: undefined behaviour in
        // JUCE's channel layout, before any cap could refuse it.
        { "extensible.wav", Bytes().text ("RIFF").littleEndian (0x1e0, 4).text ("WAVEfmt ").littleEndian (0xf9100010, 4).littleEndian (0xfffe, 2).littleEndian (8193, 2) },
    };

    expectResponsesRefused (rows, [] (const auto&) { return juce::String ("IR must be a readable audio file of at most 10 seconds: "); });
}

// Responses a reader would have misread: JUCE's WAV and AIFF readers copy samples of 8, 16, 24
// and 32 bits and report success for any other width without writing a sample, so a 12-bit AIFF
// of silence played whatever the heap held (a peak of 0.65 in the response); and they read 16-
// and 24-bit samples tagged as floats as float bit patterns (peaks of 6.7e8 in the response,
// +145 dBFS at the output). Samples no response holds are refused once read.
TEST (HostileFiles, ResponsesTheReadersWouldMisreadAreRefused)
{
    const juce::String header = "IR must be a readable audio file of at most 10 seconds: ";
    const juce::String read = "Unable to read IR: ";
    struct Row
    {
        const char* name;
        Bytes bytes;
        juce::String message;
    };
    const Row rows[] = {
        { "12 bits.aiff", aiff (1, 12, 64), header },
        { "4 bits stereo.aiff", aiff (2, 4, 64), header },
        { "64 bits.aiff", aiff (1, 64, 64), header },
        { "20 bits.wav", wavHolding (1, 1, 20, repeated ({ 0, 0, 0 }, 64)), header },
        { "4 bits stereo.wav", wavHolding (1, 2, 4, repeated ({ 0 }, 64)), header },
        // 20000 and 0x4E2000, read as the bit patterns of floats: 6.7e8.
        { "16-bit floats.wav", wavHolding (3, 1, 16, repeated ({ 0x20, 0x4e }, 64)), header },
        { "24-bit floats.wav", wavHolding (3, 1, 24, repeated ({ 0x00, 0x20, 0x4e }, 64)), header },
        { "16-bit floats.aifc", aiff (1, 16, 64, "fl32"), header },
        { "beyond any response.wav", wavHolding (3, 1, 32, floatSound ({ 0.5f, 1500.0f, -0.25f, 0.0f })), read },
        { "not a number.wav", wavHolding (3, 1, 32, floatSound ({ 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f })), read },
    };

    expectResponsesRefused (rows, [] (const auto& row) { return row.message; });
}

// Every width the readers decode still reads, at its value (ChainBuild.RealCapturesAndResponses
// reads the real responses).
TEST (HostileFiles, ResponsesOfEveryWidthTheReadersDecodeStillRead)
{
    using vantor::test::chain::Scratch;
    const Scratch scratch;
    const float sound[] = { 0.5f, -0.25f, 0.125f, 0.0f };
    juce::AudioBuffer<float> buffer (1, 4);
    for (int i = 0; i < 4; ++i)
        buffer.setSample (0, i, sound[i]);

    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    for (auto* format : std::initializer_list<juce::AudioFormat*> { &wavFormat, &aiffFormat })
        for (const int bits : format->getPossibleBitDepths()) // 8, 16, 24 and for WAV 32 (floats)
        {
            const auto file = scratch.file (juce::String (bits) + format->getFileExtensions()[0]);
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                writer->writeFromAudioSampleBuffer (buffer, 0, 4);
            }
            juce::String message;
            const auto response = readOrRefuse (file, message);
            ASSERT_TRUE (response.has_value()) << file.getFileName() << ": " << message;
            ASSERT_EQ (response->samples.getNumSamples(), 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR (response->samples.getSample (0, i), sound[i], 1.0 / 128) << file.getFileName();
        }
}

// JUCE's FLAC reader reports success for any read and hands out zeros for whatever the decoder
// did not deliver: the first half of a FLAC response read as 2 x 4097 frames of silence, and the
// cabinet went quiet without a word. A FLAC response plays what decodes intact from its start,
// as a WAV file cut short keeps the samples it has; one with nothing intact is refused.
TEST (HostileFiles, FlacResponsesPlayOnlyWhatDecodesIntact)
{
    using vantor::test::chain::Scratch;
    const Scratch scratch;
    const auto flacOf = [&] (int frames)
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, noise (random));
        const auto file = scratch.file ("source.flac");
        file.deleteFile();
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return std::pair { buffer, bytes };
    };
    // JUCE's writer makes frames of 4096 samples: 4097 take two, 10000 three, of about 24 KB each.
    const auto shortFile = flacOf (4097).second;
    const auto [sound, whole] = flacOf (10000);
    auto damaged = whole;
    static_cast<std::uint8_t*> (damaged.getData())[whole.getSize() * 6 / 10] ^= 0x55;

    struct Row
    {
        const char* name;
        juce::MemoryBlock bytes;
        int frames; // 0: refused
    };
    const Row rows[] = {
        { "the whole file.flac", whole, 10000 },
        { "cut inside its first frame.flac", juce::MemoryBlock (shortFile.getData(), shortFile.getSize() / 2), 0 },
        { "cut inside its third frame.flac", juce::MemoryBlock (whole.getData(), whole.getSize() - 100), 8192 },
        { "a byte damaged in its second frame.flac", damaged, 4096 },
    };
    for (const auto& row : rows)
    {
        const auto file = scratch.file (row.name);
        file.replaceWithData (row.bytes.getData(), row.bytes.getSize());
        juce::String message;
        const auto response = readOrRefuse (file, message);
        if (row.frames == 0)
        {
            EXPECT_FALSE (response.has_value()) << row.name;
            EXPECT_EQ (message, juce::String ("Unable to read IR: ") + row.name);
            continue;
        }
        ASSERT_TRUE (response.has_value()) << row.name << ": " << message;
        EXPECT_EQ (response->samples.getNumSamples(), row.frames) << row.name;
        if (response->samples.getNumSamples() != row.frames)
            continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < row.frames; ++i)
                ASSERT_NEAR (response->samples.getSample (c, i), sound.getSample (c, i), 1.0e-6f) << row.name << " sample " << i;
    }
}

// Metadata that JUCE's readers would have trusted, inside well-formed files: the sound still
// reads, whatever the chunks around it hold.
TEST (HostileFiles, ResponsesReadTheirSoundWhateverMetadataSurroundsIt)
{
    const std::int16_t frames[] = { 16384, -16384, 8192, 0 };
    const auto sound = [&] (bool bigEndian)
    {
        Bytes b;
        for (auto v : frames)
            bigEndian ? b.bigEndian ((std::uint16_t) v, 2) : b.littleEndian ((std::uint16_t) v, 2);
        return b.data;
    };
    const auto append = [] (Bytes& b, const std::vector<std::uint8_t>& more) { b.data.insert (b.data.end(), more.begin(), more.end()); };

    // WAV: a broadcast chunk and a cue chunk announcing a billion cues before the data, a list after it.
    Bytes wave = wav (1, 0);
    wave.data.resize (12); // the header again, with the RIFF length set below
    wave.text ("fmt ").littleEndian (16, 4).littleEndian (1, 2).littleEndian (1, 2);
    wave.littleEndian (48000, 4).littleEndian (96000, 4).littleEndian (2, 2).littleEndian (16, 2);
    wave.text ("bext").littleEndian (700, 4);
    wave.data.resize (wave.data.size() + 700);
    wave.text ("cue ").littleEndian (4, 4).littleEndian (1000000000, 4);
    wave.text ("data").littleEndian (8, 4);
    append (wave, sound (false));
    wave.text ("LIST").littleEndian (0x7fffffff, 4).text ("adtl");
    const auto riffLength = (std::uint32_t) wave.data.size() - 8;
    for (int i = 0; i < 4; ++i)
        wave.data[(size_t) (4 + i)] = (std::uint8_t) (riffLength >> (8 * i));

    // AIFF: a comment chunk announcing 65,535 comments, then the sound.
    Bytes aiffFile;
    aiffFile.text ("FORM").bigEndian (4 + 26 + 10 + 16 + 8, 4).text ("AIFF");
    aiffFile.text ("COMM").bigEndian (18, 4).bigEndian (1, 2).bigEndian (4, 4).bigEndian (16, 2);
    aiffFile.bigEndian (0x400E, 2).bigEndian (0xBB800000, 4).bigEndian (0, 4);
    aiffFile.text ("COMT").bigEndian (2, 4).bigEndian (0xffff, 2);
    aiffFile.text ("SSND").bigEndian (8 + 8, 4).bigEndian (0, 4).bigEndian (0, 4);
    append (aiffFile, sound (true));

    const auto folder = juce::File::createTempFile ("hostile");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& [name, bytes] : { std::pair { "metadata.wav", wave }, std::pair { "metadata.aiff", aiffFile } })
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data.data(), bytes.data.size());
        juce::String message;
        const auto response = readOrRefuse (file, message);
        ASSERT_TRUE (response.has_value()) << name << ": " << message;
        EXPECT_EQ (response->sampleRate, 48000.0) << name;
        ASSERT_EQ (response->samples.getNumSamples(), 4) << name;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (response->samples.getSample (0, i), frames[i] / 32768.0f) << name << " sample " << i;
    }
    folder.deleteRecursively();
}

// JUCE's XML reader steps over the end of its text on a bad UTF-8 lead byte at the end of a
// quoted value or inside a closing tag (reads outside the buffer, seen by AddressSanitizer),
// loops for ever on a processing instruction followed by text, and recurses once per nested
// element (100,000 levels overflowed the stack). Such blobs are
// refused before it reads them, and what was loaded stays.
TEST (HostileFiles, StateBlobsTheXmlReaderCannotTakeAreRefused)
{
    auto badLeadByte = textOf ("<VANTOR_A2 schema=\"4\"><PARAM id=\"");
    badLeadByte.push_back (0xff);
    // Lead bytes of four-byte characters without their continuation bytes: JUCE's own UTF-8
    // check passes these.
    auto leadsOnly = textOf ("<VANTOR_A2 schema=\"4\"></VA");
    leadsOnly.insert (leadsOnly.end(), 43, 0xf1);
    for (auto c : std::string ("NTOR_A2>"))
        leadsOnly.push_back ((std::uint8_t) c);

    std::string deep = "<VANTOR_A2 schema=\"4\">";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    // Restoring and saving these took minutes: JUCE searches an element's attributes on every
    // insertion. Numbered names, as duplicates are refused on their own.
    std::string manyAttributes = "<VANTOR_A2 schema=\"4\"><PARAM id=\"bass\" value=\"1\"";
    for (int i = 0; i < 80000; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";
    manyAttributes += "/></VANTOR_A2>";

    struct Row
    {
        const char* name;
        Bytes blob;
    };
    const Row rows[] = {
        { "bad UTF-8 lead byte", stateBlob (badLeadByte) },
        { "lead bytes without continuations", stateBlob (leadsOnly) },
        { "100,000 nested elements", stateBlob (textOf (deep)) },
        // JUCE's reader skips the instruction, rolls back to read the text and repeats for ever.
        { "processing instruction before text", stateBlob (textOf ("<VANTOR_A2><?a?>b</VANTOR_A2>")) },
        // Found by fuzzing: JUCE's reader steps over the character after the digits, here the
        // terminator, and reads on out of its buffer.
        { "character reference cut short by the end", stateBlob (textOf ("<VANTOR_A2 schema=\"4\">&#x4")) },
        { "character reference cut short in an attribute", stateBlob (textOf ("<VANTOR_A2 file0=\"&#X")) },
        // ... or over a zero byte into text no check saw, which hung it as above.
        { "character reference cut short by a zero byte", stateBlob (textOf (std::string ("<VANTOR_A2 schema=\"4\">&#xd") + '\0' + "<?a?>b</VANTOR_A2>")) },
        // JUCE's reader expands the entity into itself until the stack overflows.
        { "an entity that names itself", stateBlob (textOf (R"(<!DOCTYPE a [<!ENTITY x "&ax;">]><VANTOR_A2 schema="4">&x;</VANTOR_A2>)")) },
        { "80,000 attributes on one element", stateBlob (textOf (manyAttributes)) },
        // Found by fuzzing: the tree kept both, restored the first and saved the second.
        { "an attribute named twice", stateBlob (textOf (R"(<VANTOR_A2 file0="/a.nam" file0="/b.nam" schema="4"/>)")) },
        { "an attribute named twice in a child", stateBlob (textOf (R"(<VANTOR_A2 schema="4"><PARAM id="bass" id="treble" value="1"/></VANTOR_A2>)")) },
    };

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    const juce::File amp ("/captures/amp.nam");
    p->loadModelFile (FileSlot::amplifier, amp);
    setParameter (*p, "bass", 7.0f);
    for (const auto& row : rows)
    {
        p->setStateInformation (row.blob.data.data(), (int) row.blob.data.size());
        EXPECT_EQ (p->getStatusMessage(), "This preset is not a Vantor2 preset.") << row.name;
        EXPECT_EQ (p->getModelFile (FileSlot::amplifier), amp) << row.name;
        EXPECT_NEAR (rawValue (*p, "bass"), 7.0f, 1e-4f) << row.name;
    }

    // Nesting within the cap still restores: the check counts elements, not characters.
    const auto saved = [&]
    {
        juce::MemoryBlock block;
        p->getStateInformation (block);
        return block;
    }();
    auto q = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    q->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (q->getModelFile (FileSlot::amplifier), amp);
    EXPECT_NEAR (rawValue (*q, "bass"), 7.0f, 1e-4f);
}

// The parameter tree reads a value from the first child with the parameter's id, of any type:
// a misspelt element carried "nan" past the range check into the parameter and back out
// through getStateInformation (a NaN converted to int inside JUCE's number formatting, which
// clang's UndefinedBehaviorSanitizer reports). An old blob's "nan" high cut took the same
// road through the schema conversion.
TEST (HostileFiles, ValuesOfElementsOfAnyTypeAreKeptInRange)
{
    // Found by fuzzing: JUCE's number reader overflowed an int on the exponent's digits.
    const juce::String xml = R"(<VANTOR_A2 schema="4"><PAPAM id="bass" value="nan"/><X id="treble" value="1e300"/>)"
                             R"(<PARAM id="output" value="1e0000000000001229782938247303441"/></VANTOR_A2>)";
    const auto blob = stateBlob (textOf (xml.toStdString()));
    const auto oldBlob = stateBlob (textOf (R"(<VANTOR_A2 schema="3"><PARAM id="highCut" value="nan"/></VANTOR_A2>)"));
    // Found by fuzzing: the same overflow in the old blob's high cut.
    const auto oldBlobLongExponent = stateBlob (textOf (R"(<VANTOR_A2 schema="3"><PARAM id="highCut" value="0e4000002000000000"/></VANTOR_A2>)"));

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->setStateInformation (oldBlobLongExponent.data.data(), (int) oldBlobLongExponent.data.size());
    EXPECT_EQ (rawValue (*p, "highCut"), 10.0f); // zero, inverted
    p->setStateInformation (oldBlob.data.data(), (int) oldBlob.data.size());
    p->setStateInformation (blob.data.data(), (int) blob.data.size());
    for (const char* id : { "bass", "treble", "highCut", "output" })
    {
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p->parameters.getParameter (id));
        const float v = rawValue (*p, id);
        EXPECT_TRUE (std::isfinite (v)) << id;
        EXPECT_GE (v, parameter->getNormalisableRange().start) << id;
        EXPECT_LE (v, parameter->getNormalisableRange().end) << id;
    }
    // An exponent beyond any double is a value out of range: the default.
    const auto* output = dynamic_cast<juce::RangedAudioParameter*> (p->parameters.getParameter ("output"));
    EXPECT_NEAR (rawValue (*p, "output"), output->convertFrom0to1 (output->getDefaultValue()), 1e-4f);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto text = saved.toString();
    EXPECT_FALSE (text.containsIgnoreCase ("nan")) << text;
}

// Closing the plug-in while a slow document loads used to wait for the whole load (minutes for
// documents within every cap then). The loader now gives up at the next check of its flag:
// every thousand values parsed or weights read, every megabyte of a new buffer zeroed, every
// partition of a long filter transformed and every few milliseconds of model work; and it frees
// a large document in place (the JSON library's own way took up to 400 ms for a million
// weights). The documents are among the slowest the engine accepts, each stopped early (in
// parsing or allocating) and later (in its prewarm).
TEST (HostileFiles, ClosingTheProcessorStopsASlowLoad)
{
    using nlohmann::json;
    const auto document = namDocument;
    const auto lstm = [&] (std::size_t hidden, double rate)
    {
        return document ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } },
                         4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1, rate);
    };
    const std::size_t channels = 4, layers = 16, kernel = 3;
    const json wavenetArray { { "input_size", 1 }, { "condition_size", 1 }, { "channels", channels }, { "head_size", 1 },
                              { "kernel_size", kernel }, { "dilations", std::vector<int> (layers, 65535) },
                              { "activation", "Tanh" }, { "gated", false }, { "head_bias", true } };

    const struct
    {
        const char* name;
        json document;
    } rows[] = {
        { "LSTM 1 x 256 at 48 kHz, 6.6e9 multiply-adds of prewarm", lstm (256, 48000.0) },
        { "LSTM 1 x 510 at 8 kHz, 4 MB of text, through the rate island", lstm (510, 8000.0) },
        { "WaveNet of 4 channels, 16 layers of dilation 65535: 64 MiB of histories",
          document ("WaveNet", { { "layers", { wavenetArray } }, { "head", nullptr }, { "head_scale", 0.02 } },
                    channels + layers * (kernel * channels * channels + 3 * channels + channels * channels) + channels + 2, 48000.0) },
        { "Linear of 2^20 taps: a second of transforms and 128 MiB of history",
          document ("Linear", { { "receptive_field", 1 << 20 }, { "bias", true } }, (1 << 20) + 1, 48000.0) },
    };
    for (const auto& row : rows)
    {
        const auto folder = juce::File::createTempFile ("hostile");
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile ("slow.nam");
        ASSERT_TRUE (file.replaceWithText (row.document.dump()));

        for (const int delay : { 50, 400 })
        {
            SCOPED_TRACE (std::string (row.name) + ", closed after " + std::to_string (delay) + " ms");
            auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            p->prepareToPlay (48000.0, 512); // builds the empty chain here, so the loader builds the file
            p->loadModelFile (FileSlot::amplifier, file);
            ASSERT_TRUE (waitFor ([&] { return VantorAudioProcessorProbe::building (*p); }));
            juce::Thread::sleep (delay);

            // Only the destructor is timed. 500 ms leaves room for a loaded machine: the loader
            // stops within milliseconds of work, and the whole destructor took 10 to 70 ms here.
            const auto start = std::chrono::steady_clock::now();
            p.reset();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count(), 500);
        }
        folder.deleteRecursively();
    }
}

// Documents within every limit of one model that ask for gigabytes as a whole, through the
// models nested in them: 64 chains of 64 chains of 2 filters (1.2 MB) ran a loader out of
// 4 GB after 35 s at blocks of 4096. The engine weighs the whole document before it builds
// any of it, so the file is refused at once with its message and the amplifier that plays
// keeps playing.
TEST (HostileFiles, ModelDocumentsTooLargeAsAWholeAreRefused)
{
    using nlohmann::json;
    using vantor::test::chain::Scratch;
    const auto filter = [] (int in, int out)
    {
        return json { { "version", "0.5.4" }, { "architecture", "Linear" },
                      { "config", { { "receptive_field", 1 }, { "bias", false }, { "in_channels", in }, { "out_channels", out } } },
                      { "weights", { 0.5 } } };
    };
    const auto chain = [] (std::vector<json> children)
    {
        return json { { "version", "0.5.4" }, { "architecture", "Sequential" }, { "config", { { "models", std::move (children) } } },
                      { "sample_rate", 48000 }, { "weights", json::array() } };
    };
    const auto copies = [] (int count, const json& document) { return std::vector<json> ((std::size_t) count, document); };
    // Each submodel a mono chain through a filter of 64 channels: 53 M floats at the longest
    // block of a 48 kHz model, within the limit alone.
    json submodels = json::array();
    for (int i = 1; i <= 3; ++i)
        submodels.push_back ({ { "max_value", i / 3.0 }, { "model", chain ({ filter (1, 64), filter (64, 64), filter (64, 1) }) } });

    const struct
    {
        const char* name;
        json document;
        juce::String message;
    } rows[] = {
        { "64 chains of 64 chains of 2 filters", chain (copies (64, chain (copies (64, chain (copies (2, filter (1, 1))))))),
          "nested.nam: Model document makes 12353 models, more than the limit of 256" },
        { "a container of 3 chains through 64 channels", json { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" },
                                                                 { "config", { { "submodels", submodels } } }, { "weights", json::array() } },
          "nested.nam: Model document needs " },
    };

    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", vantor::test::chain::tanhWaveNet (0.5));
    const auto level = [] (VantorAudioProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, 256);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 0, 256);
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = scratch.writeJson ("nested.nam", row.document);
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        setParameter (*p, "gateEnabled", 0.0f);
        setParameter (*p, "irEnabled", 0.0f);
        p->prepareToPlay (48000.0, 256);
        p->loadModelFile (FileSlot::amplifier, amp);
        ASSERT_TRUE (waitFor ([&] { level (*p); return ! p->reloadPending.load(); }));
        ASSERT_EQ (p->getStatusMessage(), "");

        p->loadModelFile (FileSlot::amplifier, file);
        EXPECT_TRUE (waitFor ([&] { level (*p); return ! p->reloadPending.load(); }));
        EXPECT_TRUE (p->getStatusMessage().startsWith (row.message)) << p->getStatusMessage();
        EXPECT_EQ (p->getModelFile (FileSlot::amplifier), amp);
        EXPECT_GT (level (*p), 0.0f);
    }
}

// A restored state with one file that fails made the build fall back to what played before for
// every slot, and the next save named those paths instead of the restored ones; only missing
// files were remembered. Each path a restore names must survive into the next save until the
// user changes that slot. The host restores first and prepares after, into a fresh plug-in or
// into one that already plays other files.
TEST (HostileFiles, RestoredPathsSurviveAFailedRestore)
{
    using vantor::test::chain::Scratch;
    Scratch scratch;
    const auto model = [&] (const char* name, double gain)
    { return scratch.writeJson (name, vantor::test::chain::tanhWaveNet (gain)).getFullPathName(); };
    const auto response = [&] (const char* name)
    { return scratch.writeWav (name, { vantor::test::chain::impulse (32, 0) }, 48000.0).getFullPathName(); };

    const auto playingAmp = model ("playing.nam", 0.5), playingResponse = response ("playing.wav");
    const auto amp = model ("amp.nam", 0.7), cab = response ("cab.wav"), other = response ("other.wav");
    const auto missingAmp = scratch.file ("gone.nam").getFullPathName();
    const auto missingCab = scratch.file ("gone.wav").getFullPathName();
    const auto corruptAmp = scratch.writeText ("corrupt.nam", "{ not json").getFullPathName();
    const auto corruptCab = scratch.writeText ("corrupt.wav", "RIFF, but not audio").getFullPathName();

    struct Row
    {
        const char* name;
        juce::String amp, responseA, responseB;
    };
    const Row rows[] {
        { "existing amplifier, missing response", amp, missingCab, "" },
        { "missing amplifier, existing response", missingAmp, cab, "" },
        { "corrupt amplifier, existing responses", corruptAmp, cab, other },
        { "existing amplifier, corrupt response", amp, corruptCab, cab },
        { "everything loads", amp, cab, other },
    };

    const auto saveOf = [] (VantorAudioProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    };

    for (const auto& row : rows)
    {
        for (const bool alreadyPlaying : { false, true })
        {
            SCOPED_TRACE (juce::String (row.name) + (alreadyPlaying ? ", into a plug-in that plays" : ", into a fresh plug-in"));
            auto source = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            source->loadModelFile (FileSlot::amplifier, juce::File (row.amp));
            source->loadImpulseResponse (FileSlot::responseA, juce::File (row.responseA));
            source->loadImpulseResponse (FileSlot::responseB, juce::File (row.responseB));
            juce::MemoryBlock project;
            source->getStateInformation (project);

            auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            if (alreadyPlaying)
            {
                p->loadModelFile (FileSlot::amplifier, juce::File (playingAmp));
                p->loadModelFile (FileSlot::pedal, juce::File (playingAmp));
                p->loadImpulseResponse (FileSlot::responseA, juce::File (playingResponse));
                p->prepareToPlay (48000.0, 256);
                ASSERT_EQ (p->getStatusMessage(), "");
            }
            p->setStateInformation (project.getData(), (int) project.getSize());
            p->prepareToPlay (48000.0, 256);

            auto saved = saveOf (*p);
            EXPECT_EQ (saved->getStringAttribute ("file0"), row.amp);
            EXPECT_EQ (saved->getStringAttribute ("file1"), "");
            EXPECT_EQ (saved->getStringAttribute ("file2"), row.responseA);
            EXPECT_EQ (saved->getStringAttribute ("file3"), row.responseB);
            EXPECT_EQ (saved->getStringAttribute ("namAmp"), row.amp);

            // A slot the user changes saves the new choice; the others still name the restore.
            p->loadImpulseResponse (FileSlot::responseB, juce::File (playingResponse));
            saved = saveOf (*p);
            EXPECT_EQ (saved->getStringAttribute ("file3"), playingResponse);
            EXPECT_EQ (saved->getStringAttribute ("file0"), row.amp);
            EXPECT_EQ (saved->getStringAttribute ("file2"), row.responseA);
        }
    }
}

namespace
{
/** A host block of two channels of a quiet constant. */
juce::AudioBuffer<float> quietBlock (int samples = 64)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.1f, samples);
    return b;
}

/** Plays blocks until the chain of the newest request is installed, for at most timeoutMs. */
bool playUntilInstalled (VantorAudioProcessor& p, int timeoutMs = 5000)
{
    return waitFor ([&] {
        runBlock (p, quietBlock());
        return ! p.reloadPending.load();
    }, timeoutMs);
}

juce::MemoryBlock savedState (VantorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

// A newer request did not stop a slow load: the loader finished the old documents (25.5 s and
// 4.39 GB for one accepted model) and only then built what was asked for. Every request that
// leaves the build under way behind now stops it the way closing the processor does. The slow
// documents are among the slowest the engine accepts, as amplifier and pedal, each built once
// per channel: the new chain came 4 to 6 s after the request here. Only the time to the new
// chain is bounded, generously for a loaded machine: it now takes 20 to 30 ms.
TEST (HostileFiles, ANewerRequestStopsASlowLoad)
{
    using namespace vantor::test::chain;
    Scratch scratch;
    const auto good = scratch.writeJson ("good.nam", tanhWaveNet (0.5));
    const auto slow = scratch.writeJson ("slow.nam", namDocument ("Linear", { { "receptive_field", 1 << 20 }, { "bias", true } },
                                                                  (1 << 20) + 1, 48000.0));
    juce::MemoryBlock goodState;
    {
        auto source = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        source->loadModelFile (FileSlot::amplifier, good);
        source->getStateInformation (goodState);
    }

    struct Row
    {
        const char* name;
        std::function<void (VantorAudioProcessor&)> request;
        juce::String expectedAmp;
    };
    const Row rows[] = {
        { "the good amplifier again, and no pedal", [&] (auto& p) { p.loadModelFile (FileSlot::amplifier, good); p.loadModelFile (FileSlot::pedal, {}); },
          good.getFullPathName() },
        { "every file cleared", [] (auto& p) { p.clearAllFiles(); }, "" },
        { "a state restored", [&] (auto& p) { p.setStateInformation (goodState.getData(), (int) goodState.getSize()); },
          good.getFullPathName() },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        p->prepareToPlay (48000.0, 512);
        p->loadModelFile (FileSlot::amplifier, good);
        ASSERT_TRUE (playUntilInstalled (*p));

        p->loadModelFile (FileSlot::amplifier, slow);
        p->loadModelFile (FileSlot::pedal, slow);
        ASSERT_TRUE (waitFor ([&] { return VantorAudioProcessorProbe::building (*p); }));
        juce::Thread::sleep (200);
        ASSERT_TRUE (VantorAudioProcessorProbe::building (*p)) << "the slow documents loaded too fast to be overtaken";

        const auto start = std::chrono::steady_clock::now();
        row.request (*p);
        bool slowLoaded = false;
        const bool installed = waitFor ([&] {
            runBlock (*p, quietBlock());
            const auto loaded = VantorAudioProcessorProbe::files (*p).loaded().paths;
            slowLoaded = slowLoaded || loaded[0] == slow.getFullPathName() || loaded[1] == slow.getFullPathName();
            return ! p->reloadPending.load();
        }, 20000);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();

        EXPECT_TRUE (installed);
        EXPECT_LT (elapsed, 1000);
        EXPECT_FALSE (slowLoaded);
        EXPECT_EQ (p->getModelFile (FileSlot::amplifier).getFullPathName(), row.expectedAmp);
        EXPECT_EQ (p->getModelFile (FileSlot::pedal), juce::File());
        EXPECT_EQ (p->getStatusMessage(), "");
    }
}

// Rendering offline, a refused file's message was lost in about one run of ten: the loader
// accepted the fall-back with the message, then the render's own rebuild of the same fall-back
// accepted it again with an empty one. Both orders are played here: the loader first (made
// certain by waiting for its message), and the render first.
TEST (HostileFiles, AnOfflineRebuildKeepsTheMessageOfARefusedFile)
{
    using namespace vantor::test::chain;
    Scratch scratch;
    const auto good = scratch.writeJson ("good.nam", tanhWaveNet (0.5));
    auto kernelZero = tanhWaveNet (0.5);
    kernelZero["config"]["layers"][0]["kernel_size"] = 0;
    const auto refused = scratch.writeJson ("kernel_zero.nam", kernelZero);

    for (const bool loaderFirst : { true, false })
    {
        SCOPED_TRACE (loaderFirst ? "the loader accepts first" : "the render rebuilds first");
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        p->setNonRealtime (true);
        p->prepareToPlay (48000.0, 512);
        p->loadModelFile (FileSlot::amplifier, good);
        runBlock (*p, quietBlock());
        ASSERT_EQ (p->getModelFile (FileSlot::amplifier), good);

        for (int run = 0; run < 20; ++run)
        {
            p->loadModelFile (FileSlot::amplifier, refused);
            if (loaderFirst)
            {
                ASSERT_TRUE (waitFor ([&] { return p->getStatusMessage().isNotEmpty(); }));
            }
            runBlock (*p, quietBlock());
            runBlock (*p, quietBlock());
            EXPECT_TRUE (p->getStatusMessage().startsWith ("kernel_zero.nam: ")) << "run " << run << ": " << p->getStatusMessage();
            EXPECT_EQ (p->getModelFile (FileSlot::amplifier), good);
        }
    }
}

// The parameter tree kept every element of a restored blob, so whatever a blob held was saved
// again: 100,000 copies of one parameter's element restored, and the next save was 3.0 MB.
// A restore reads one value per parameter, the one the tree read before (the last element
// carrying its id), and the save holds one element per parameter.
TEST (HostileFiles, StateBlobsAreSavedWithOneElementPerParameter)
{
    const auto repeated = [] (const std::string& element, int count)
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += element;
        return s;
    };
    struct Row
    {
        const char* name;
        std::string children;
        float bass;
    };
    const Row rows[] = {
        { "100,000 copies of one element", repeated (R"(<PARAM id="bass" value="3"/>)", 100000), 3.0f },
        { "the last of differing copies", R"(<PARAM id="bass" value="3"/><PARAM id="bass" value="4"/>)", 4.0f },
        { "100,000 elements of no parameter", repeated (R"(<PARAM id="nothing" value="3"/>)", 100000) + R"(<PARAM id="bass" value="2"/>)", 2.0f },
        { "elements inside a parameter's", R"(<PARAM id="bass" value="6">)" + repeated ("<a/>", 100000) + "</PARAM>", 6.0f },
        { "an element of another type", R"(<X id="bass" value="8" other="1"/>)", 8.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto blob = stateBlob (textOf (R"(<VANTOR_A2 schema="4" file2="/irs/a.wav">)" + row.children + "</VANTOR_A2>"));
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        p->setStateInformation (blob.data.data(), (int) blob.data.size());
        EXPECT_EQ (p->getStatusMessage(), "");
        EXPECT_FLOAT_EQ (rawValue (*p, "bass"), row.bass);
        EXPECT_EQ (p->getImpulseResponseFile (FileSlot::responseA).getFullPathName(), "/irs/a.wav");

        const auto saved = savedState (*p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        juce::StringArray ids;
        for (const auto* child : xml->getChildIterator())
        {
            EXPECT_EQ (child->getTagName(), "PARAM");
            EXPECT_EQ (child->getNumChildElements(), 0);
            EXPECT_FALSE (child->hasAttribute ("other"));
            ids.add (child->getStringAttribute ("id"));
        }
        ids.sort (false);
        juce::StringArray expected;
        for (const auto* parameter : p->getParameters())
            expected.add (dynamic_cast<const juce::RangedAudioParameter*> (parameter)->paramID);
        expected.sort (false);
        EXPECT_EQ (ids, expected);
        EXPECT_LT (saved.getSize(), 4096u);

        // What was saved restores to the same bytes.
        auto q = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        q->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (savedState (*q), saved);
    }
}

// A path no file can have (longer than vantor::limits::maxPathBytes) is refused before anything
// is done with it: a state naming one of 10 MB kept the loader busy for 10 s, and the next save
// was 20 MB. From a file slot the request changes nothing but the status; in a state the path
// is left out, its slot restores empty and the rest of the state restores; the preset reader
// refuses the file. A path of exactly the limit is still taken.
TEST (HostileFiles, PathsLongerThanAnyFileCanHaveAreRefused)
{
    const auto pathOf = [] (std::size_t bytes)
    {
        std::string s = "/";
        while (s.size() + 5 <= bytes)
            s += "abcd/";
        s.resize (bytes - 4, 'x');
        return juce::String (s + ".nam");
    };
    const auto atLimit = pathOf ((std::size_t) vantor::limits::maxPathBytes);
    const auto tooLong = pathOf ((std::size_t) vantor::limits::maxPathBytes + 1);
    const auto huge = pathOf (10'000'000);
    ASSERT_EQ (atLimit.getNumBytesAsUTF8(), (std::size_t) vantor::limits::maxPathBytes);
    ASSERT_EQ (tooLong.getNumBytesAsUTF8(), (std::size_t) vantor::limits::maxPathBytes + 1);

    // File slots.
    const juce::File playing ("/captures/amp.nam");
    for (const auto& path : { tooLong, huge })
    {
        struct Row
        {
            const char* name;
            std::function<void (VantorAudioProcessor&, const juce::File&)> load;
        };
        const Row rows[] = {
            { "amplifier", [] (auto& p, const auto& f) { p.loadModelFile (FileSlot::amplifier, f); } },
            { "amplifier bundle", [] (auto& p, const auto& f) { p.loadModelFile (FileSlot::amplifier, f.withFileExtension ("vtr")); } },
            { "pedal", [] (auto& p, const auto& f) { p.loadModelFile (FileSlot::pedal, f); } },
            { "response A", [] (auto& p, const auto& f) { p.loadImpulseResponse (FileSlot::responseA, f); } },
            { "response B", [] (auto& p, const auto& f) { p.loadImpulseResponse (FileSlot::responseB, f); } },
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + ", " + juce::String (path.length()) + " bytes");
            auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            p->loadModelFile (FileSlot::amplifier, playing);
            const int generation = VantorAudioProcessorProbe::generation (*p);
            row.load (*p, juce::File (path));
            EXPECT_EQ (p->getStatusMessage(), "This file's path is too long to open.");
            EXPECT_EQ (VantorAudioProcessorProbe::generation (*p), generation);
            EXPECT_EQ (rawValue (*p, "engineMode"), 0.0f);
            EXPECT_EQ (p->getModelFile (FileSlot::amplifier), playing);
            EXPECT_EQ (p->getModelFile (FileSlot::pedal), juce::File());
            EXPECT_EQ (p->getImpulseResponseFile (FileSlot::responseA), juce::File());
            EXPECT_EQ (p->getImpulseResponseFile (FileSlot::responseB), juce::File());
        }
    }
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->loadModelFile (FileSlot::pedal, juce::File (atLimit));
    EXPECT_EQ (p->getModelFile (FileSlot::pedal).getFullPathName(), atLimit);
    EXPECT_EQ (p->getStatusMessage(), "");

    // Saved states.
    for (const char* key : { "file0", "file1", "file2", "file3", "namAmp", "vtrAmp" })
    {
        for (const auto& path : { tooLong, huge })
        {
            SCOPED_TRACE (juce::String (key) + ", " + juce::String (path.length()) + " bytes");
            juce::XmlElement state ("VANTOR_A2");
            state.setAttribute ("schema", 4);
            state.setAttribute ("file1", "/captures/pedal.nam");
            state.setAttribute (key, path);
            auto bass = state.createNewChildElement ("PARAM");
            bass->setAttribute ("id", "bass");
            bass->setAttribute ("value", 7.0);
            juce::MemoryBlock blob;
            juce::AudioProcessor::copyXmlToBinary (state, blob);

            auto q = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            q->setStateInformation (blob.getData(), (int) blob.getSize());
            EXPECT_EQ (q->getStatusMessage(), "A file path in this preset is too long to open; its slot was left empty.");
            EXPECT_FLOAT_EQ (rawValue (*q, "bass"), 7.0f);
            EXPECT_EQ (q->getModelFile (FileSlot::pedal).getFullPathName(), juce::String (key) == "file1" ? "" : "/captures/pedal.nam");
            const auto saved = savedState (*q);
            EXPECT_FALSE (saved.toString().contains ("abcd/abcd/")) << key;
        }
    }

    // Presets.
    juce::MemoryBlock bytes;
    EXPECT_EQ (vantor::readWholeFile (juce::File (tooLong), vantor::limits::maxPresetFileBytes, bytes), vantor::WholeFileRead::pathTooLong);
}

namespace
{
/** A host block of two channels of a 220 Hz sine at -12 dBFS. */
juce::AudioBuffer<float> toneBlock (int samples = 512)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
    return b;
}

/** Peak of what a block of toneBlock gives, once the chain has settled. */
float tonePeak (VantorAudioProcessor& p)
{
    for (int i = 0; i < 8; ++i)
        runBlock (p, toneBlock());
    return runBlock (p, toneBlock()).getMagnitude (0, 512);
}
} // namespace

// Model files that played at +270 to +590 dBFS or went silent without a word: a loudness of
// -300 (282 dB of gain in "Normalized"), an output level of 300 (288 dB in "Calibrated"),
// levels beyond float's range, a tap of 1e30, one of 3.5e38 (no float: its infinite output was
// silenced), and a model of zero weights. Each is refused where it is read with a plain
// sentence of what is wrong behind the file's name, from a slot and from a restored state, for
// the amplifier and the pedal; a VTR capture of loudness -300 likewise; and what played keeps
// playing.
TEST (HostileFiles, ModelsOfImplausibleLevelsOrOutputsLeaveWhatPlays)
{
    using nlohmann::json;
    using namespace vantor::test::chain;
    const auto linear = [] (double tap, json metadata = json::object())
    {
        return json { { "version", "0.5.4" }, { "architecture", "Linear" }, { "sample_rate", 48000 }, { "metadata", std::move (metadata) },
                      { "config", { { "receptive_field", 1 }, { "bias", false } } }, { "weights", { tap } } };
    };
    Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", tanhWaveNet (0.5));
    const auto pedal = scratch.writeJson ("pedal.nam", tanhWaveNet (0.8));

    const struct
    {
        const char* file;
        json document;
        const char* mode; // the output mode the level would have played in
        juce::String message;
    } rows[] = {
        { "loudness.nam", linear (0.5, { { "loudness", -300 } }), "Normalized", "loudness.nam: This model states a loudness of -300 dB, where captures state -70 to +30 dB." },
        { "tiny loudness.nam", linear (0.5, { { "loudness", -1e300 } }), "Normalized",
          "tiny loudness.nam: This model states a loudness of -1e+300 dB, where captures state -70 to +30 dB." },
        { "output level.nam", linear (0.5, { { "output_level_dbu", 300 } }), "Calibrated",
          "output level.nam: This model states an output level of +300 dBu, where captures state -60 to +60 dBu." },
        { "input level.nam", linear (0.5, { { "input_level_dbu", 1e300 } }), "Calibrated",
          "input level.nam: This model states an input level of +1e+300 dBu, where captures state -60 to +60 dBu." },
        { "loud tap.nam", linear (1e30), "Raw", "loud tap.nam: This model plays far too loud: its output goes beyond +60 dBFS." },
        { "no float.nam", linear (3.5e38), "Raw", "no float.nam: This model holds a number too large to play (3.5e+38)." },
        { "zero.nam", linear (0.0), "Raw",
          "zero.nam: This model makes no sound: its output does not follow its input." },
    };

    for (const auto& row : rows)
    {
        const auto crafted = scratch.writeJson (row.file, row.document);
        for (const auto slot : { FileSlot::amplifier, FileSlot::pedal })
        {
            for (const bool restored : { false, true })
            {
                SCOPED_TRACE (juce::String (row.file) + (slot == FileSlot::amplifier ? ", amplifier" : ", pedal") + (restored ? ", restored" : ", from the slot"));
                auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
                setParameter (*p, "outputMode", row.mode == juce::String ("Raw") ? 0.0f : row.mode == juce::String ("Normalized") ? 1.0f : 2.0f);
                p->prepareToPlay (48000.0, 512);
                p->loadModelFile (FileSlot::amplifier, amp);
                p->loadModelFile (FileSlot::pedal, pedal);
                ASSERT_TRUE (playUntilInstalled (*p));
                ASSERT_EQ (p->getStatusMessage(), "");
                const float before = tonePeak (*p);
                ASSERT_GT (before, 0.01f);

                if (restored)
                {
                    auto source = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
                    source->loadModelFile (FileSlot::amplifier, amp);
                    source->loadModelFile (FileSlot::pedal, pedal);
                    source->loadModelFile (slot, crafted);
                    setParameter (*source, "outputMode", rawValue (*p, "outputMode"));
                    const auto state = savedState (*source);
                    p->setStateInformation (state.getData(), (int) state.getSize());
                }
                else
                {
                    p->loadModelFile (slot, crafted);
                }
                ASSERT_TRUE (playUntilInstalled (*p));
                EXPECT_EQ (p->getStatusMessage(), row.message);
                // The slots show what plays.
                EXPECT_EQ (p->getModelFile (FileSlot::amplifier), amp);
                EXPECT_EQ (p->getModelFile (FileSlot::pedal), pedal);
                EXPECT_FLOAT_EQ (tonePeak (*p), before);
            }
        }
    }

    // A single VTR capture, in the VTR engine: the stored capture keeps no metadata, but a level no
    // capture states marks the file, as in the NAM engine.
    auto capture = vantor::test::tinyCapture (vantor::test::CaptureShape::small);
    const auto good = scratch.writeJson ("capture.nam", capture);
    capture["metadata"]["loudness"] = -300;
    const auto quiet = scratch.writeJson ("quiet capture.nam", capture);
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->setEngineMode (true);
    p->prepareToPlay (48000.0, 512);
    p->loadModelFile (FileSlot::amplifier, good);
    ASSERT_TRUE (playUntilInstalled (*p));
    ASSERT_EQ (p->getStatusMessage(), "");
    const float before = tonePeak (*p);
    ASSERT_GT (before, 0.0f);
    p->loadModelFile (FileSlot::amplifier, quiet);
    ASSERT_TRUE (playUntilInstalled (*p));
    EXPECT_EQ (p->getStatusMessage(), "Could not load files: quiet capture.nam: This model states a loudness of -300 dB, where captures state -70 to +30 dB.");
    EXPECT_EQ (p->getModelFile (FileSlot::amplifier), good);
    EXPECT_FLOAT_EQ (tonePeak (*p), before);
}
