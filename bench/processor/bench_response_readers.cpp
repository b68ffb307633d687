// Loader time of the worst FLAC and Ogg Vorbis responses within the file-size cap: how long
// readImpulseResponse takes, file read included, to accept or refuse each. The goal is under a
// second for any FLAC or Ogg file up to limits::maxImpulseResponseFileBytes. JUCE's FLAC reader
// took 38 s for the 3 MB stream of unknown length below and minutes for the 24 MB one.
//
// Counters: "bytes" is the file's size, "samples" what was read (0 when refused).

#include "CraftedResponses.h"
#include "FileLimits.h"
#include "FlacResponse.h"
#include "ImpulseResponse.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>

namespace
{
using crafted::Bytes;

constexpr std::size_t megabyte = 1 << 20;
const std::size_t fileCap = (std::size_t) vantor::limits::maxImpulseResponseFileBytes;

/** Frames like `f`, numbered by frame, appended while the stream stays within `bytes`. */
Bytes framesUpTo (Bytes stream, crafted::FlacFrame f, std::size_t bytes, std::uint64_t frames = ~std::uint64_t { 0 })
{
    stream.reserve (bytes);
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        f.number = i;
        const auto frame = crafted::flacFrame (f);
        if (stream.size() + frame.size() > bytes)
            break;
        stream.insert (stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

crafted::FlacFrame constantFrame (unsigned blockSize, unsigned channels, unsigned bits)
{
    crafted::FlacFrame f;
    f.blockSize = blockSize, f.channels = channels, f.bits = bits, f.values = { 3 };
    return f;
}

/** The files, each written once into a scratch folder; `name` without an extension is a FLAC
    file's. */
juce::File fileOf (const std::string& name, const std::function<Bytes()>& make)
{
    static const juce::TemporaryFile folder;
    static std::map<std::string, juce::File> files;
    if (auto it = files.find (name); it != files.end())
        return it->second;
    folder.getFile().createDirectory();
    const auto file = folder.getFile().getChildFile (name + (name.find ('.') == std::string::npos ? ".flac" : ""));
    const auto bytes = make();
    file.replaceWithData (bytes.data(), bytes.size());
    return files[name] = file;
}

void readResponse (benchmark::State& state, const std::string& name, const std::function<Bytes()>& make)
{
    const auto file = fileOf (name, make);
    int samples = 0;
    for (auto _ : state)
    {
        try
        {
            samples = readImpulseResponse (file).samples.getNumSamples();
        }
        catch (const FileRefused&)
        {
            samples = 0;
        }
    }
    state.counters["bytes"] = (double) file.getSize();
    state.counters["samples"] = samples;
}

// 8 channels of 65,535 constant samples a frame, at 48 kHz, length unknown (the finding).
void unknownLength (benchmark::State& state)
{
    const auto bytes = (std::size_t) state.range (0) * megabyte;
    readResponse (state, "unknown " + std::to_string (bytes), [&] {
        return framesUpTo (crafted::flacHeader (48000, 8, 8, 0, 65535, 65535), constantFrame (65535, 8, 8), std::min (bytes, fileCap));
    });
}
BENCHMARK (unknownLength)->Arg (3)->Arg (24)->Arg (128)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same frames, with a length of 2^32 (JUCE kept its low 32 bits: 0, "unknown").
void lengthOfTwoToThe32 (benchmark::State& state)
{
    readResponse (state, "wrap", [] {
        return framesUpTo (crafted::flacHeader (48000, 8, 8, std::uint64_t { 1 } << 32, 65535, 65535), constantFrame (65535, 8, 8), fileCap);
    });
}
BENCHMARK (lengthOfTwoToThe32)->Unit (benchmark::kMillisecond)->UseRealTime();

// The most frames a stream can make the decoder run through: the format's shortest frames
// (16 samples) at 768 kHz up to the caps (2 channels: 10 s, 480,000 frames; 8 channels: the
// channel-sample cap, 2.5 s), of unknown length (refused one frame past the cap) and of a known
// length of exactly the cap (read).
void shortestFramesAtTheCap (benchmark::State& state)
{
    const bool known = state.range (0) != 0;
    const auto channels = (unsigned) state.range (1);
    const std::uint64_t cap = vantor::limits::maxDecodedChannelSamples / channels;
    readResponse (state, "short " + std::to_string (known) + " " + std::to_string (channels), [&] {
        return framesUpTo (crafted::flacHeader (768000, channels, 8, known ? cap : 0, 16, 16), constantFrame (16, channels, 8), fileCap);
    });
}
BENCHMARK (shortestFramesAtTheCap)->Args ({ 0, 2 })->Args ({ 1, 2 })->Args ({ 0, 8 })->Args ({ 1, 8 })->Unit (benchmark::kMillisecond)->UseRealTime();

// Frames of one sample (a file of 128 MB): the first ends the stream.
void framesOfOneSample (benchmark::State& state)
{
    readResponse (state, "one sample", [] {
        return framesUpTo (crafted::flacHeader (768000, 8, 8, 0, 16, 16), constantFrame (1, 8, 8), fileCap);
    });
}
BENCHMARK (framesOfOneSample)->Unit (benchmark::kMillisecond)->UseRealTime();

// The costliest samples to decode, at 768 kHz up to the caps: 32-bit samples each predicted
// from the 32 before it (LPC of order 32, 64-bit arithmetic in libFLAC) in 2 and 8 channels, and
// verbatim 32-bit samples of 8 channels (61 MB). The LPC files decode to silence and are refused
// for it, once decoded. Above the channel-sample cap, 8 LPC channels of 10 s took 0.9 s. The last
// row codes the two channels as mid and side (a side of 33 bits): every sample of such a frame is
// restored a second time, in 64 bits, to see that libFLAC delivered it exactly.
void costliestSamples (benchmark::State& state)
{
    const bool lpc = state.range (0) != 0;
    const auto channels = (unsigned) state.range (1);
    const auto stereoCode = (unsigned) state.range (2);
    const std::uint64_t frames = vantor::limits::maxDecodedChannelSamples / channels / 4096;
    readResponse (state, (lpc ? "lpc " : "verbatim ") + std::to_string (channels) + " " + std::to_string (stereoCode), [&] {
        auto f = constantFrame (4096, channels, 32);
        f.stereoCode = stereoCode;
        if (lpc)
            f.lpcOrder = 32;
        else
            f.values.assign (channels * 4096, 0x12345678);
        return framesUpTo (crafted::flacHeader (768000, channels, 32, frames * 4096, 4096, 4096), f, fileCap, frames);
    });
}
BENCHMARK (costliestSamples)->Args ({ 1, 2, 0 })->Args ({ 1, 8, 0 })->Args ({ 0, 8, 0 })->Args ({ 1, 2, 10 })->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

namespace
{
// Metadata blocks before the first frame, up to the file-size cap, then 8,192 samples of mono
// 16-bit frames: 33 million empty PADDING blocks (the finding: libFLAC took 1.2 s over them,
// refused now from the bytes), the block cap's worth of PADDING blocks filling the file, and one
// SEEKTABLE as large as a block can be (16 MiB, 932,067 points libFLAC reads one by one) with
// padding filling the rest.
void metadataBlocks (benchmark::State& state)
{
    const auto kind = state.range (0);
    readResponse (state, "metadata " + std::to_string (kind), [&] {
        constexpr unsigned padding = 1, seekTable = 3;
        const auto frames = crafted::flacVerbatimFrames (crafted::decayingSamples (1, 8192, 16), 16, 4096);
        const auto header = crafted::flacHeader (48000, 1, 16, 0, 4096, 4096);
        const auto room = fileCap - header.size() - frames.size();
        Bytes stream;
        if (kind == 0)
            stream = crafted::flacWithMetadata (header, (std::uint32_t) (room / 4), padding, 0);
        else if (kind == 1)
        {
            const auto blocks = vantor::limits::flacMaxMetadataBlocks - 1;
            stream = crafted::flacWithMetadata (header, blocks, padding, (std::uint32_t) (room / blocks - 4));
        }
        else
        {
            const std::uint32_t largest = (1u << 24) - 1, table = largest - largest % 18;
            std::vector<std::pair<unsigned, std::uint32_t>> kinds { { seekTable, table } };
            for (auto left = room - 4 - table; left > 4 + largest; left -= 4 + largest)
                kinds.emplace_back (padding, largest);
            stream = crafted::flacWithMetadata (header, 1, kinds);
        }
        return crafted::joined (std::move (stream), frames);
    });
}
BENCHMARK (metadataBlocks)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

namespace
{
// The costliest samples of costliestSamples decoded from memory, without the file read: what
// libFLAC and the check that it delivered every sample exactly cost on their own.
void flacDecodingAlone (benchmark::State& state)
{
    const auto channels = (unsigned) state.range (0);
    const std::uint64_t frames = vantor::limits::maxDecodedChannelSamples / channels / 4096;
    auto f = constantFrame (4096, channels, 32);
    f.lpcOrder = 32;
    f.stereoCode = (unsigned) state.range (1);
    const auto bytes = framesUpTo (crafted::flacHeader (768000, channels, 32, frames * 4096, 4096, 4096), f, fileCap, frames);
    const juce::MemoryBlock block (bytes.data(), bytes.size());
    for (auto _ : state)
        benchmark::DoNotOptimize (decodeFlacResponse (block));
}
BENCHMARK (flacDecodingAlone)->Args ({ 2, 0 })->Args ({ 8, 0 })->Args ({ 2, 10 })->Unit (benchmark::kMillisecond)->UseRealTime();

//==============================================================================
// Ogg Vorbis

/** Pages of empty packets (282 bytes each) that fill a file of `bytes` up to `cap`. */
std::size_t emptyPagesUpTo (std::size_t bytes, std::size_t cap) { return bytes < cap ? (cap - bytes) / (27 + 255) : 0; }

/** A setup header as large as the issue's: one book of 65,536 entries x 16 dimensions (with a
    lookup table, so a floor of type 0 may read it) as the class book of 64 residues of 2
    partitions, and a floor of type 0 of order 255 and bark map size 65,535. */
Bytes issuesSetup()
{
    crafted::VorbisSetupSpec spec;
    spec.books = { crafted::VorbisBook { 65536, 16, true } };
    spec.residues = 64, spec.partitions = 2;
    spec.floorZero = true, spec.floorOrder = 255, spec.barkMap = 65535;
    return crafted::vorbisSetupPacket (spec);
}

/** The file of vorbisWithSetup (mono at 48 kHz), but stereo at 768 kHz. */
Bytes stereoFileWithSetup (const Bytes& setup)
{
    auto file = crafted::vorbisWithSetup (setup);
    const auto id = crafted::vorbisIdentification (2, 768000);
    std::copy (id.begin(), id.end(), file.begin() + 28);
    crafted::setOggChecksum (file.data(), 28 + id.size());
    return file;
}

// The files of the finding, each within the caps of the day: a floor of type 0 of order 255 and
// bark map size 65,535, two channels at 768 kHz, blocks of 8,192, decoding to the sample cap
// (2.4 s); one book of 65,536 entries x 16 dimensions as the class book of 64 residues (364 MB);
// a real response with 121 million zero-length packets between its headers and its audio (2.8
// s); the three together in 128 MiB (6.2 s, 605 MB). Now refused at the setup header or once
// the packets could deliver more than the caps allow.
void oggOfTheFinding (benchmark::State& state)
{
    const auto which = state.range (0);
    const auto real = [] { return crafted::vorbisOf (crafted::decayingSound (2, 48000), 48000.0); };
    readResponse (state, "finding " + std::to_string (which) + ".ogg", [&] () -> Bytes {
        switch (which)
        {
            case 0: return crafted::vorbisFloorZeroStream (2, 768000, 13, 255, 65535, 7'680'000);
            case 1: return stereoFileWithSetup (issuesSetup());
            case 2: { const auto r = real(); return crafted::withEmptyPacketsAfterHeaders (r, emptyPagesUpTo (r.size(), fileCap)); }
            default:
            {
                const auto f = stereoFileWithSetup (issuesSetup());
                return crafted::withEmptyPacketsAfterHeaders (f, emptyPagesUpTo (f.size(), fileCap));
            }
        }
    });
}
BENCHMARK (oggOfTheFinding)->DenseRange (0, 3)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The worst setup header the caps admit around book 0 of a floor-0 stream: 15 books of
    16,384 entries, one of them with a lookup table of 63 dimensions (the values cap), and 8
    floors, residues, mappings and modes, the residues' class books at their cap in all. */
crafted::VorbisSetupSpec worstSetupAround (crafted::VorbisSetupSpec spec)
{
    using namespace vantor::limits;
    spec.books.push_back (crafted::VorbisBook { vorbisMaxCodebookEntries, 63, true });
    for (int i = 0; i < 13; ++i)
        spec.books.push_back (crafted::VorbisBook { vorbisMaxCodebookEntries, 1, false });
    spec.books.push_back (crafted::VorbisBook { 4096, 2, false });
    spec.classBook = (unsigned) spec.books.size() - 1, spec.partitions = 32; // 32^2 x 2 values a residue
    spec.floors = spec.residues = spec.mappings = spec.modes = (unsigned) vorbisMaxFloors;
    return spec;
}

// The worst the caps admit: floors of type 0 at the order and bark map caps, two channels at
// 768 kHz in blocks of 8,192 decoding to the sample cap, after the costliest setup header the
// caps admit (0); the same in one channel of the shortest blocks, 64 samples, which costs the
// floors' whole order a sample and is refused once their work passes its cap (1). The floors
// of these streams evaluate to infinities: what decodes is no finite sample, and is refused.
// (Arguments 2 and 3 choose another order and bark map size.)
void oggWorstAtTheCaps (benchmark::State& state)
{
    using namespace vantor::limits;
    const auto which = state.range (0);
    const auto order = state.range (1) > 0 ? (unsigned) state.range (1) : (unsigned) vorbisMaxFloorOrder;
    const auto bark = state.range (2) > 0 ? (unsigned) state.range (2) : (unsigned) vorbisMaxFloorBarkMap;
    readResponse (state, "worst " + std::to_string (which) + " " + std::to_string (order) + " " + std::to_string (bark) + ".ogg", [&] () -> Bytes {
        if (which == 0)
            return crafted::vorbisFloorZeroStream (2, 768000, 13, order, bark, 7'680'000, worstSetupAround ({}));
        return crafted::vorbisFloorZeroStream (1, 768000, 6, order, bark, 7'680'000);
    });
}
BENCHMARK (oggWorstAtTheCaps)->Args ({ 0, 0, 0 })->Args ({ 1, 0, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
