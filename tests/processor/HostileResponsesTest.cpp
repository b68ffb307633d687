// Impulse-response files that JUCE's FLAC and Ogg Vorbis readers crashed on, hung on, or read
// as silence or noise, and responses that read well but would raise the output by tens of
// decibels or play as silence: each is refused with its sentence, or read as far as it is
// intact. Well-formed FLAC and Ogg Vorbis files read to exactly the samples JUCE's readers gave.

#include "ChainTestSupport.h"
#include "CraftedResponses.h"
#include "FlacResponse.h"
#include "ImpulseResponse.h"
#include "OggPageWalk.h"
#include "VorbisResponse.h"
#include "ProcessorTestSupport.h"
#include "VorbisStream.h"

#include "nam/dsp.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <random>
#include <thread>

namespace
{
using crafted::Bytes;
using vantor::test::chain::Scratch;

const juce::String notAResponse = "IR must be a readable audio file of at most 10 seconds: ";
const juce::String unreadable = "Unable to read IR: ";
const juce::String tooLoud = "IR is far louder than any impulse response: ";
const juce::String silent = "IR is silent: ";

/** What reading a file gives: the response, or the refusal's sentence. */
struct Read
{
    std::optional<ImpulseResponse> response;
    juce::String message;
};

Read readFile (const juce::File& file)
{
    try
    {
        return { readImpulseResponse (file), {} };
    }
    catch (const FileRefused& refused)
    {
        return { std::nullopt, refused.sentence() };
    }
}

Read readBytes (const Scratch& scratch, const juce::String& name, const Bytes& bytes)
{
    const auto file = scratch.file (name);
    file.replaceWithData (bytes.data(), bytes.size());
    return readFile (file);
}

/** A row of crafted bytes: refused with `message` + its name, or read to `frames` samples. */
struct Row
{
    const char* name;
    Bytes bytes;
    juce::String message; // empty: read
    int frames = 0;
    int channels = 0;
};

void expectRows (const std::vector<Row>& rows)
{
    const Scratch scratch;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto read = readBytes (scratch, row.name, row.bytes);
        if (row.message.isNotEmpty())
        {
            EXPECT_FALSE (read.response.has_value());
            EXPECT_EQ (read.message, row.message + row.name);
            continue;
        }
        ASSERT_TRUE (read.response.has_value()) << read.message;
        EXPECT_EQ (read.response->samples.getNumSamples(), row.frames);
        if (row.channels > 0)
        {
            EXPECT_EQ (read.response->samples.getNumChannels(), row.channels);
        }
    }
}

/** A FLAC stream of the given frames after its header. */
Bytes flacOf (Bytes header, const std::vector<crafted::FlacFrame>& frames)
{
    for (const auto& f : frames)
        header = crafted::joined (std::move (header), crafted::flacFrame (f));
    return header;
}

/** What libvorbisfile decodes of an Ogg file's intact pages, read in order as a stream it cannot
    seek in (as JUCE's reader reads it), up to the end, a hole or an error, but for the one hole
    at each later link's start; no cap. The first one or two channels. */
juce::AudioBuffer<float> throughVorbisfile (const Bytes& bytes)
{
    OggPageWalk walk (bytes.data(), bytes.size());
    ogg_page page;
    while (walk.next (page)) {}
    struct Source
    {
        const Bytes& bytes;
        std::size_t size, position = 0;
    } source { bytes, walk.intactBytes() };
    const ov_callbacks callbacks { [] (void* buffer, std::size_t size, std::size_t count, void* s) -> std::size_t
                                   {
                                       auto& from = *static_cast<Source*> (s);
                                       const auto n = std::min (size * count, from.size - from.position);
                                       std::memcpy (buffer, from.bytes.data() + from.position, n);
                                       from.position += n;
                                       return size == 0 ? 0 : n / size;
                                   },
                                   nullptr, nullptr, nullptr };
    OggVorbis_File file;
    if (ov_open_callbacks (&source, &file, nullptr, 0, callbacks) != 0)
        return {};
    const int channels = std::min (ov_info (&file, -1)->channels, 2);
    std::vector<std::vector<float>> kept ((std::size_t) channels);
    for (;;)
    {
        float** pcm = nullptr;
        const auto linkBefore = file.current_link;
        const auto got = ov_read_float (&file, &pcm, 4096, nullptr);
        if (got == OV_HOLE && file.current_link != linkBefore)
            continue;
        if (got <= 0)
            break;
        for (int c = 0; c < channels; ++c)
            kept[(std::size_t) c].insert (kept[(std::size_t) c].end(), pcm[c], pcm[c] + got);
    }
    ov_clear (&file);
    juce::AudioBuffer<float> out (channels, channels > 0 ? (int) kept[0].size() : 0);
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, kept[(std::size_t) c].data(), out.getNumSamples());
    return out;
}

void expectSameSamples (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (got.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());
    for (int c = 0; c < got.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (got.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * (size_t) got.getNumSamples()), 0) << "channel " << c;
}

crafted::FlacFrame frame (std::uint64_t number, unsigned blockSize, unsigned channels, unsigned bits, std::int32_t value, unsigned headerBits = 0)
{
    crafted::FlacFrame f;
    f.number = number, f.variable = true, f.blockSize = blockSize, f.channels = channels, f.bits = bits, f.headerBits = headerBits;
    f.values = { value };
    return f;
}
} // namespace

namespace
{
/** 8,192 samples of a decaying sine, mono 16-bit at 48 kHz, after `blocks` empty PADDING blocks. */
Bytes flacWithPadding (std::uint32_t blocks, unsigned type = 1, std::uint32_t length = 0)
{
    return crafted::joined (crafted::flacWithMetadata (crafted::flacHeader (48000, 1, 16, 0, 4096, 4096), blocks, type, length),
                            crafted::flacVerbatimFrames (crafted::decayingSamples (1, 8192, 16), 16, 4096));
}

/** A frame of 4,096 silent samples, then a decaying sine in frames numbered from 51. */
Bytes flacSilenceThenAGap()
{
    auto silence = frame (0, 4096, 1, 16, 0);
    silence.variable = false;
    return crafted::joined (flacOf (crafted::flacHeader (48000, 1, 16, 0, 4096, 4096), { silence }),
                            crafted::flacVerbatimFrames (crafted::decayingSamples (1, 4 * 4096, 16), 16, 4096, { 51, 52, 53, 54 }));
}

} // namespace

// JUCE's Ogg reader takes the channels of a chained file's first link and copies that many out
// of every later one: a stereo link followed by a mono one crashed the host (a null pointer
// handed to memcpy). Links that differ in channels or rate are refused, in either order.
TEST (HostileResponses, ChainedOggFilesWhoseLinksDifferAreRefused)
{
    const auto stereo = crafted::vorbisOf (crafted::decayingSound (2, 6000), 48000.0);
    const auto mono = crafted::vorbisOf (crafted::decayingSound (1, 6000), 48000.0);
    const auto other = crafted::vorbisOf (crafted::decayingSound (2, 6000), 44100.0);
    expectRows ({
        { "stereo then mono.ogg", crafted::joined (stereo, mono), notAResponse },
        { "mono then stereo.ogg", crafted::joined (mono, stereo), notAResponse },
        { "48 then 44.1 kHz.ogg", crafted::joined (stereo, other), notAResponse },
        { "stereo, stereo, then mono.ogg", crafted::joined (crafted::joined (stereo, stereo), mono), notAResponse },
        { "two stereo links.ogg", crafted::joined (stereo, crafted::vorbisOf (crafted::decayingSound (2, 5000), 48000.0)), {}, 11000, 2 },
    });
}

// libvorbis trusts the sizes a setup header declares and has no point where its set-up could give
// way to a newer request: it builds each book's decode table with 12 bytes an entry on the stack,
// so a 233-byte file whose one book declares 4,194,304 entries overflowed the stack (a crash of
// the host, through JUCE's reader too); one book of 65,536 entries x 16 dimensions used as the
// class book of 64 residues took 364 MB; a floor of type 0 of order 255 held the loader for
// seconds. Headers beyond the caps are refused before libvorbis reads them; at the caps they
// reach the decoder, whose audio here is silence.
TEST (HostileResponses, OggSetupHeadersBeyondTheCapsAreRefused)
{
    using namespace vantor::limits;
    using crafted::VorbisBook;
    const auto file = [] (auto change)
    {
        crafted::VorbisSetupSpec spec;
        change (spec);
        return crafted::vorbisWithSetup (crafted::vorbisSetupPacket (spec));
    };
    const auto books = [&] (std::vector<VorbisBook> b) { return file ([&] (auto& s) { s.books = b; }); };
    const VorbisBook atCap { vorbisMaxCodebookEntries, 1, false };
    const std::vector<VorbisBook> allAtCap (vorbisMaxCodebookEntriesInAll / vorbisMaxCodebookEntries, atCap);
    auto onePastInAll = allAtCap;
    onePastInAll.push_back (VorbisBook { 1, 1, false });
    const VorbisBook valuesAtCap { vorbisMaxCodebookEntries, (std::uint32_t) (vorbisMaxCodebookValues / vorbisMaxCodebookEntries), true };
    const VorbisBook oneValue { 1, 1, true };
    const auto counts = [&] (unsigned n) { return file ([&] (auto& s) { s.floors = s.residues = s.mappings = s.modes = n; }); };
    const auto floorZero = [&] (unsigned order, unsigned barkMap)
    { return file ([&] (auto& s) { s.floorZero = true, s.floorOrder = order, s.barkMap = barkMap, s.books = { VorbisBook { 2, order, true } }; }); };
    // Class books of partitions^dimensions values: 64^2 = 4,096 values of 2 dimensions a residue.
    const auto classValues = [&] (unsigned residues)
    { return file ([&] (auto& s) { s.books = { VorbisBook { 4096, 2, false } }, s.partitions = 64, s.residues = residues; }); };
    const auto residuesAtCap = (unsigned) (vorbisMaxResidueClassValues / (4096 * 2));
    expectRows ({
        { "four million entries.ogg", crafted::vorbisWithCodebooks (1, 1u << 22, 1, false), notAResponse },
        { "a book at the cap.ogg", books ({ atCap }), silent },
        { "a book one entry past the cap.ogg", books ({ VorbisBook { vorbisMaxCodebookEntries + 1, 1, false } }), notAResponse },
        { "entries in all at the cap.ogg", books (allAtCap), silent },
        { "entries in all one past the cap.ogg", books (onePastInAll), notAResponse },
        { "values at the cap.ogg", books ({ valuesAtCap }), silent },
        { "values one past the cap.ogg", books ({ valuesAtCap, oneValue }), notAResponse },
        { "floors, residues, mappings and modes at the caps.ogg", counts ((unsigned) vorbisMaxFloors), silent },
        { "one floor, residue, mapping and mode too many.ogg", counts ((unsigned) vorbisMaxFloors + 1), notAResponse },
        { "a floor of type 0 at the caps.ogg", floorZero ((unsigned) vorbisMaxFloorOrder, (unsigned) vorbisMaxFloorBarkMap), silent },
        { "a floor of type 0 one order past the cap.ogg", floorZero ((unsigned) vorbisMaxFloorOrder + 1, 1), notAResponse },
        { "a floor of type 0 of a bark map one past the cap.ogg", floorZero (1 + 1, (unsigned) vorbisMaxFloorBarkMap + 1), notAResponse },
        { "a floor of type 0 of order 255 and bark map size 65,535.ogg", floorZero (255, 65535), notAResponse },
        { "residue class books at the cap.ogg", classValues (residuesAtCap), silent },
        { "residue class books past the cap.ogg", classValues (residuesAtCap + 1), notAResponse },
    });
}

// libogg drops the leading segments of a page flagged as continuing a packet when no packet is
// open. A check that joined the segments itself saw the small setup header such a page starts
// with, while libogg handed libvorbis the next one, of a book of 4,194,304 entries: a stack
// overflow, a crash of the host. The header libvorbis is given is the one that is checked.
TEST (HostileResponses, OggHeadersAreCheckedAsLibvorbisIsGivenThem)
{
    using namespace vantor::limits;
    expectRows ({
        { "a huge setup header on a continued page.ogg", crafted::vorbisSetupOnAContinuedPage (1u << 22), notAResponse },
        { "one past the cap on a continued page.ogg", crafted::vorbisSetupOnAContinuedPage (vorbisMaxCodebookEntries + 1), notAResponse },
        { "a small setup header on a continued page.ogg", crafted::vorbisSetupOnAContinuedPage (2), silent },
    });
}

// A book at the entries cap needs 192 KB of stack in libvorbis: it decodes on a thread of the
// 512 KB that macOS gives threads other than the main one, where a book of 65,536 entries (768 KB)
// crashed. prepareToPlay reads responses on whatever thread the host calls it on.
TEST (HostileResponses, ABookAtTheEntriesCapDecodesOnASmallStack)
{
    const auto bytes = crafted::vorbisWithCodebooks (1, vantor::limits::vorbisMaxCodebookEntries, 1, false);
    struct Run
    {
        juce::MemoryBlock block;
        ResponseDecoding::Outcome outcome = ResponseDecoding::Outcome::notAResponse;
        int samples = -1;
    } run { juce::MemoryBlock (bytes.data(), bytes.size()) };
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, 512 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ (pthread_create (&thread, &attributes, [] (void* r) -> void*
    {
        auto& run = *static_cast<Run*> (r);
        auto decoding = decodeVorbisResponse (run.block);
        run.outcome = decoding.outcome;
        run.samples = decoding.response.samples.getNumSamples();
        return nullptr;
    }, &run), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
    EXPECT_EQ (run.outcome, ResponseDecoding::Outcome::decoded);
    EXPECT_GT (run.samples, 0);
}

// A stream whose packets could deliver more samples than the caps allow is beyond them, whatever
// the packets hold: libogg hands out zero-length packets, 255 to a page, and a real response with
// 121 million of them between its headers and its audio (128 MiB) held the loader for 2.8 s. A
// few of them change nothing. Floors of type 0 that would cost more work than the cap, and a
// chained file of more links than the cap (each link sets up a decoder of its own), are refused.
TEST (HostileResponses, OggStreamsOfMorePacketsFloorWorkOrLinksThanTheCapsAreRefused)
{
    using namespace vantor::limits;
    const auto sound = crafted::vorbisOf (crafted::decayingSound (1, 20000), 48000.0);
    Bytes links;
    for (std::uint32_t i = 0; i < vorbisMaxLinks; ++i)
        links = crafted::joined (std::move (links), crafted::vorbisOf (crafted::decayingSound (1, 1000), 48000.0));
    // 10 s at 48 kHz, half a short block of 256 a packet: 3,750 packets.
    expectRows ({
        { "255 empty packets.ogg", crafted::withEmptyPacketsAfterHeaders (sound, 1), {}, 20000, 1 },
        { "3,825 empty packets.ogg", crafted::withEmptyPacketsAfterHeaders (sound, 15), notAResponse },
        // Floors of type 0 of order 64 over blocks of 64 samples: 64 coefficients a sample. At 8 kHz
        // they decode (to no finite sample: "Unable to read IR"), at 768 kHz they ask for 491
        // million, beyond the cap on that work.
        { "floors of type 0 within the work cap.ogg", crafted::vorbisFloorZeroStream (1, 8000, 6, 64, 1024, 80000), unreadable },
        { "floors of type 0 beyond the work cap.ogg", crafted::vorbisFloorZeroStream (1, 768000, 6, 64, 1024, 7'680'000), notAResponse },
        { "links at the cap.ogg", links, {}, 1000 * (int) vorbisMaxLinks, 1 },
        { "one link too many.ogg", crafted::joined (links, crafted::vorbisOf (crafted::decayingSound (1, 1000), 48000.0)), notAResponse },
    });
}

// JUCE's FLAC reader counted a stream of unknown length frame by frame inside its constructor,
// before any cap (38 s of loader time for 3 MB of tiny frames, with no way to stop it), and kept
// only the low 32 bits of a known length. The length is now read in full, and a stream of
// unknown length decodes only until it has shown itself to be longer than 10 seconds.
TEST (HostileResponses, FlacStreamsOfUnknownOrImplausibleLengthAreBounded)
{
    constexpr std::uint64_t wrap = std::uint64_t { 1 } << 32;
    // Frames of 4096 samples of 8 channels: 30 of them are 2.6 s at 48 kHz, 118 are 10.07 s.
    const auto stream = [] (std::uint64_t total, std::uint64_t frames, std::uint32_t rate = 48000)
    { return crafted::flacConstantStream (rate, 8, 8, total, 4096, frames, 3); };
    // A frame shorter than the format allows anywhere but at the end ends the stream.
    const auto shortThenLong = flacOf (crafted::flacHeader (48000, 1, 16, 0, 1, 4096),
                                       { frame (0, 1, 1, 16, 300), frame (1, 4096, 1, 16, 300), frame (4097, 4096, 1, 16, 300) });
    expectRows ({
        { "unknown length, 2.6 s.flac", stream (0, 30), {}, 30 * 4096, 2 },
        { "unknown length, 10.07 s.flac", stream (0, 118), notAResponse },
        // JUCE read these as 0 (counted in full: 2.6 s) and 4096 samples long.
        { "a length of 2^32.flac", stream (wrap, 30), notAResponse },
        { "a length of 2^32 + 4096.flac", stream (wrap + 4096, 30), notAResponse },
        { "a known length, read no further.flac", stream (5000, 30), {}, 5000, 2 },
        // Every channel is decoded, though two are used: 8 channels may hold what 2 of 10 s do.
        { "8 channels of 2.6 s at 768 kHz.flac", stream (2'000'000, 2, 768000), notAResponse },
        { "8 channels of 2.5 s at 768 kHz.flac", stream (1'920'000, 2, 768000), {}, 8192, 2 },
        { "one sample, then two long frames.flac", shortThenLong, {}, 1 },
    });
}

// The loader's stop flag reaches into the decoding: set before a stream starts it stops at once,
// and set while a long stream decodes (10 s of 32-bit stereo at 768 kHz, each sample predicted
// from the 32 before it) it stops it there.
TEST (HostileResponses, FlacDecodingStopsWhenTheLoaderIsAskedTo)
{
    const auto bytes = crafted::flacConstantStream (48000, 8, 8, 0, 4096, 100, 3);
    const juce::MemoryBlock block (bytes.data(), bytes.size());
    {
        std::atomic<bool> stop { true };
        const nam::CancellationScope scope (stop);
        EXPECT_THROW (decodeFlacResponse (block), nam::Cancelled);
    }

    auto f = crafted::FlacFrame();
    f.blockSize = 4096, f.channels = 2, f.bits = 32, f.lpcOrder = 32, f.values = { 0 };
    auto longStream = crafted::flacHeader (768000, 2, 32, 0, 4096, 4096);
    for (std::uint64_t i = 0; i < 7'680'000 / 4096; ++i)
    {
        f.number = i;
        longStream = crafted::joined (std::move (longStream), crafted::flacFrame (f));
    }
    const juce::MemoryBlock longBlock (longStream.data(), longStream.size());
    std::atomic<bool> stop { false }, started { false }, finished { false }, cancelled { false };
    std::thread decoding ([&] {
        const nam::CancellationScope scope (stop);
        started = true;
        try
        {
            decodeFlacResponse (longBlock);
        }
        catch (const nam::Cancelled&)
        {
            cancelled = true;
        }
        finished = true;
    });
    while (! started)
        std::this_thread::yield();
    juce::Thread::sleep (30);
    const bool stillDecoding = ! finished;
    stop = true;
    decoding.join();
    ASSERT_TRUE (stillDecoding) << "the long stream decoded too fast to be stopped in the middle";
    EXPECT_TRUE (cancelled);
}

// The stop flag reaches into the Ogg decoding too, in the middle of a stream: the packet after the
// flag is set is not decoded, and the page walk gives way within a few thousand pages.
TEST (HostileResponses, VorbisDecodingStopsInTheMiddleOfAStreamWhenTheLoaderIsAskedTo)
{
    const auto bytes = crafted::vorbisOf (crafted::decayingSound (2, 48000), 48000.0);
    std::atomic<bool> stop { false };
    const nam::CancellationScope scope (stop);
    VorbisStream stream (bytes.data(), bytes.size());
    ASSERT_TRUE (stream.open());
    float** pcm = nullptr;
    long delivered = 0;
    while (delivered < 10000)
    {
        const auto got = stream.read (pcm);
        ASSERT_GT (got, 0);
        delivered += got;
    }
    stop = true;
    EXPECT_THROW (while (stream.read (pcm) > 0) {}, nam::Cancelled);

    // Pages of no segment: 27 bytes each.
    stop = false;
    Bytes pages;
    for (int i = 0; i < 20000; ++i)
        pages = crafted::joined (std::move (pages), crafted::oggPage ({}, (std::uint32_t) i, 0, 0));
    OggPageWalk walk (pages.data(), pages.size());
    ogg_page page;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (walk.next (page));
    stop = true;
    EXPECT_THROW (while (walk.next (page)) {}, nam::Cancelled);
    EXPECT_LT (walk.intactBytes(), pages.size());
}

// JUCE's Ogg reader reports the length the granule positions promise and fills whatever never
// decoded with silence: a file whose audio packets were all marked as header packets read as
// 59,008 samples of silence. Only what the decoder delivers is kept.
TEST (HostileResponses, OggFilesKeepOnlyWhatDecodes)
{
    // Noise, so that the file has many pages.
    auto noise = crafted::decayingSound (2, 48000);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            noise.setSample (c, i, uniform (random));
    const auto sound = crafted::vorbisOf (noise, 48000.0);
    const Scratch scratch;
    const auto marked = readBytes (scratch, "no audio packet.ogg", crafted::withAudioPacketsMarkedAsHeaders (sound));
    EXPECT_FALSE (marked.response.has_value());
    EXPECT_EQ (marked.message, unreadable + "no audio packet.ogg");

    // Damage the decoder sees (checksums made to hold) decodes to exactly what libvorbisfile
    // makes of the same pages: the packets libvorbis accepts, up to a hole or an error; shorter
    // than the intact file, or other sound.
    const auto intact = throughVorbisfile (sound);
    ASSERT_EQ (intact.getNumSamples(), 48000);
    for (const int keep : { 3, 4, 6 })
    {
        SCOPED_TRACE (keep);
        const auto damaged = crafted::withDamagedPages (sound, keep);
        const auto expected = throughVorbisfile (damaged);
        ASSERT_GT (expected.getNumSamples(), 0);
        const auto decoding = decodeVorbisResponse (juce::MemoryBlock (damaged.data(), damaged.size()));
        ASSERT_EQ (decoding.outcome, ResponseDecoding::Outcome::decoded);
        expectSameSamples (decoding.response.samples, expected);
        const auto compared = std::min (expected.getNumSamples(), intact.getNumSamples());
        const auto differs = [&] (int c) { return std::memcmp (expected.getReadPointer (c), intact.getReadPointer (c), sizeof (float) * (size_t) compared) != 0; };
        EXPECT_TRUE (compared < 48000 || differs (0) || differs (1)) << "the damage never reached the decoder";
    }

    // A page whose checksum fails ends what the decoder is given: the pages before it play.
    auto cut = sound;
    cut[cut.size() / 2] ^= 0x5a;
    const auto before = readBytes (scratch, "a damaged page.ogg", cut);
    ASSERT_TRUE (before.response.has_value()) << before.message;
    EXPECT_GT (before.response->samples.getNumSamples(), 0);
    EXPECT_LT (before.response->samples.getNumSamples(), 48000);
}

// JUCE's FLAC reader shifted every sample by 32 minus STREAMINFO's width: 24-bit frames in a
// stream declared as 8 bits wrapped round into noise 13 dB louder than the same samples in a WAV
// file, and libFLAC reported no error. A frame whose bits, channels or rate differ from
// STREAMINFO's ends the response.
TEST (HostileResponses, FlacFramesThatDisagreeWithStreamInfoEndTheResponse)
{
    const auto header8 = crafted::flacHeader (48000, 1, 8, 0, 16, 4096);
    const auto stereo16 = crafted::flacHeader (48000, 2, 16, 0, 16, 4096);
    auto otherRate = frame (4096, 4096, 2, 16, 300);
    otherRate.rateCode = 9; // 44.1 kHz

    expectRows ({
        { "24-bit frames in an 8-bit stream.flac", flacOf (header8, { frame (0, 4096, 1, 24, 0x123456, 24), frame (4096, 4096, 1, 24, 0x123456, 24) }),
          unreadable },
        { "8 bits, then 24.flac", flacOf (header8, { frame (0, 4096, 1, 8, 20, 8), frame (4096, 4096, 1, 24, 0x123456, 24) }), {}, 4096 },
        { "stereo, then mono.flac", flacOf (stereo16, { frame (0, 4096, 2, 16, 300), frame (4096, 4096, 1, 16, 300) }), {}, 4096, 2 },
        { "48 kHz, then 44.1 kHz.flac", flacOf (stereo16, { frame (0, 4096, 2, 16, 300), otherRate }), {}, 4096, 2 },
        { "48 kHz throughout.flac", flacOf (stereo16, { frame (0, 4096, 2, 16, 300), frame (4096, 4096, 2, 16, 300) }), {}, 8192, 2 },
    });
}

// The peak cap bounds one sample, not what a response does to a signal: one float sample of
// 1000 added 60 dB, ten seconds of a sine of amplitude 999 at 8 kHz played at +70 dBFS. And a
// response silent in every channel played the cabinet as silence without a word.
TEST (HostileResponses, ResponsesFarLouderThanAnyRealOneOrSilentAreRefused)
{
    const auto wavOf = [] (std::vector<std::vector<float>> channels, double rate = 48000.0)
    {
        juce::AudioBuffer<float> b ((int) channels.size(), (int) channels[0].size());
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, channels[(size_t) c][(size_t) i]);
        return crafted::floatWavOf (b, rate);
    };
    const auto single = [] (float height, int length = 64)
    {
        std::vector<float> v ((size_t) length, 0.0f);
        v[3] = height;
        return v;
    };
    std::vector<float> sine (80000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) (999.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) i / 8000.0));
    const std::vector<float> whisper (64, 1.0e-7f); // energy 8e-7: -122 dB

    expectRows ({
        { "one sample of 1000.wav", wavOf ({ single (1000.0f) }), tooLoud },
        { "ten seconds of a sine of 999.wav", wavOf ({ sine }, 8000.0), tooLoud },
        { "loud in its second channel.wav", wavOf ({ single (0.5f), single (400.0f) }), tooLoud },
        { "one sample of 316.wav", wavOf ({ single (316.0f) }), {}, 64 },
        { "all zeros.wav", wavOf ({ std::vector<float> (64, 0.0f) }), silent },
        { "both channels below -100 dB.wav", wavOf ({ whisper, whisper }), silent },
        { "one silent channel of two.wav", wavOf ({ single (0.5f), std::vector<float> (64, 0.0f) }), {}, 64, 2 },
        { "silent FLAC.flac", crafted::flacConstantStream (48000, 2, 16, 0, 4096, 2, 0), silent },
    });
}

// A chain that plays keeps playing when one of these files is chosen for a slot or restored
// with a project, and the status names the file.
TEST (HostileResponses, APlayingChainKeepsPlayingWhenAHostileResponseIsChosen)
{
    using namespace vantor::test::chain;
    const Scratch scratch;
    const auto amp = scratch.writeJson ("amp.nam", tanhWaveNet (0.5));
    const auto good = scratch.writeWav ("good.wav", { impulse (32, 0) }, 48000.0);
    const auto write = [&] (const char* name, const Bytes& bytes)
    {
        const auto f = scratch.file (name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    };
    const auto stereo = crafted::vorbisOf (crafted::decayingSound (2, 6000), 48000.0);
    const auto mono = crafted::vorbisOf (crafted::decayingSound (1, 6000), 48000.0);
    juce::AudioBuffer<float> silence (1, 64);
    silence.clear();
    struct Case
    {
        juce::File file;
        juce::String message;
    };
    const Case cases[] = {
        { write ("chained.ogg", crafted::joined (stereo, mono)), notAResponse },
        { write ("no audio.ogg", crafted::withAudioPacketsMarkedAsHeaders (stereo)), unreadable },
        { write ("huge codebook.ogg", crafted::vorbisWithCodebooks (1, 1u << 22, 1, false)), notAResponse },
        { write ("huge codebook on a continued page.ogg", crafted::vorbisSetupOnAContinuedPage (1u << 22)), notAResponse },
        { write ("wrapped.flac", flacOf (crafted::flacHeader (48000, 1, 8, 0, 16, 4096), { frame (0, 4096, 1, 24, 0x123456, 24) })), unreadable },
        { write ("endless.flac", crafted::flacConstantStream (48000, 8, 8, std::uint64_t { 1 } << 32, 4096, 200, 3)), notAResponse },
        { write ("padding blocks.flac", flacWithPadding (5000)), notAResponse },
        { write ("silence, then a gap.flac", flacSilenceThenAGap()), silent },
        { write ("beyond 32 bits.flac", crafted::flacSideBeyond32Bits (8, false)), unreadable },
        { write ("two fmt chunks.wav", crafted::wavWithChunks ({ "fmt8", "fmt ", "data" })), notAResponse },
        { write ("two COMM chunks.aiff", crafted::aiffWithChunks ({ "COMM8", "COMM", "SSND" })), notAResponse },
        { write ("silent.wav", crafted::floatWavOf (silence, 48000.0)), silent },
    };

    // A quiet 220 Hz sine, block after block: a constant would fade in the 5 Hz high-pass.
    double phase = 0.0;
    const auto quiet = [&]
    {
        juce::AudioBuffer<float> b (2, 256);
        for (int i = 0; i < 256; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, (float) (0.1 * std::sin (phase)));
        return b;
    };
    const auto levelOf = [&] (VantorAudioProcessor& p)
    {
        for (int i = 0; i < 40; ++i)
            runBlock (p, quiet());
        float peak = 0.0f;
        for (int i = 0; i < 8; ++i)
            peak = std::max (peak, runBlock (p, quiet()).getMagnitude (0, 0, 256));
        return peak;
    };
    for (const auto& c : cases)
    {
        for (const bool restored : { false, true })
        {
            SCOPED_TRACE (c.file.getFileName() + (restored ? ", restored with a project" : ", chosen for a slot"));
            auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
            p->prepareToPlay (48000.0, 256);
            p->loadModelFile (FileSlot::amplifier, amp);
            p->loadImpulseResponse (FileSlot::responseA, good);
            ASSERT_TRUE (waitFor ([&] { runBlock (*p, quiet()); return ! p->reloadPending.load(); }));
            const auto level = levelOf (*p);
            ASSERT_GT (level, 0.001f);

            if (restored)
            {
                juce::XmlElement state ("VANTOR_A2");
                state.setAttribute ("schema", 4);
                state.setAttribute ("file0", amp.getFullPathName());
                state.setAttribute ("namAmp", amp.getFullPathName());
                state.setAttribute ("file2", c.file.getFullPathName());
                juce::MemoryBlock blob;
                juce::AudioProcessor::copyXmlToBinary (state, blob);
                p->setStateInformation (blob.getData(), (int) blob.getSize());
            }
            else
            {
                p->loadImpulseResponse (FileSlot::responseA, c.file);
            }
            ASSERT_TRUE (waitFor ([&] { runBlock (*p, quiet()); return ! p->reloadPending.load() && p->getStatusMessage().isNotEmpty(); }));
            EXPECT_EQ (p->getStatusMessage(), c.message + c.file.getFileName());
            EXPECT_EQ (p->getImpulseResponseFile (FileSlot::responseA), good);
            EXPECT_NEAR (levelOf (*p), level, level * 0.01f);
        }
    }
}

namespace
{
/** The whole of a file as JUCE's reader of the format read it. */
juce::AudioBuffer<float> throughJuce (juce::AudioFormat& format, const Bytes& bytes)
{
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b (juce::jlimit (1, 2, (int) reader->numChannels), (int) reader->lengthInSamples);
    b.clear();
    reader->read (b.getArrayOfWritePointers(), b.getNumChannels(), 0, b.getNumSamples());
    return b;
}

/** A FLAC file of the buffer, encoded by libFLAC with the given fixed block size. */
Bytes flacEncoded (const juce::AudioBuffer<float>& sound, unsigned rate, unsigned bits, unsigned blockSize, unsigned level = 5)
{
    Bytes out;
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, (unsigned) sound.getNumChannels());
    FLAC__stream_encoder_set_bits_per_sample (encoder, bits);
    FLAC__stream_encoder_set_sample_rate (encoder, rate);
    FLAC__stream_encoder_set_compression_level (encoder, level);
    FLAC__stream_encoder_set_blocksize (encoder, blockSize); // after the level, which sets one of its own
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) sound.getNumSamples());
    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* client)
    {
        auto& o = *static_cast<Bytes*> (client);
        o.insert (o.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &out);
    const double full = (double) (1 << (bits - 1)) - 1.0;
    std::vector<FLAC__int32> interleaved;
    for (int i = 0; i < sound.getNumSamples(); ++i)
        for (int c = 0; c < sound.getNumChannels(); ++c)
            interleaved.push_back ((FLAC__int32) std::lround (juce::jlimit (-1.0, 1.0, (double) sound.getSample (c, i)) * full));
    FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) sound.getNumSamples());
    FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return out;
}

/** The real responses, when the folder is there. */
std::vector<std::pair<juce::String, juce::AudioBuffer<float>>> realResponses()
{
    std::vector<std::pair<juce::String, juce::AudioBuffer<float>>> out;
    const juce::File folder (VANTOR2_REALDATA_DIR);
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
        if (reader == nullptr)
            continue;
        juce::AudioBuffer<float> b ((int) std::min (2u, reader->numChannels), (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        out.emplace_back (f.getFileName(), std::move (b));
    }
    return out;
}

void expectIdentical (const Scratch& scratch, juce::AudioFormat& format, const juce::String& name, const Bytes& bytes)
{
    SCOPED_TRACE (name.toStdString());
    const auto expected = throughJuce (format, bytes);
    ASSERT_GT (expected.getNumSamples(), 0);
    const auto read = readBytes (scratch, name, bytes);
    ASSERT_TRUE (read.response.has_value()) << read.message;
    const auto& got = read.response->samples;
    ASSERT_EQ (got.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());
    for (int c = 0; c < got.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (got.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * (size_t) got.getNumSamples()), 0) << "channel " << c;
}
} // namespace

// Well-formed FLAC files read to exactly the floats JUCE's FLAC reader gave: 16 and 24 bits,
// mono and stereo, JUCE's own writer and libFLAC's encoder at several block sizes, and the real
// responses.
TEST (ResponseDecoders, WellFormedFlacReadsAsThroughJuce)
{
    const Scratch scratch;
    juce::FlacAudioFormat flac;
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    auto sound = crafted::decayingSound (2, 30000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sound.getNumSamples(); ++i)
            sound.setSample (c, i, sound.getSample (c, i) + noise (random) * (float) std::exp (-i / 9000.0));
    juce::AudioBuffer<float> mono (1, 30000);
    mono.copyFrom (0, 0, sound, 1, 0, 30000);

    for (const unsigned bits : { 16u, 24u })
        for (const auto* buffer : { &sound, &mono })
        {
            const auto channels = juce::String (buffer->getNumChannels()) + " ch " + juce::String (bits) + " bits";
            juce::MemoryBlock written;
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (written, false), 48000.0,
                                                                                       (unsigned) buffer->getNumChannels(), (int) bits, {}, 5));
                writer->writeFromAudioSampleBuffer (*buffer, 0, buffer->getNumSamples());
            }
            const auto* p = static_cast<const std::uint8_t*> (written.getData());
            expectIdentical (scratch, flac, "juce " + channels + ".flac", Bytes (p, p + written.getSize()));
            for (const unsigned block : { 192u, 1152u, 4608u })
                expectIdentical (scratch, flac, "libFLAC " + channels + " blocks of " + juce::String (block) + ".flac",
                                 flacEncoded (*buffer, 48000, bits, block));
        }

    const auto real = realResponses();
    if (real.empty())
        GTEST_SKIP() << "no real responses in " << VANTOR2_REALDATA_DIR;
    for (const auto& [name, buffer] : real)
    {
        expectIdentical (scratch, flac, name + " 24 bits.flac", flacEncoded (buffer, 48000, 24, 4096));
        // As `flac -8` encodes them, at 16 and 24 bits and several block sizes.
        for (const unsigned bits : { 16u, 24u })
            for (const unsigned block : { 576u, 4096u, 4608u })
                expectIdentical (scratch, flac, name + " -8, " + juce::String (bits) + " bits, blocks of " + juce::String (block) + ".flac",
                                 flacEncoded (buffer, 48000, bits, block, 8));
    }
}

// Well-formed Ogg Vorbis files read to exactly the floats JUCE's Ogg reader gave: mono and
// stereo, two rates, several lengths, two links that agree, and the real responses.
TEST (ResponseDecoders, WellFormedOggVorbisReadsAsThroughJuce)
{
    const Scratch scratch;
    juce::OggVorbisAudioFormat ogg;
    for (const int channels : { 1, 2 })
        for (const double rate : { 44100.0, 48000.0 })
            for (const int length : { 100, 4096, 30001 })
                expectIdentical (scratch, ogg, juce::String (channels) + " ch " + juce::String (rate) + " Hz " + juce::String (length) + ".ogg",
                                 crafted::vorbisOf (crafted::decayingSound (channels, length), rate));
    expectIdentical (scratch, ogg, "two links.ogg",
                     crafted::joined (crafted::vorbisOf (crafted::decayingSound (2, 5000), 48000.0), crafted::vorbisOf (crafted::decayingSound (2, 7000), 48000.0)));

    const auto real = realResponses();
    if (real.empty())
        GTEST_SKIP() << "no real responses in " << VANTOR2_REALDATA_DIR;
    for (const auto& [name, buffer] : real)
        expectIdentical (scratch, ogg, name + ".ogg", crafted::vorbisOf (buffer, 48000.0));
}

// The ir fuzz target makes checksums hold again after its changes, so that they reach the
// decoders: on intact files the repair must change nothing, and after a change inside an Ogg
// page the whole file must be intact again for the page walk.
TEST (HostileResponses, TheFuzzTargetsChecksumRepairKeepsIntactFilesAsTheyAre)
{
    const auto sound = crafted::decayingSound (2, 6000);
    std::vector<Bytes> files { crafted::vorbisOf (sound, 48000.0), crafted::writtenBy (juce::FlacAudioFormat(), sound, 48000.0, 16, 0),
                               crafted::writtenBy (juce::FlacAudioFormat(), sound, 44100.0, 24, 0) };
    // A real room response of 3.3 s as 24-bit FLAC: half a megabyte of samples, some of which
    // look like frame headers.
    const auto room = juce::File (VANTOR2_REALDATA_DIR).getChildFile ("room-stereo-48k-24bit.wav");
    if (room.existsAsFile())
    {
        const auto response = readImpulseResponse (room);
        files.push_back (crafted::writtenBy (juce::FlacAudioFormat(), response.samples, response.sampleRate, 24, 0));
    }
    for (const auto& intact : files)
    {
        auto repaired = intact;
        if (repaired[0] == 'O')
            crafted::makeOggChecksumsHold (repaired.data(), repaired.size());
        else
            crafted::makeFlacChecksumsHold (repaired.data(), repaired.size());
        const auto differ = std::mismatch (repaired.begin(), repaired.end(), intact.begin());
        EXPECT_EQ (differ.first, repaired.end()) << (char) intact[0] << " file of " << intact.size() << " bytes differs from byte "
                                                 << (differ.first - repaired.begin());
    }

    auto changed = crafted::vorbisOf (sound, 48000.0);
    changed[changed.size() / 2] ^= 0x5a;
    const auto walk = [] (const Bytes& b)
    {
        OggPageWalk pages (b.data(), b.size());
        ogg_page page;
        while (pages.next (page)) {}
        return pages.intactBytes();
    };
    EXPECT_LT (walk (changed), changed.size());
    crafted::makeOggChecksumsHold (changed.data(), changed.size());
    EXPECT_EQ (walk (changed), changed.size());
}

// libFLAC reads every metadata block on its own, however short: 33 million empty PADDING blocks
// (128 MiB) held the loader 1.2 s before the first frame. The blocks are counted from the bytes
// first, as libFLAC walks them, and the format's single SEEKTABLE is held to one.
TEST (HostileResponses, FlacMetadataBeyondTheCapsIsRefused)
{
    using vantor::limits::flacMaxMetadataBlocks;
    constexpr unsigned padding = 1, seekTable = 3, picture = 6;
    auto cutShort = flacWithPadding (1, padding, 100000);
    cutShort.resize (50000);
    expectRows ({
        { "blocks at the cap.flac", flacWithPadding (flacMaxMetadataBlocks - 1), {}, 8192 },
        { "one block too many.flac", flacWithPadding (flacMaxMetadataBlocks), notAResponse },
        { "a million blocks.flac", flacWithPadding (1'000'000), notAResponse },
        { "a seek table, a picture and padding.flac", crafted::joined (crafted::flacWithMetadata (crafted::flacHeader (48000, 1, 16, 0, 4096, 4096), 1,
                                                                                                 { { seekTable, 18 }, { picture, 1000 }, { padding, 8192 } }),
                                                                       crafted::flacVerbatimFrames (crafted::decayingSamples (1, 8192, 16), 16, 4096)),
          {}, 8192 },
        { "two seek tables.flac", flacWithPadding (2, seekTable, 18), notAResponse },
        { "a block past the end.flac", cutShort, notAResponse },
    });
}

// libFLAC 1.4 fills a gap in the frame numbers with up to 50 frames of silence and numbers them
// as if nothing were missing, so each frame seemed to follow on: a silent first frame, then a
// response numbered from 51, played the cabinet as 4.3 s of silence; frames renumbered from the
// second on came 4.3 s late. The response ends at the gap, whatever numbering the frames use.
TEST (HostileResponses, FlacResponsesEndAtAGapInTheFrameNumbers)
{
    const auto header = crafted::flacHeader (48000, 1, 16, 0, 4096, 4096);
    const auto sound = crafted::decayingSamples (1, 4 * 4096, 16);
    const auto numbered = [&] (std::vector<std::uint64_t> numbers, std::uint64_t total = 0)
    { return crafted::joined (crafted::flacHeader (48000, 1, 16, total, 4096, 4096), crafted::flacVerbatimFrames (sound, 16, 4096, numbers)); };
    expectRows ({
        { "silence, then frames from 51.flac", flacSilenceThenAGap(), silent },
        { "frames from the second on from 51.flac", numbered ({ 0, 51, 52, 53 }), {}, 4096 },
        { "a gap of one frame.flac", numbered ({ 0, 1, 3, 4 }), {}, 8192 },
        { "a gap within the length STREAMINFO gives.flac", numbered ({ 0, 51 }, 8192), {}, 4096 },
        { "numbered by sample, a gap.flac", flacOf (header, { frame (0, 4096, 1, 16, 300), frame (51 * 4096, 4096, 1, 16, 300) }), {}, 4096 },
        { "numbered by sample, a gap shorter than a frame.flac", flacOf (header, { frame (0, 4096, 1, 16, 300), frame (4096 + 100, 4096, 1, 16, 300) }), {}, 4096 },
        { "no gap.flac", numbered ({ 0, 1, 2, 3 }), {}, 4 * 4096 },
    });

    // What is kept is the frames before the gap, as they are.
    const Scratch scratch;
    const auto read = readBytes (scratch, "kept.flac", numbered ({ 0, 51, 52, 53 }));
    ASSERT_TRUE (read.response.has_value()) << read.message;
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (read.response->samples.getSample (0, i), (float) (sound[0][(size_t) i] << 16) * (1.0f / (float) 0x7fffffff)) << i;
}

// libFLAC's range check cannot act on 32-bit samples, and it truncates to 32 bits whatever its
// 64-bit arithmetic makes: a left/side frame whose side was minus its left made the right channel
// twice the left, which came out wrapped round (the wrong sign in a quarter of the first 50 ms,
// 13 to 16 dB above the cabinet). At 31 bits a mid/side frame wraps round back into range. A frame
// whose samples are not exactly the ones it codes, within the stream's bits, ends the response.
TEST (HostileResponses, FlacSamplesBeyondTheStreamsBitsEndTheResponse)
{
    const auto stereo = [] (unsigned bits, unsigned code, std::int64_t first, std::int64_t second)
    {
        crafted::FlacFrame f;
        f.blockSize = 4096, f.channels = 2, f.bits = bits, f.stereoCode = code, f.values = { first, second };
        return f;
    };
    const auto twoFrames = [&] (unsigned bits, const crafted::FlacFrame& second)
    {
        auto f = stereo (bits, 0, 1000, -1000);
        auto s = second;
        s.number = 1;
        return flacOf (crafted::flacHeader (48000, 2, bits, 0, 4096, 4096), { f, s });
    };
    // A mono frame predicted from the sample before it, doubled: past 32 bits (and 16) at once.
    const auto doubling = [] (unsigned bits)
    {
        crafted::FlacFrame first, second;
        first.blockSize = second.blockSize = 4096, first.bits = second.bits = bits, first.values = { 1000 };
        second.number = 1, second.lpcOrder = 1, second.lpcCoefficient = 2, second.lpcWarmUp = (std::int64_t { 1 } << (bits - 2)) + 5;
        return flacOf (crafted::flacHeader (48000, 1, bits, 0, 4096, 4096), { first, second });
    };
    constexpr std::int64_t max32 = 2147483647, min32 = -max32 - 1;
    expectRows ({
        { "32-bit prediction past 32 bits.flac", doubling (32), {}, 4096, 1 },
        { "16-bit prediction past 16 bits.flac", doubling (16), {}, 4096, 1 },
        { "left, side of minus the left.flac", crafted::flacSideBeyond32Bits (8), {}, 4096, 2 },
        { "side of the right, right.flac", crafted::flacSideBeyond32Bits (9), {}, 4096, 2 },
        { "mid, side of three mids.flac", crafted::flacSideBeyond32Bits (10), {}, 4096, 2 },
        { "only the frame beyond.flac", crafted::flacSideBeyond32Bits (8, false), unreadable },
        { "31-bit mid, side wrapping into range.flac", twoFrames (31, stereo (31, 10, 1 << 29, max32)), {}, 4096, 2 },
        // At the edges of 32 bits, and within them: kept whole.
        { "32-bit left, side at the extremes.flac", twoFrames (32, stereo (32, 8, max32, max32 - min32)), {}, 8192, 2 },
        { "32-bit side, right at the extremes.flac", twoFrames (32, stereo (32, 9, min32 - max32, max32)), {}, 8192, 2 },
        { "32-bit mid, side at the extremes.flac", twoFrames (32, stereo (32, 10, -1, max32 - min32)), {}, 8192, 2 },
    });
}

// Well-formed 32-bit stereo files, which libFLAC's encoder codes with a side channel of 33 bits,
// read to their samples exactly.
TEST (ResponseDecoders, WellFormed32BitFlacReadsExactly)
{
    std::mt19937 random (11);
    std::uniform_int_distribution<std::int32_t> noise (-50000, 50000);
    // The channels alike but for noise, so that the encoder codes most frames with a side channel.
    auto samples = crafted::decayingSamples (1, 20000, 32, 0.99);
    samples.push_back (samples[0]);
    for (auto& channel : samples)
        for (auto& v : channel)
            v = std::clamp<std::int64_t> (v + noise (random), INT32_MIN, INT32_MAX);
    for (const unsigned blockSize : { 192u, 4096u })
    {
        Bytes out;
        auto* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels (encoder, 2);
        FLAC__stream_encoder_set_bits_per_sample (encoder, 32);
        FLAC__stream_encoder_set_sample_rate (encoder, 48000);
        FLAC__stream_encoder_set_compression_level (encoder, 8);
        FLAC__stream_encoder_set_blocksize (encoder, blockSize);
        const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* client)
        {
            auto& o = *static_cast<Bytes*> (client);
            o.insert (o.end(), buffer, buffer + bytes);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        };
        ASSERT_EQ (FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &out), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        std::vector<FLAC__int32> interleaved;
        for (std::size_t i = 0; i < samples[0].size(); ++i)
            for (const auto& channel : samples)
                interleaved.push_back ((FLAC__int32) channel[i]);
        ASSERT_TRUE (FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) samples[0].size()));
        FLAC__stream_encoder_finish (encoder);
        FLAC__stream_encoder_delete (encoder);

        // How many frames libFLAC decodes with a side channel.
        struct Counting
        {
            const Bytes* source;
            std::size_t position = 0;
            int sideCoded = 0;
        } counting { &out };
        {
            auto* decoder = FLAC__stream_decoder_new();
            const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
            {
                auto& c = *static_cast<Counting*> (client);
                *bytes = std::min (*bytes, c.source->size() - c.position);
                std::memcpy (buffer, c.source->data() + c.position, *bytes);
                c.position += *bytes;
                return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
            };
            const auto count = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
            {
                static_cast<Counting*> (client)->sideCoded += frame->header.channel_assignment != FLAC__CHANNEL_ASSIGNMENT_INDEPENDENT ? 1 : 0;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            };
            FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, count, nullptr,
                                              [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &counting);
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            FLAC__stream_decoder_delete (decoder);
        }
        const auto sideCoded = counting.sideCoded;
        EXPECT_GT (sideCoded, 0) << "blocks of " << blockSize;

        const Scratch scratch;
        const auto read = readBytes (scratch, "32 bits.flac", out);
        ASSERT_TRUE (read.response.has_value()) << read.message;
        ASSERT_EQ (read.response->samples.getNumSamples(), 20000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 20000; ++i)
                ASSERT_EQ (read.response->samples.getSample (c, i), (float) samples[(size_t) c][(size_t) i] * (1.0f / (float) 0x7fffffff))
                    << "blocks of " << blockSize << ", channel " << c << ", sample " << i;
    }
}

// JUCE's WAV and AIFF readers take the first format chunk they meet: a WAV file whose first fmt
// chunk said 8 kHz mono 8-bit and whose second and data were 48 kHz stereo 24-bit played as noise
// at +1.8 dBFS. A second format, sound or size chunk is refused, in either order.
TEST (HostileResponses, WavAndAiffFilesWithASecondFormatOrSoundChunkAreRefused)
{
    expectRows ({
        { "two fmt chunks.wav", crafted::wavWithChunks ({ "fmt8", "fmt ", "data" }), notAResponse },
        { "the true fmt chunk first.wav", crafted::wavWithChunks ({ "fmt ", "fmt8", "data" }), notAResponse },
        { "a fmt chunk after the data.wav", crafted::wavWithChunks ({ "fmt ", "data", "fmt8" }), notAResponse },
        { "two data chunks.wav", crafted::wavWithChunks ({ "fmt ", "data", "data" }), notAResponse },
        { "two ds64 chunks.wav", crafted::wavWithChunks ({ "ds64", "ds64", "fmt ", "data" }), notAResponse },
        { "one of each.wav", crafted::wavWithChunks ({ "fmt ", "data" }), {}, 4800, 2 },
        { "two COMM chunks.aiff", crafted::aiffWithChunks ({ "COMM8", "COMM", "SSND" }), notAResponse },
        { "the true COMM chunk first.aiff", crafted::aiffWithChunks ({ "COMM", "COMM8", "SSND" }), notAResponse },
        { "a COMM chunk after the sound.aiff", crafted::aiffWithChunks ({ "COMM", "SSND", "COMM8" }), notAResponse },
        { "two SSND chunks.aiff", crafted::aiffWithChunks ({ "COMM", "SSND", "SSND" }), notAResponse },
        { "one of each.aiff", crafted::aiffWithChunks ({ "COMM", "SSND" }), {}, 4800, 2 },
    });
}
