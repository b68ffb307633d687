#include "OggVorbisPages.h"

#include "VorbisCodebooks.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
constexpr std::size_t pageHeaderBytes = 27;
constexpr std::uint8_t beginningOfStream = 0x02;
constexpr std::size_t identificationBytes = 30;

/** The page checksum: CRC-32 of polynomial 0x04c11db7, most significant bit first, starting at
    0, over the page with its checksum field taken as 0. */
const std::array<std::uint32_t, 256>& crcTable()
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            auto r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

std::uint32_t pageChecksum (const std::uint8_t* page, std::size_t length)
{
    const auto& table = crcTable();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto byte = (i >= 22 && i < 26) ? std::uint8_t { 0 } : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

std::uint32_t littleEndian32 (const std::uint8_t* p) { return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24; }

struct Identification
{
    unsigned channels = 0;
    std::uint32_t rate = 0;
};

/** The Vorbis identification header that opens a beginning-of-stream page, if it is one. The
    page holds that packet alone; its first lacing value below 255 ends it. */
std::optional<Identification> identificationOf (const std::uint8_t* segments, std::size_t count, const std::uint8_t* body, std::size_t bodyBytes)
{
    std::size_t packet = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        packet += segments[i];
        if (segments[i] < 255)
            break;
    }
    if (packet < identificationBytes || bodyBytes < identificationBytes || std::memcmp (body, "\x01vorbis", 7) != 0)
        return std::nullopt;
    return Identification { body[11], littleEndian32 (body + 12) };
}

/** The first three packets of a link's Vorbis stream, gathered from its pages: the setup
    header (the third) is kept to check its codebooks before libvorbis unpacks them. */
struct VorbisHeaders
{
    std::uint32_t serial = 0;
    int packetsEnded = 0;
    std::vector<std::uint8_t> setup;

    /** Takes a page of this stream; true once the setup header has ended with it. */
    bool add (const std::uint8_t* segments, std::size_t count, const std::uint8_t* body)
    {
        for (std::size_t i = 0; i < count && packetsEnded < 3; body += segments[i], ++i)
        {
            if (packetsEnded == 2)
                setup.insert (setup.end(), body, body + segments[i]);
            if (segments[i] < 255 && ++packetsEnded == 3)
                return true;
        }
        return false;
    }
};
} // namespace

OggVorbisPages OggVorbisPages::walk (const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const std::uint8_t*> (file.getData());
    const std::size_t size = file.getSize();

    OggVorbisPages result;
    std::optional<Identification> first;  // the first link's Vorbis stream
    std::optional<Identification> current; // the current link's
    bool inBeginning = false;               // among the beginning-of-stream pages that open a link
    bool differ = false;
    bool setupRefused = false;
    std::optional<VorbisHeaders> headers;   // of the current link's Vorbis stream, until its setup header ends

    std::size_t pos = 0;
    while (pos + pageHeaderBytes <= size && std::memcmp (bytes + pos, "OggS", 4) == 0 && bytes[pos + 4] == 0)
    {
        const std::size_t count = bytes[pos + 26];
        const auto* segments = bytes + pos + pageHeaderBytes;
        if (pos + pageHeaderBytes + count > size)
            break;
        std::size_t bodyBytes = 0;
        for (std::size_t i = 0; i < count; ++i)
            bodyBytes += segments[i];
        const std::size_t pageBytes = pageHeaderBytes + count + bodyBytes;
        if (pageBytes > size - pos || pageChecksum (bytes + pos, pageBytes) != littleEndian32 (bytes + pos + 22))
            break;

        if ((bytes[pos + 5] & beginningOfStream) != 0)
        {
            if (! inBeginning)
            {
                ++result.links;
                current.reset();
                inBeginning = true;
            }
            // Of several streams side by side the decoder plays the first Vorbis one.
            if (! current.has_value())
            {
                current = identificationOf (segments, count, segments + count, bodyBytes);
                if (current.has_value())
                    headers = VorbisHeaders { littleEndian32 (bytes + pos + 14), 0, {} };
                if (current.has_value() && result.links == 1)
                    first = current;
                if (current.has_value() && first.has_value() && (current->channels != first->channels || current->rate != first->rate))
                    differ = true;
            }
        }
        else
        {
            inBeginning = false;
        }
        if (headers.has_value() && littleEndian32 (bytes + pos + 14) == headers->serial && headers->add (segments, count, segments + count))
        {
            setupRefused = setupRefused || ! vorbisCodebooksWithinCaps (headers->setup.data(), headers->setup.size());
            headers.reset();
        }
        pos += pageBytes;
    }

    result.intactBytes = pos;
    if (! first.has_value())
        return result;
    result.channels = first->channels;
    result.rate = first->rate;
    result.outcome = differ ? Outcome::linksDiffer : setupRefused ? Outcome::setupBeyondCaps : Outcome::vorbis;
    return result;
}
