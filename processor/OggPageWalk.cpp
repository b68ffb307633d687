#include "OggPageWalk.h"

#include "ByteOrder.h"

#include "nam/dsp.h"

#include <array>
#include <cstring>

namespace
{
constexpr std::size_t pageHeaderBytes = 27;

/** Pages between two looks at the cancellation flag: a file of pages of no segment holds five
    million of them, and walking a few thousand takes well under a millisecond. */
constexpr std::size_t pagesBetweenCancellationChecks = 4096;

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

using vantor::bytes::littleEndian32;
} // namespace

OggPageWalk::OggPageWalk (const std::uint8_t* data, std::size_t length) : bytes (data), size (length) {}

bool OggPageWalk::next (ogg_page& page)
{
    if (++pages % pagesBetweenCancellationChecks == 0)
        nam::throw_if_cancelled();

    const auto pos = position;
    if (ended || pos + pageHeaderBytes > size || std::memcmp (bytes + pos, "OggS", 4) != 0 || bytes[pos + 4] != 0)
        return ! (ended = true);
    const std::size_t count = bytes[pos + 26];
    const auto* segments = bytes + pos + pageHeaderBytes;
    if (pos + pageHeaderBytes + count > size)
        return ! (ended = true);
    std::size_t bodyBytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        bodyBytes += segments[i];
    const std::size_t pageBytes = pageHeaderBytes + count + bodyBytes;
    if (pageBytes > size - pos || pageChecksum (bytes + pos, pageBytes) != littleEndian32 (bytes + pos + 22))
        return ! (ended = true);

    // libogg reads pages through pointers to non-const bytes, but never writes through them.
    page.header = const_cast<unsigned char*> (bytes + pos);
    page.header_len = (long) (pageHeaderBytes + count);
    page.body = const_cast<unsigned char*> (bytes + pos + pageHeaderBytes + count);
    page.body_len = (long) bodyBytes;
    position = pos + pageBytes;
    return true;
}
