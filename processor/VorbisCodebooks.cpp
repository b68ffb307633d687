#include "VorbisCodebooks.h"

#include "FileLimits.h"

#include <cmath>
#include <cstring>

namespace
{
using namespace vantor::limits;

/** Reads a packet's bits as Vorbis packs them: each value least significant bit first, bytes
    from their lowest bit. Reading past the end sets `overrun` and gives 0. */
class BitReader
{
public:
    BitReader (const std::uint8_t* data, std::size_t size) : bytes (data), bits (static_cast<std::uint64_t> (size) * 8) {}

    std::uint64_t read (int count)
    {
        if (static_cast<std::uint64_t> (count) > bits - std::min (position, bits))
        {
            overrun = true;
            position = bits;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value |= static_cast<std::uint64_t> ((bytes[position >> 3] >> (position & 7)) & 1) << i;
        return value;
    }

    /** Steps over `count` bits without reading them. */
    void skip (std::uint64_t count)
    {
        if (count > bits - position)
            overrun = true;
        position = std::min (position + count, bits);
    }

    bool overrun = false;

private:
    const std::uint8_t* bytes;
    std::uint64_t bits;
    std::uint64_t position = 0;
};

/** Bits needed to write v: 0 for 0, 1 for 1, 2 for 2 and 3, ... */
int bitsFor (std::uint64_t v)
{
    int n = 0;
    for (; v != 0; v >>= 1)
        ++n;
    return n;
}

/** The greatest r with r^dimensions <= entries: the values of a lookup table of type 1. */
std::uint64_t lookup1Values (std::uint64_t entries, std::uint64_t dimensions)
{
    if (entries == 0 || dimensions == 0)
        return 0;
    const auto power = [&] (std::uint64_t r) // r^dimensions, or entries + 1 once it passes entries
    {
        std::uint64_t p = 1;
        for (std::uint64_t d = 0; d < dimensions; ++d)
            if ((p *= r) > entries)
                return entries + 1;
        return p;
    };
    auto r = static_cast<std::uint64_t> (std::floor (std::pow (static_cast<double> (entries), 1.0 / static_cast<double> (dimensions))));
    while (r > 1 && power (r) > entries)
        --r;
    while (power (r + 1) <= entries)
        ++r;
    return r;
}
} // namespace

bool vorbisCodebooksWithinCaps (const std::uint8_t* packet, std::size_t size)
{
    constexpr std::size_t headerBytes = 7; // type 5 and "vorbis"
    if (size < headerBytes || std::memcmp (packet, "\x05vorbis", headerBytes) != 0)
        return false;
    BitReader in (packet + headerBytes, size - headerBytes);

    const auto books = in.read (8) + 1;
    std::uint64_t entriesInAll = 0, values = 0;
    for (std::uint64_t book = 0; book < books && ! in.overrun; ++book)
    {
        if (in.read (24) != 0x564342) // "BCV"
            return false;
        const auto dimensions = in.read (16);
        const auto entries = in.read (24);
        entriesInAll += entries;
        if (entries > vorbisMaxCodebookEntries || entriesInAll > vorbisMaxCodebookEntriesInAll)
            return false;

        // Code lengths: one a entry (sparse books flag the entries that have one), or runs of
        // entries of the same length, each run one longer than the one before.
        if (in.read (1) == 0)
        {
            const bool sparse = in.read (1) != 0;
            for (std::uint64_t entry = 0; entry < entries && ! in.overrun; ++entry)
                if (! sparse || in.read (1) != 0)
                    in.skip (5);
        }
        else
        {
            std::uint64_t length = in.read (5) + 1;
            for (std::uint64_t entry = 0; entry < entries && ! in.overrun; ++length)
            {
                const auto run = in.read (bitsFor (entries - entry));
                if (run > entries - entry || length > 32)
                    return false;
                entry += run;
            }
        }

        const auto lookup = in.read (4);
        if (lookup == 1 || lookup == 2)
        {
            in.skip (64); // minimum and delta
            const auto valueBits = in.read (4) + 1;
            in.skip (1); // sequence flag
            in.skip (valueBits * (lookup == 1 ? lookup1Values (entries, dimensions) : entries * dimensions));
            // The decoder unpacks a table of entries x dimensions floats for such a book.
            values += entries * dimensions;
            if (values > vorbisMaxCodebookValues)
                return false;
        }
        else if (lookup != 0)
        {
            return false;
        }
    }
    return ! in.overrun;
}
