// Damaged and crafted files that once crashed or hung a reader, kept small and built here
// byte by byte. Each must be refused with the reader's message and nothing else.

#include "ChainTestSupport.h"
#include "ImpulseResponse.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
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

/** A state blob in JUCE's binary XML form ("VC2!", the text's length, the text). */
Bytes stateBlob (const std::vector<std::uint8_t>& xmlText)
{
    Bytes b;
    b.text ("VC2!").littleEndian ((std::uint32_t) xmlText.size(), 4);
    b.data.insert (b.data.end(), xmlText.begin(), xmlText.end());
    return b;
}

std::vector<std::uint8_t> textOf (const std::string& s) { return { s.begin(), s.end() }; }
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

    const auto folder = juce::File::createTempFile ("hostile");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& row : rows)
    {
        const auto file = folder.getChildFile (row.name);
        file.replaceWithData (row.bytes.data.data(), row.bytes.data.size());
        juce::String message;
        EXPECT_FALSE (readImpulseResponse (file, message).has_value()) << row.name;
        EXPECT_EQ (message, juce::String ("IR must be a readable audio file of at most 10 seconds: ") + row.name);
    }
    folder.deleteRecursively();
}

// Responses a reader would have misread: JUCE's WAV and AIFF readers copy samples of 8, 16, 24
// and 32 bits and report success for any other width without writing a sample, so a 12-bit AIFF
// of silence played whatever the heap held (a peak of 0.65 in the response).
TEST (HostileFiles, ResponsesTheReadersWouldMisreadAreRefused)
{
    const juce::String header = "IR must be a readable audio file of at most 10 seconds: ";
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
    };

    const auto folder = juce::File::createTempFile ("hostile");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& row : rows)
    {
        const auto file = folder.getChildFile (row.name);
        file.replaceWithData (row.bytes.data.data(), row.bytes.data.size());
        juce::String message;
        EXPECT_FALSE (readImpulseResponse (file, message).has_value()) << row.name;
        EXPECT_EQ (message, row.message + row.name);
    }
    folder.deleteRecursively();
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
            const auto response = readImpulseResponse (file, message);
            ASSERT_TRUE (response.has_value()) << file.getFileName() << ": " << message;
            ASSERT_EQ (response->samples.getNumSamples(), 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR (response->samples.getSample (0, i), sound[i], 1.0 / 128) << file.getFileName();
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
        const auto response = readImpulseResponse (file, message);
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
    p->loadModelFile (0, amp);
    setParameter (*p, "bass", 7.0f);
    for (const auto& row : rows)
    {
        p->setStateInformation (row.blob.data.data(), (int) row.blob.data.size());
        EXPECT_EQ (p->getStatusMessage(), "This preset is not a Vantor2 preset.") << row.name;
        EXPECT_EQ (p->getModelFile (0), amp) << row.name;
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
    EXPECT_EQ (q->getModelFile (0), amp);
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
    const auto document = [] (const char* architecture, json config, std::size_t weights, double rate)
    {
        return json { { "version", "0.5.4" }, { "architecture", architecture }, { "config", std::move (config) },
                      { "sample_rate", rate }, { "weights", std::vector<float> (weights, 0.0f) } };
    };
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
            p->loadModelFile (0, file);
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
            source->loadModelFile (0, juce::File (row.amp));
            source->loadImpulseResponse (0, juce::File (row.responseA));
            source->loadImpulseResponse (1, juce::File (row.responseB));
            juce::MemoryBlock project;
            source->getStateInformation (project);

            auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            if (alreadyPlaying)
            {
                p->loadModelFile (0, juce::File (playingAmp));
                p->loadModelFile (1, juce::File (playingAmp));
                p->loadImpulseResponse (0, juce::File (playingResponse));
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
            p->loadImpulseResponse (1, juce::File (playingResponse));
            saved = saveOf (*p);
            EXPECT_EQ (saved->getStringAttribute ("file3"), playingResponse);
            EXPECT_EQ (saved->getStringAttribute ("file0"), row.amp);
            EXPECT_EQ (saved->getStringAttribute ("file2"), row.responseA);
        }
    }
}
