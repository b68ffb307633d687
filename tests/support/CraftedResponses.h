#pragma once

// Response files made byte by byte, or from well-formed files with a few bytes changed, for the
// tests, the benchmarks and the fuzz seeds: FLAC streams of any header and frame layout, Ogg
// Vorbis files chained or with their audio packets marked as headers, and the checksums both
// formats need to pass as intact.

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace crafted
{
using Bytes = std::vector<std::uint8_t>;

/** Writes bits most significant first. */
class BitWriter
{
public:
    void bits (std::uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
        {
            if (used == 0)
                out.push_back (0);
            if (((value >> i) & 1u) != 0)
                out.back() |= (std::uint8_t) (0x80u >> used);
            used = (used + 1) & 7;
        }
    }
    void byteAlign()
    {
        if (used != 0)
            bits (0, 8 - used);
    }
    Bytes out;

private:
    int used = 0; // bits of out.back() written
};

//==============================================================================
// FLAC

/** CRC-8 of FLAC frame headers (polynomial 0x07) and CRC-16 of whole frames (0x8005). */
inline std::uint32_t flacCrc (const std::uint8_t* p, std::size_t n, int width, std::uint32_t polynomial)
{
    const std::uint32_t top = 1u << (width - 1), mask = (width == 32 ? 0xffffffffu : (1u << width) - 1);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        crc ^= (std::uint32_t) p[i] << (width - 8);
        for (int b = 0; b < 8; ++b)
            crc = ((crc & top) != 0 ? (crc << 1) ^ polynomial : crc << 1) & mask;
    }
    return crc;
}

/** "fLaC" and a STREAMINFO block (the last metadata block). A total of 0 is "unknown". */
inline Bytes flacHeader (std::uint32_t rate, unsigned channels, unsigned bits, std::uint64_t total, unsigned minBlock, unsigned maxBlock)
{
    BitWriter w;
    for (const char c : { 'f', 'L', 'a', 'C' })
        w.bits ((std::uint8_t) c, 8);
    w.bits (1, 1), w.bits (0, 7), w.bits (34, 24); // the last block: STREAMINFO, 34 bytes
    w.bits (minBlock, 16), w.bits (maxBlock, 16), w.bits (0, 24), w.bits (0, 24);
    w.bits (rate, 20), w.bits (channels - 1, 3), w.bits (bits - 1, 5), w.bits (total, 36);
    w.bits (0, 64), w.bits (0, 64); // no MD5 signature
    return w.out;
}

/** One frame of a FLAC stream. */
struct FlacFrame
{
    std::uint64_t number = 0;  // frame number (fixed block size) or first sample (variable)
    bool variable = false;     // numbered by its first sample
    unsigned blockSize = 4096; // 1 .. 65536
    unsigned channels = 1;     // independent channels
    unsigned bits = 16;        // width of the samples as coded (4 .. 32)
    unsigned headerBits = 0;   // width the header names: 0 "as STREAMINFO", else 8, 12, 16, 20, 24 or 32
    unsigned rateCode = 0;     // rate the header names: 0 "as STREAMINFO", 9 44.1 kHz, 10 48 kHz
    unsigned stereoCode = 0;   // 0: independent channels; 8 left/side, 9 right/side, 10 mid/side
                               // (two channels, the side one coded in one bit more)
    std::vector<std::int64_t> values; // per channel: one constant, or blockSize samples (verbatim)
    unsigned lpcOrder = 0;            // above 0: every subframe an LPC predictor of this order (1 .. 32)
                                      // with warm-up samples and residual all 0 (the costliest to decode)
    std::int32_t lpcCoefficient = 1;  // each coefficient (15 bits)
    std::int64_t lpcWarmUp = 0;       // each warm-up sample
};

/** The UTF-8-like coding of frame and sample numbers. */
inline void flacNumber (BitWriter& w, std::uint64_t v)
{
    if (v < 0x80)
    {
        w.bits (v, 8);
        return;
    }
    int extra = 1;
    while (extra < 6 && v >= (std::uint64_t { 1 } << (5 * extra + 6)))
        ++extra;
    w.bits ((1u << (extra + 1)) - 1, extra + 1); // the lead byte's ones
    w.bits (0, 1);
    w.bits (v >> (6 * extra), 6 - extra);
    for (int i = extra - 1; i >= 0; --i)
        w.bits (0x80u | ((v >> (6 * i)) & 0x3f), 8);
}

inline Bytes flacFrame (const FlacFrame& f)
{
    BitWriter w;
    w.bits (0x3ffe, 14), w.bits (0, 1), w.bits (f.variable ? 1 : 0, 1);
    w.bits (f.blockSize <= 256 ? 6 : 7, 4), w.bits (f.rateCode, 4); // the block size follows the number
    const unsigned sizeCode = f.headerBits == 0 ? 0 : f.headerBits == 8 ? 1 : f.headerBits == 12 ? 2 : f.headerBits == 16 ? 4 : f.headerBits == 20 ? 5 : f.headerBits == 24 ? 6 : 7;
    w.bits (f.stereoCode != 0 ? f.stereoCode : f.channels - 1, 4), w.bits (sizeCode, 3), w.bits (0, 1);
    flacNumber (w, f.number);
    w.bits (f.blockSize - 1, f.blockSize <= 256 ? 8 : 16);
    w.bits (flacCrc (w.out.data(), w.out.size(), 8, 0x07), 8);

    const bool verbatim = f.values.size() == (std::size_t) f.channels * f.blockSize && f.blockSize > 1;
    for (unsigned c = 0; c < f.channels; ++c)
    {
        const bool side = (f.stereoCode == 8 && c == 1) || (f.stereoCode == 9 && c == 0) || (f.stereoCode == 10 && c == 1);
        const auto width = f.bits + (side ? 1u : 0u);
        if (f.lpcOrder > 0)
        {
            w.bits (0, 1), w.bits (0x20 | (f.lpcOrder - 1), 6), w.bits (0, 1);
            for (unsigned i = 0; i < f.lpcOrder; ++i)
                w.bits ((std::uint64_t) f.lpcWarmUp & ((std::uint64_t { 1 } << width) - 1), (int) width); // warm-up
            w.bits (15 - 1, 4), w.bits (0, 5); // coefficients of 15 bits, no shift
            for (unsigned i = 0; i < f.lpcOrder; ++i)
                w.bits ((std::uint32_t) f.lpcCoefficient & 0x7fffu, 15);
            w.bits (0, 2), w.bits (0, 4), w.bits (0, 4); // Rice coding, one partition, parameter 0
            for (unsigned i = f.lpcOrder; i < f.blockSize; ++i)
                w.bits (1, 1); // a residual of 0
            continue;
        }
        w.bits (0, 1), w.bits (verbatim ? 1 : 0, 6), w.bits (0, 1);
        const auto mask = (std::uint64_t { 1 } << width) - 1;
        if (verbatim)
            for (unsigned i = 0; i < f.blockSize; ++i)
                w.bits ((std::uint64_t) f.values[c * f.blockSize + i] & mask, (int) width);
        else
            w.bits ((std::uint64_t) f.values[std::min<std::size_t> (c, f.values.size() - 1)] & mask, (int) width);
    }
    w.byteAlign();
    w.bits (flacCrc (w.out.data(), w.out.size(), 16, 0x8005), 16);
    return w.out;
}

/** Bytes of a FLAC frame header at p, from the sync code to the CRC-8 (excluded), or 0 when it
    does not fit in `size`: the fixed four, the coded frame number (one byte, or as many as its
    first byte has leading ones) and the block size and rate bytes its codes ask for. */
inline std::size_t flacHeaderBytes (const std::uint8_t* p, std::size_t size)
{
    if (size < 5)
        return 0;
    std::size_t ones = 0;
    for (unsigned mask = 0x80; (p[4] & mask) != 0 && mask != 0; mask >>= 1)
        ++ones;
    const unsigned blockCode = p[2] >> 4, rateCode = p[2] & 15u;
    const std::size_t n = 4 + (ones < 2 ? 1 : ones) + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0)
                        + (rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0);
    return n < size ? n : 0;
}

/** The coded frame (or first sample) number of the FLAC frame header at p (of the length
    flacHeaderBytes gives), and its block size. */
inline std::pair<std::uint64_t, std::uint32_t> flacNumberAndBlockSize (const std::uint8_t* p)
{
    std::size_t ones = 0;
    for (unsigned mask = 0x80; (p[4] & mask) != 0 && mask != 0; mask >>= 1)
        ++ones;
    const std::size_t numberBytes = ones < 2 ? 1 : ones;
    std::uint64_t number = p[4] & (0x7fu >> ones);
    for (std::size_t i = 1; i < numberBytes; ++i)
        number = number << 6 | (p[4 + i] & 0x3fu);
    const unsigned code = p[2] >> 4;
    const auto* extra = p + 4 + numberBytes;
    const std::uint32_t blockSize = code == 1 ? 192 : code <= 5 ? 576u << (code - 2) : code == 6 ? extra[0] + 1u
                            : code == 7 ? (extra[0] << 8 | extra[1]) + 1u : 256u << (code - 8);
    return { number, blockSize };
}

/** Makes the CRC-8 of every frame header and the CRC-16 of every frame hold again after the
    bytes were changed: each frame runs from its header to the next. A frame header after the
    metadata is a sync code with the first frame's blocking bit and codes that are not reserved,
    whose number follows the frame before it; so a frame whose header was changed is still found
    where its number is intact, and samples that happen to look like a header are not, but for
    about one in 256 of them. (The fuzz target uses it so that changes reach the frame decoder.) */
inline void makeFlacChecksumsHold (std::uint8_t* p, std::size_t size)
{
    std::size_t pos = 0;
    if (size >= 4 && std::memcmp (p, "fLaC", 4) == 0)
        for (pos = 4; pos + 4 <= size;)
        {
            const bool last = (p[pos] & 0x80) != 0;
            pos += 4 + ((std::size_t) p[pos + 1] << 16 | (std::size_t) p[pos + 2] << 8 | p[pos + 3]);
            if (last)
                break;
        }
    const auto isSync = [&] (std::size_t i) { return i + 3 < size && p[i] == 0xff && (p[i + 1] & 0xfe) == 0xf8; };
    std::size_t first = pos;
    while (first < size && ! isSync (first))
        ++first;
    const bool numberedBySample = first + 1 < size && p[first + 1] == 0xf9;
    std::uint64_t expected = 0; // the number the next frame must carry
    // The header's length at i when i starts the next frame, else 0.
    const auto frameAt = [&] (std::size_t i) -> std::size_t
    {
        if (! isSync (i) || p[i + 1] != p[first + 1] || (p[i + 2] >> 4) == 0 || (p[i + 2] & 15) == 15 || (p[i + 3] >> 4) > 10
            || ((p[i + 3] >> 1) & 7) == 3 || (p[i + 3] & 1) != 0)
            return 0;
        const auto header = flacHeaderBytes (p + i, size - i);
        if (header == 0 || flacNumberAndBlockSize (p + i).first != expected)
            return 0;
        return header;
    };
    for (std::size_t start = first; start < size; ++start)
    {
        const auto header = frameAt (start);
        if (header == 0)
            continue;
        p[start + header] = (std::uint8_t) flacCrc (p + start, header, 8, 0x07);
        const auto [number, blockSize] = flacNumberAndBlockSize (p + start);
        expected = numberedBySample ? number + blockSize : number + 1;
        auto end = start + header + 1;
        while (end < size && frameAt (end) == 0)
            ++end;
        if (end - start >= header + 3)
        {
            const auto crc = flacCrc (p + start, end - 2 - start, 16, 0x8005);
            p[end - 2] = (std::uint8_t) (crc >> 8);
            p[end - 1] = (std::uint8_t) crc;
        }
        start = end - 1;
    }
}

/** A whole stream: the header, then `frames` frames of `blockSize` samples of a constant per
    channel (one value for all channels), numbered in order. */
inline Bytes flacConstantStream (std::uint32_t rate, unsigned channels, unsigned bits, std::uint64_t total, unsigned blockSize,
                                 std::uint64_t frames, std::int32_t value, std::size_t reserve = 0)
{
    auto out = flacHeader (rate, channels, bits, total, blockSize, blockSize);
    out.reserve (reserve);
    FlacFrame f;
    f.blockSize = blockSize, f.channels = channels, f.bits = bits, f.values = { value };
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        f.number = i;
        const auto frame = flacFrame (f);
        out.insert (out.end(), frame.begin(), frame.end());
    }
    return out;
}

//==============================================================================
// FLAC: metadata blocks, gaps in the frame numbers, stereo frames with a side channel

/** The header with more metadata blocks after STREAMINFO: `blocks` of each {type, length} in
    turn (their bodies zero bytes), the last of them flagged as the last. */
inline Bytes flacWithMetadata (Bytes header, std::uint32_t blocks, const std::vector<std::pair<unsigned, std::uint32_t>>& kinds)
{
    if (blocks == 0 || kinds.empty())
        return header;
    header[4] &= 0x7f; // STREAMINFO is no longer the last block
    for (std::uint32_t i = 0; i < blocks; ++i)
        for (std::size_t k = 0; k < kinds.size(); ++k)
        {
            const auto [type, length] = kinds[k];
            header.push_back ((std::uint8_t) ((i + 1 == blocks && k + 1 == kinds.size() ? 0x80u : 0u) | type));
            for (const int shift : { 16, 8, 0 })
                header.push_back ((std::uint8_t) (length >> shift));
            header.resize (header.size() + length, 0);
        }
    return header;
}

inline Bytes flacWithMetadata (Bytes header, std::uint32_t blocks, unsigned type, std::uint32_t length)
{
    header.reserve (header.size() + (std::size_t) blocks * (4 + length));
    return flacWithMetadata (std::move (header), blocks, { { type, length } });
}

/** Frames of `blockSize` samples of verbatim `channels` (each of the same length, a multiple of
    blockSize), numbered by frame: the i-th frame carries numbers[i], or i when numbers is short. */
inline Bytes flacVerbatimFrames (const std::vector<std::vector<std::int64_t>>& channels, unsigned bits, unsigned blockSize,
                                 const std::vector<std::uint64_t>& numbers = {})
{
    Bytes out;
    FlacFrame f;
    f.blockSize = blockSize, f.channels = (unsigned) channels.size(), f.bits = bits;
    for (std::size_t i = 0; (i + 1) * blockSize <= channels[0].size(); ++i)
    {
        f.number = i < numbers.size() ? numbers[i] : i;
        f.values.clear();
        for (const auto& channel : channels)
            f.values.insert (f.values.end(), channel.begin() + (std::ptrdiff_t) (i * blockSize), channel.begin() + (std::ptrdiff_t) ((i + 1) * blockSize));
        const auto frame = flacFrame (f);
        out.insert (out.end(), frame.begin(), frame.end());
    }
    return out;
}

/** A decaying sine as `bits`-bit samples peaking at `peak` of full scale, in 1 or 2 channels. */
inline std::vector<std::vector<std::int64_t>> decayingSamples (int channels, int frames, unsigned bits, double peak = 0.8)
{
    std::vector<std::vector<std::int64_t>> out ((std::size_t) channels);
    const double full = std::ldexp (1.0, (int) bits - 1) - 1.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            out[(std::size_t) c].push_back (std::llround (full * peak * std::exp (-i / 2000.0) * std::sin (i * (0.05 + 0.01 * c))));
    return out;
}

/** A 32-bit stereo stream of two frames of `blockSize` samples (or only the second): the first
    independent, the second coded with a side channel (stereoCode 8, 9 or 10) whose values make one channel about twice
    the other, beyond 32 bits. */
inline Bytes flacSideBeyond32Bits (unsigned stereoCode, bool afterAnIntactFrame = true, unsigned blockSize = 4096)
{
    const auto n = (std::ptrdiff_t) blockSize;
    auto sound = decayingSamples (1, (int) blockSize, 32, 0.9)[0];
    Bytes out = flacHeader (48000, 2, 32, afterAnIntactFrame ? 2 * blockSize : blockSize, blockSize, blockSize);
    FlacFrame f;
    f.blockSize = blockSize, f.channels = 2, f.bits = 32;
    f.values.assign (sound.begin(), sound.begin() + n);
    f.values.insert (f.values.end(), sound.begin(), sound.begin() + n);
    if (afterAnIntactFrame)
    {
        const auto frame = flacFrame (f); // both channels alike
        out.insert (out.end(), frame.begin(), frame.end());
        f.number = 1;
    }
    f.stereoCode = stereoCode, f.values.clear();
    std::vector<std::int64_t> first (sound.begin(), sound.begin() + n), second (first);
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        if (stereoCode == 8)
            second[i] = -first[i]; // left, side: the right is twice the left
        else if (stereoCode == 9)
            first[i] = second[i]; // side, right: the left is twice the right
        else
            second[i] = 3 * first[i]; // mid, side: the left is two and a half times the mid
    }
    f.values.insert (f.values.end(), first.begin(), first.end());
    f.values.insert (f.values.end(), second.begin(), second.end());
    const auto frame = flacFrame (f);
    out.insert (out.end(), frame.begin(), frame.end());
    return out;
}

//==============================================================================
// Ogg Vorbis

/** The Ogg page checksum (CRC-32, polynomial 0x04c11db7, checksum field as 0). */
inline void setOggChecksum (std::uint8_t* page, std::size_t length)
{
    std::memset (page + 22, 0, 4);
    const auto crc = flacCrc (page, length, 32, 0x04c11db7);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = (std::uint8_t) (crc >> (8 * i));
}

/** The bytes JUCE's writer of `format` makes of a buffer. */
inline Bytes writtenBy (juce::AudioFormat&& format, const juce::AudioBuffer<float>& sound, double rate, int bits, int quality)
{
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), rate, (unsigned) sound.getNumChannels(), bits, {}, quality));
        writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
    }
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

/** Ogg Vorbis bytes of a buffer, through JUCE's writer (libvorbisenc). */
inline Bytes vorbisOf (const juce::AudioBuffer<float>& sound, double rate) { return writtenBy (juce::OggVorbisAudioFormat(), sound, rate, 16, 5); }

/** A decaying sine of some length in every channel, as a response might sound. */
inline juce::AudioBuffer<float> decayingSound (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, (float) (0.8 * std::exp (-i / 2000.0) * std::sin (i * (0.05 + 0.01 * c))));
    return b;
}

/** Calls visit (page start, page length, body start) for every page. */
template <typename Visit>
void forEachOggPage (Bytes& ogg, Visit visit)
{
    for (std::size_t pos = 0; pos + 27 <= ogg.size();)
    {
        const std::size_t count = ogg[pos + 26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < count; ++i)
            body += ogg[pos + 27 + i];
        const auto length = 27 + count + body;
        visit (pos, length, pos + 27 + count);
        pos += length;
    }
}

/** The file with the type bit set in the first byte of every audio packet (the fourth packet
    on), so no packet decodes as audio; the checksums are made to hold again. */
inline Bytes withAudioPacketsMarkedAsHeaders (Bytes ogg)
{
    int packets = 0;
    forEachOggPage (ogg, [&] (std::size_t page, std::size_t length, std::size_t body)
    {
        const std::size_t count = ogg[page + 26];
        bool starts = (ogg[page + 5] & 0x01) == 0; // not continued from the page before
        std::size_t at = body;
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto lacing = ogg[page + 27 + i];
            if (starts && lacing > 0 && packets++ >= 3)
                ogg[at] |= 1;
            starts = lacing < 255;
            at += lacing;
        }
        setOggChecksum (ogg.data() + page, length);
    });
    return ogg;
}

/** One byte of the body of every page past the first `keep` changed, the checksums made to hold:
    damage the decoder sees. */
inline Bytes withDamagedPages (Bytes ogg, int keep)
{
    int index = 0;
    forEachOggPage (ogg, [&] (std::size_t page, std::size_t length, std::size_t body)
    {
        const auto bodyBytes = length - (body - page);
        if (index++ >= keep && bodyBytes > 0)
        {
            ogg[body + bodyBytes / 2] ^= 0x5a;
            setOggChecksum (ogg.data() + page, length);
        }
    });
    return ogg;
}

/** Makes the page checksums of whatever pages stand in the bytes hold again after they were
    changed: each page found by its capture pattern, as far as its segment table and the bytes
    reach. (The fuzz target does this so that changes reach the decoder behind the checksums.) */
inline void makeOggChecksumsHold (std::uint8_t* p, std::size_t size)
{
    for (std::size_t pos = 0; pos + 27 <= size;)
    {
        if (std::memcmp (p + pos, "OggS", 4) != 0)
        {
            ++pos;
            continue;
        }
        const std::size_t count = p[pos + 26];
        std::size_t length = 27 + count;
        for (std::size_t i = 0; i < count && pos + 27 + i < size; ++i)
            length += p[pos + 27 + i];
        length = std::min (length, size - pos);
        setOggChecksum (p + pos, length);
        pos += length;
    }
}

/** One Ogg page of the given packets (each under 255 x 255 bytes) and flags (2: first page of a
    stream, 4: last), with its checksum. */
inline Bytes oggPage (const std::vector<Bytes>& packets, std::uint32_t sequence, std::uint8_t flags, std::uint64_t granule)
{
    Bytes lacing, body;
    for (const auto& packet : packets)
    {
        for (auto n = packet.size();; n -= 255)
        {
            lacing.push_back ((std::uint8_t) std::min<std::size_t> (n, 255));
            if (n < 255)
                break;
        }
        body.insert (body.end(), packet.begin(), packet.end());
    }
    Bytes page { 'O', 'g', 'g', 'S', 0, flags };
    for (int i = 0; i < 8; ++i)
        page.push_back ((std::uint8_t) (granule >> (8 * i)));
    for (const std::uint32_t field : { 0x1234u, sequence, 0u })
        for (int i = 0; i < 4; ++i)
            page.push_back ((std::uint8_t) (field >> (8 * i)));
    page.push_back ((std::uint8_t) lacing.size());
    page.insert (page.end(), lacing.begin(), lacing.end());
    page.insert (page.end(), body.begin(), body.end());
    setOggChecksum (page.data(), page.size());
    return page;
}

inline Bytes joined (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Writes bits as Vorbis packs them: each value least significant bit first. */
struct LsbFirstWriter
{
    Bytes out;
    int used = 8; // bits of out.back() written
    void bits (std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i, used = (used + 1) & 7)
        {
            if (used == 0 || used == 8)
                out.push_back (0), used = 0;
            out.back() |= (std::uint8_t) (((value >> i) & 1u) << used);
        }
    }
};

/** A codebook of a crafted setup header: its code lengths as runs (so a few bytes declare
    millions of entries), all of one length when `entries` is a power of two (a full tree that
    libvorbis accepts), with a lookup table of type 1, all of zeros, when `lookup` is set. */
struct VorbisBook
{
    std::uint32_t entries = 2;
    std::uint32_t dimensions = 1;
    bool lookup = false;
};

/** What a crafted setup header holds besides its books: `floors` floors, of type 1 with no
    partition, or of type 0 of `floorOrder` and `barkMap` reading book 0; `residues` residues of
    type 0 over nothing, whose class book is `classBook` with `partitions` partitions;
    `mappings` mappings and `modes` modes of short blocks. */
struct VorbisSetupSpec
{
    std::vector<VorbisBook> books { VorbisBook {} };
    unsigned floors = 1;
    bool floorZero = false;
    unsigned floorOrder = 1, barkMap = 1;
    unsigned residues = 1;
    unsigned classBook = 0, partitions = 1;
    unsigned mappings = 1, modes = 1;
};

/** The setup header packet of `spec`. */
inline Bytes vorbisSetupPacket (const VorbisSetupSpec& spec)
{
    LsbFirstWriter setup { { 5, 'v', 'o', 'r', 'b', 'i', 's' } };
    setup.bits (spec.books.size() - 1, 8);
    for (const auto& book : spec.books)
    {
        int log2Entries = 0;
        while ((1u << log2Entries) < book.entries)
            ++log2Entries;
        setup.bits (0x564342, 24);
        setup.bits (book.dimensions, 16);
        setup.bits (book.entries, 24);
        setup.bits (1, 1);                                                   // lengths as runs
        setup.bits ((std::uint64_t) std::max (log2Entries, 1) - 1, 5);      // starting at log2(entries) bits
        setup.bits (book.entries, log2Entries + 1);                          // one run: every entry
        setup.bits (book.lookup ? 1 : 0, 4);
        if (book.lookup)
        {
            // Minimum and delta 0, values of one bit, not a sequence; as many values as the
            // greatest r with r^dimensions <= entries, all 0.
            setup.bits (0, 32), setup.bits (0, 32), setup.bits (0, 4), setup.bits (0, 1);
            std::uint64_t values = 1;
            const auto fits = [&] (std::uint64_t r)
            {
                std::uint64_t p = 1;
                for (std::uint32_t d = 0; d < book.dimensions && p <= book.entries; ++d)
                    p *= r;
                return p <= book.entries;
            };
            while (fits (values + 1))
                ++values;
            for (std::uint64_t v = 0; v < values; ++v)
                setup.bits (0, 1);
        }
    }
    setup.bits (0, 6), setup.bits (0, 16); // time domain
    setup.bits (spec.floors - 1, 6);
    for (unsigned f = 0; f < spec.floors; ++f)
        if (spec.floorZero) // order, rate, bark map size, amplitude bits and offset, one book: 0
            setup.bits (0, 16), setup.bits (spec.floorOrder, 8), setup.bits (48000, 16), setup.bits (spec.barkMap, 16), setup.bits (6, 6),
                setup.bits (100, 8), setup.bits (0, 4), setup.bits (0, 8);
        else
            setup.bits (1, 16), setup.bits (0, 5), setup.bits (0, 2), setup.bits (0, 4);
    setup.bits (spec.residues - 1, 6);
    for (unsigned r = 0; r < spec.residues; ++r)
    {
        setup.bits (0, 16), setup.bits (0, 24), setup.bits (0, 24), setup.bits (0, 24);
        setup.bits (spec.partitions - 1, 6), setup.bits (spec.classBook, 8);
        for (unsigned p = 0; p < spec.partitions; ++p)
            setup.bits (0, 4); // no cascade
    }
    setup.bits (spec.mappings - 1, 6);
    for (unsigned m = 0; m < spec.mappings; ++m)
        setup.bits (0, 16), setup.bits (0, 4), setup.bits (0, 24);
    setup.bits (spec.modes - 1, 6);
    for (unsigned m = 0; m < spec.modes; ++m)
        setup.bits (0, 41);
    setup.bits (1, 1);
    return setup.out;
}

/** A Vorbis identification header: `blockBits` of the short and the long block (as log2). */
inline Bytes vorbisIdentification (unsigned channels, std::uint32_t rate, unsigned shortBits = 8, unsigned longBits = 11)
{
    Bytes id { 1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, (std::uint8_t) channels };
    for (int i = 0; i < 4; ++i)
        id.push_back ((std::uint8_t) (rate >> (8 * i)));
    id.resize (28, 0);
    id.push_back ((std::uint8_t) (shortBits | longBits << 4));
    id.push_back (1);
    return id;
}

inline const Bytes& vorbisComment()
{
    static const Bytes comment { 3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    return comment;
}

/** An Ogg Vorbis file, mono at 48 kHz, whose setup header is `setup`: the identification
    page, the comment and setup headers on one page, and two audio pages of nothing decodable
    whose positions promise a second. */
inline Bytes vorbisWithSetup (const Bytes& setup)
{
    const Bytes audio (10, 0);
    auto file = oggPage ({ vorbisIdentification (1, 48000) }, 0, 2, 0);
    for (const auto& page : { oggPage ({ vorbisComment(), setup }, 1, 0, 0), oggPage ({ audio }, 2, 0, 2048), oggPage ({ audio }, 3, 4, 48000) })
        file.insert (file.end(), page.begin(), page.end());
    return file;
}

/** An Ogg Vorbis file whose setup header declares `books` codebooks of `entries` entries of
    `dimensions` each, with a lookup table of one value when `lookup` is set, and a floor,
    residue, mapping and mode that libvorbis accepts (vorbisWithSetup). */
inline Bytes vorbisWithCodebooks (int books, std::uint32_t entries, std::uint32_t dimensions, bool lookup)
{
    VorbisSetupSpec spec;
    spec.books.assign ((std::size_t) books, VorbisBook { entries, dimensions, lookup });
    return vorbisWithSetup (vorbisSetupPacket (spec));
}

/** A stream whose floors are of type 0, of `order` and `barkMap`, at `rate` with `channels`
    channels and blocks of 2^blockBits samples only, whose audio packets decode to `samples`
    samples a channel of silence: every packet decodes the floor's coefficients with one code
    word of book 0 (of `order` dimensions) and no residue, the costliest floor to evaluate for
    the fewest bytes. The rest of the setup header is `spec`'s. Pages hold 255 packets and no
    granule position. */
inline Bytes vorbisFloorZeroStream (unsigned channels, std::uint32_t rate, unsigned blockBits, unsigned order, unsigned barkMap, std::uint64_t samples,
                                    VorbisSetupSpec spec = {})
{
    // Book 0 is the floor's; whatever else `spec` holds comes with it.
    spec.books[0] = VorbisBook { 2, order, true };
    spec.floorZero = true, spec.floorOrder = order, spec.barkMap = barkMap;
    int modeBits = 0;
    while ((1u << modeBits) < spec.modes)
        ++modeBits;
    auto file = oggPage ({ vorbisIdentification (channels, rate, blockBits, blockBits) }, 0, 2, 0);
    file = joined (std::move (file), oggPage ({ vorbisComment(), vorbisSetupPacket (spec) }, 1, 0, 0));

    LsbFirstWriter audio;
    audio.bits (0, 1), audio.bits (0, modeBits); // an audio packet, of mode 0
    for (unsigned c = 0; c < channels; ++c)
        audio.bits (63, 6), audio.bits (0, 1), audio.bits (0, 1); // amplitude, book 0, code word 0
    const std::uint64_t half = (1u << blockBits) / 2;
    const auto packets = samples / half + 1; // the first delivers nothing
    std::vector<Bytes> page;
    std::uint32_t sequence = 2;
    for (std::uint64_t p = 0; p < packets; ++p)
    {
        page.push_back (audio.out);
        if (page.size() == 255 || p + 1 == packets)
        {
            file = joined (std::move (file), oggPage (page, sequence++, p + 1 == packets ? 4 : 0, ~std::uint64_t { 0 }));
            page.clear();
        }
    }
    return file;
}

/** The file with `pages` pages of 255 zero-length packets each put between its header pages
    and its audio pages, the pages after them renumbered: every page intact, and libogg hands
    out every empty packet. */
inline Bytes withEmptyPacketsAfterHeaders (const Bytes& ogg, std::size_t pages)
{
    // The header pages end where the third packet does.
    std::size_t headersEnd = 0;
    std::uint32_t headerPages = 0;
    int packets = 0;
    for (std::size_t pos = 0; pos + 27 <= ogg.size() && packets < 3; ++headerPages)
    {
        const std::size_t count = ogg[pos + 26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            body += ogg[pos + 27 + i];
            packets += ogg[pos + 27 + i] < 255 ? 1 : 0;
        }
        pos += 27 + count + body;
        headersEnd = pos;
    }
    Bytes out (ogg.begin(), ogg.begin() + (std::ptrdiff_t) headersEnd);
    Bytes empty { 'O', 'g', 'g', 'S', 0, 0 };
    for (int i = 0; i < 8; ++i)
        empty.push_back (0xff); // no granule position
    empty.insert (empty.end(), ogg.begin() + 14, ogg.begin() + 18); // the stream's serial number
    for (int i = 0; i < 8; ++i)
        empty.push_back (0);
    empty.push_back (255);
    empty.resize (27 + 255, 0);
    out.reserve (ogg.size() + pages * empty.size());
    auto sequence = headerPages;
    for (std::size_t p = 0; p < pages; ++p, ++sequence)
    {
        for (int i = 0; i < 4; ++i)
            empty[18 + (std::size_t) i] = (std::uint8_t) (sequence >> (8 * i));
        setOggChecksum (empty.data(), empty.size());
        out.insert (out.end(), empty.begin(), empty.end());
    }
    Bytes rest (ogg.begin() + (std::ptrdiff_t) headersEnd, ogg.end());
    forEachOggPage (rest, [&] (std::size_t page, std::size_t length, std::size_t)
    {
        const auto renumbered = (std::uint32_t) (rest[page + 18] | rest[page + 19] << 8 | rest[page + 20] << 16 | (std::uint32_t) rest[page + 21] << 24) + (std::uint32_t) pages;
        for (int i = 0; i < 4; ++i)
            rest[page + 18 + (std::size_t) i] = (std::uint8_t) (renumbered >> (8 * i));
        setOggChecksum (rest.data() + page, length);
    });
    out.insert (out.end(), rest.begin(), rest.end());
    return out;
}

/** The setup header of the finding: a page flagged as continuing a packet, where none is open,
    holding a setup header with one two-entry book and then one of a book of `entries` entries.
    libogg drops the first of them (the segments up to the first packet's end), so the second is
    the stream's setup header; a check that joined the segments itself saw the first. */
inline Bytes vorbisSetupOnAContinuedPage (std::uint32_t entries)
{
    VorbisSetupSpec small, huge;
    huge.books = { VorbisBook { entries, 1, false } };
    const Bytes audio (10, 0);
    auto file = oggPage ({ vorbisIdentification (1, 48000) }, 0, 2, 0);
    for (const auto& page : { oggPage ({ vorbisComment() }, 1, 0, 0), oggPage ({ vorbisSetupPacket (small), vorbisSetupPacket (huge) }, 2, 1, 0),
                              oggPage ({ audio }, 3, 0, 2048), oggPage ({ audio }, 4, 4, 48000) })
        file.insert (file.end(), page.begin(), page.end());
    return file;
}

//==============================================================================
// WAV

/** A 32-bit float WAV file of the buffer (JUCE's writer). */
inline Bytes floatWavOf (const juce::AudioBuffer<float>& sound, double rate) { return writtenBy (juce::WavAudioFormat(), sound, rate, 32, 0); }

//==============================================================================
// WAV and AIFF files whose chunks disagree

/** Appends a chunk: its id, its length (4 bytes, little- or big-endian) and its body, padded. */
inline void appendChunk (Bytes& out, const char* id, const Bytes& body, bool bigEndian)
{
    out.insert (out.end(), id, id + 4);
    const auto n = (std::uint32_t) body.size();
    for (int i = 0; i < 4; ++i)
        out.push_back ((std::uint8_t) (n >> (8 * (bigEndian ? 3 - i : i))));
    out.insert (out.end(), body.begin(), body.end());
    if ((n & 1) != 0)
        out.push_back (0);
}

/** 24-bit stereo samples of a decaying sine, little- or big-endian. */
inline Bytes stereo24Samples (int frames, bool bigEndian)
{
    Bytes out;
    const auto sound = decayingSamples (2, frames, 24, 0.05);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 3; ++b)
                out.push_back ((std::uint8_t) (sound[(std::size_t) c][(std::size_t) i] >> (8 * (bigEndian ? 2 - b : b))));
    return out;
}

/** A WAV file of 24-bit stereo samples at 48 kHz whose chunks are `chunks` ("fmt8" an 8 kHz mono
    8-bit format chunk, "fmt " the true one, "data" the samples, "ds64" an RF64 size chunk), in
    that order. */
inline Bytes wavWithChunks (const std::vector<const char*>& chunks, int frames = 4800)
{
    const auto format = [] (std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
    {
        const std::uint32_t blockAlign = channels * bits / 8u, values[] = { 1, channels, rate, rate * blockAlign, blockAlign, bits };
        const int sizes[] = { 2, 2, 4, 4, 2, 2 };
        Bytes b;
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < sizes[i]; ++k)
                b.push_back ((std::uint8_t) (values[i] >> (8 * k)));
        return b;
    };
    Bytes out { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    for (const std::string id : chunks)
    {
        if (id == "fmt8")
            appendChunk (out, "fmt ", format (1, 8000, 8), false);
        else if (id == "fmt ")
            appendChunk (out, "fmt ", format (2, 48000, 24), false);
        else if (id == "data")
            appendChunk (out, "data", stereo24Samples (frames, false), false);
        else
            appendChunk (out, id.c_str(), Bytes (28, 0), false);
    }
    const auto riff = (std::uint32_t) out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[(std::size_t) (4 + i)] = (std::uint8_t) (riff >> (8 * i));
    return out;
}

/** An AIFF file of 24-bit stereo samples at 48 kHz whose chunks are `chunks` ("COMM8" an 8 kHz
    mono 8-bit common chunk, "COMM" the true one, "SSND" the samples), in that order. */
inline Bytes aiffWithChunks (const std::vector<const char*>& chunks, int frames = 4800)
{
    const auto common = [&] (std::uint16_t channels, std::uint16_t bits, std::uint16_t exponent, std::uint32_t mantissa)
    {
        Bytes b { (std::uint8_t) (channels >> 8), (std::uint8_t) channels };
        for (int i = 3; i >= 0; --i)
            b.push_back ((std::uint8_t) ((std::uint32_t) frames >> (8 * i)));
        b.push_back ((std::uint8_t) (bits >> 8)), b.push_back ((std::uint8_t) bits);
        b.push_back ((std::uint8_t) (exponent >> 8)), b.push_back ((std::uint8_t) exponent);
        for (int i = 3; i >= 0; --i)
            b.push_back ((std::uint8_t) (mantissa >> (8 * i)));
        b.resize (18, 0);
        return b;
    };
    Bytes out { 'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F' };
    for (const std::string id : chunks)
    {
        if (id == "COMM8")
            appendChunk (out, "COMM", common (1, 8, 0x400b, 0xfa000000), true); // 8 kHz
        else if (id == "COMM")
            appendChunk (out, "COMM", common (2, 24, 0x400e, 0xbb800000), true); // 48 kHz
        else
        {
            Bytes sound (8, 0); // offset and block size
            const auto samples = stereo24Samples (frames, true);
            sound.insert (sound.end(), samples.begin(), samples.end());
            appendChunk (out, "SSND", sound, true);
        }
    }
    const auto form = (std::uint32_t) out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[(std::size_t) (4 + i)] = (std::uint8_t) (form >> (8 * (3 - i)));
    return out;
}
} // namespace crafted
