#include "VorbisSetupHeader.h"

#include "FileLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using namespace vantor::limits;

/** Reads a packet's bits as Vorbis packs them: each value least significant bit first, bytes
    from their lowest bit. Reading past the end sets `overrun` and gives 0; libvorbis's reader
    gives -1 from there on, and its setup header then fails its last check. */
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

/** Bits needed to write v: 0 for 0, 1 for 1, 2 for 2 and 3, ... (libvorbis's ov_ilog) */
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
    r = std::max<std::uint64_t> (r, 1);
    while (r > 1 && power (r) > entries)
        --r;
    while (power (r + 1) <= entries)
        ++r;
    return r;
}

bool startsWith (const std::uint8_t* packet, std::size_t size, std::uint8_t type)
{
    return size >= 7 && packet[0] == type && std::memcmp (packet + 1, "vorbis", 6) == 0;
}

/** A codebook's shape, as far as the rest of the header refers to it. */
struct Book
{
    std::uint64_t entries = 0, dimensions = 0;
    bool lookup = false;
};
} // namespace

std::optional<VorbisIdentification> VorbisIdentification::read (const std::uint8_t* packet, std::size_t size)
{
    constexpr std::size_t bytes = 30; // through the block sizes and the framing bit
    if (size < bytes || ! startsWith (packet, size, 1))
        return std::nullopt;
    VorbisIdentification id;
    id.channels = packet[11];
    id.rate = (std::uint32_t) packet[12] | (std::uint32_t) packet[13] << 8 | (std::uint32_t) packet[14] << 16 | (std::uint32_t) packet[15] << 24;
    id.shortBlock = 1u << (packet[28] & 15);
    id.longBlock = 1u << (packet[28] >> 4);
    return id;
}

std::optional<VorbisSetup> VorbisSetup::read (const std::uint8_t* packet, std::size_t size, unsigned channels, unsigned shortBlock, unsigned longBlock)
{
    if (! startsWith (packet, size, 5) || channels < 1)
        return std::nullopt;
    BitReader in (packet + 7, size - 7);
    VorbisSetup setup;

    // Codebooks. Only the first 256 are ever referred to, and their shapes are kept for that;
    // a header declares at most 256.
    Book books[256];
    setup.books = in.read (8) + 1;
    for (std::uint64_t b = 0; b < setup.books && ! in.overrun; ++b)
    {
        if (in.read (24) != 0x564342) // "BCV"
            return std::nullopt;
        auto& book = books[b];
        book.dimensions = in.read (16);
        book.entries = in.read (24);
        if (bitsFor (book.dimensions) + bitsFor (book.entries) > 24)
            return std::nullopt;
        setup.entries += book.entries;
        setup.largestBook = std::max (setup.largestBook, book.entries);
        // Checked before the lengths are stepped over: a crafted book is millions of entries long.
        if (book.entries > vorbisMaxCodebookEntries || setup.entries > vorbisMaxCodebookEntriesInAll)
            return setup;

        // Code lengths: one a entry (sparse books flag the entries that have one), or runs of
        // entries of the same length, each run one longer than the one before.
        if (in.read (1) == 0)
        {
            const bool sparse = in.read (1) != 0;
            for (std::uint64_t entry = 0; entry < book.entries && ! in.overrun; ++entry)
                if (! sparse || in.read (1) != 0)
                    in.skip (5);
        }
        else
        {
            std::uint64_t length = in.read (5) + 1;
            for (std::uint64_t entry = 0; entry < book.entries && ! in.overrun; ++length)
            {
                const auto run = in.read (bitsFor (book.entries - entry));
                if (run > book.entries - entry || length > 32 || (run > 0 && ((run - 1) >> (length - 1)) > 1))
                    return std::nullopt;
                entry += run;
            }
        }

        const auto lookup = in.read (4);
        if (lookup == 1 || lookup == 2)
        {
            in.skip (64); // minimum and delta
            const auto valueBits = in.read (4) + 1;
            in.skip (1); // sequence flag
            in.skip (valueBits * (lookup == 1 ? lookup1Values (book.entries, book.dimensions) : book.entries * book.dimensions));
            // The decoder unpacks a table of entries x dimensions floats for such a book.
            book.lookup = true;
            setup.values += book.entries * book.dimensions;
        }
        else if (lookup != 0)
        {
            return std::nullopt;
        }
    }
    const auto bookWithLookup = [&] (std::uint64_t b) { return b < setup.books && books[b].lookup; };

    // Time-domain placeholders: all of type 0.
    const auto times = in.read (6) + 1;
    for (std::uint64_t t = 0; t < times; ++t)
        if (in.read (16) != 0)
            return std::nullopt;

    setup.floors = in.read (6) + 1;
    std::uint64_t floorOrders[64] {}, floorBarkMaps[64] {}; // of the floors of type 0
    for (std::uint64_t f = 0; f < setup.floors && ! in.overrun; ++f)
    {
        const auto type = in.read (16);
        if (type == 0)
        {
            const auto order = in.read (8);
            in.skip (16); // rate
            const auto barkMap = in.read (16);
            in.skip (6 + 8); // amplitude bits and offset
            const auto floorBooks = in.read (4) + 1;
            for (std::uint64_t b = 0; b < floorBooks; ++b)
                if (! bookWithLookup (in.read (8)))
                    return std::nullopt;
            floorOrders[f] = order, floorBarkMaps[f] = barkMap;
            setup.largestFloorOrder = std::max (setup.largestFloorOrder, order);
            setup.largestBarkMap = std::max (setup.largestBarkMap, barkMap);
        }
        else if (type == 1)
        {
            const auto partitions = in.read (5);
            std::uint64_t classOf[32] {};
            std::uint64_t classes = 0;
            for (std::uint64_t p = 0; p < partitions; ++p)
                classes = std::max (classes, (classOf[p] = in.read (4)) + 1);
            std::uint64_t classDimensions[16] {};
            for (std::uint64_t c = 0; c < classes; ++c)
            {
                classDimensions[c] = in.read (3) + 1;
                const auto subclasses = in.read (2);
                if (subclasses != 0 && in.read (8) >= setup.books)
                    return std::nullopt;
                for (std::uint64_t s = 0; s < (1u << subclasses); ++s)
                    if (in.read (8) > setup.books) // a book number plus one; 0 is none
                        return std::nullopt;
            }
            in.skip (2); // multiplier
            const auto rangeBits = in.read (4);
            std::uint64_t posts = 0;
            for (std::uint64_t p = 0; p < partitions; ++p)
                posts += classDimensions[classOf[p]];
            if (posts > 63)
                return std::nullopt;
            in.skip (posts * rangeBits);
        }
        else
        {
            return std::nullopt;
        }
    }

    setup.residues = in.read (6) + 1;
    for (std::uint64_t r = 0; r < setup.residues && ! in.overrun; ++r)
    {
        if (in.read (16) > 2)
            return std::nullopt;
        in.skip (24 + 24 + 24); // begin, end and partition size
        const auto partitions = in.read (6) + 1;
        const auto classBook = in.read (8);
        std::uint64_t stageBooks = 0;
        for (std::uint64_t p = 0; p < partitions; ++p)
        {
            auto cascade = in.read (3);
            if (in.read (1) != 0)
                cascade |= in.read (5) << 3;
            for (; cascade != 0; cascade &= cascade - 1)
                ++stageBooks;
        }
        for (std::uint64_t b = 0; b < stageBooks; ++b)
            if (! bookWithLookup (in.read (8)))
                return std::nullopt;
        if (classBook >= setup.books || books[classBook].dimensions < 1)
            return std::nullopt;
        // libvorbis refuses partitions^dimensions above the class book's entries, and then
        // builds a table of `dimensions` ints for each of them.
        std::uint64_t classValues = 1;
        for (std::uint64_t d = 0; d < books[classBook].dimensions; ++d)
            if ((classValues *= partitions) > books[classBook].entries)
                return std::nullopt;
        setup.residueClassValues += classValues * books[classBook].dimensions;
    }

    setup.mappings = in.read (6) + 1;
    std::uint64_t mappingFloors[64] {}; // bits of the floors each mapping's submaps use
    for (std::uint64_t m = 0; m < setup.mappings && ! in.overrun; ++m)
    {
        if (in.read (16) != 0)
            return std::nullopt;
        const auto submaps = in.read (1) != 0 ? in.read (4) + 1 : 1;
        if (in.read (1) != 0)
        {
            const auto steps = in.read (8) + 1;
            in.skip (steps * 2 * (std::uint64_t) bitsFor (channels - 1));
        }
        if (in.read (2) != 0)
            return std::nullopt;
        if (submaps > 1)
            in.skip (4 * (std::uint64_t) channels);
        for (std::uint64_t s = 0; s < submaps; ++s)
        {
            in.skip (8); // time-domain submap, unused
            const auto floor = in.read (8);
            if (floor >= setup.floors || in.read (8) >= setup.residues)
                return std::nullopt;
            mappingFloors[m] |= std::uint64_t { 1 } << floor;
        }
    }

    setup.modes = in.read (6) + 1;
    for (std::uint64_t m = 0; m < setup.modes && ! in.overrun; ++m)
    {
        const auto points = (in.read (1) != 0 ? longBlock : shortBlock) / 2;
        const auto mapping = in.read (16) == 0 && in.read (16) == 0 ? in.read (8) : 64;
        if (mapping >= setup.mappings)
            return std::nullopt;
        for (std::uint64_t f = 0; f < setup.floors; ++f)
            if ((mappingFloors[mapping] >> f & 1) != 0)
                setup.floorZeroWork[m] = std::max (setup.floorZeroWork[m], floorOrders[f] * std::min<std::uint64_t> (floorBarkMaps[f], points));
    }
    if (in.read (1) != 1 || in.overrun)
        return std::nullopt;
    return setup;
}

bool VorbisSetup::addWithinCaps (VorbisSetup& file) const
{
    const auto entriesInAll = file.entries + entries;
    const auto valuesInAll = file.values + values;
    const auto classValuesInAll = file.residueClassValues + residueClassValues;
    if (largestBook > vorbisMaxCodebookEntries || entriesInAll > vorbisMaxCodebookEntriesInAll || valuesInAll > vorbisMaxCodebookValues
        || floors > vorbisMaxFloors || residues > vorbisMaxResidues || mappings > vorbisMaxMappings || modes > vorbisMaxModes
        || largestFloorOrder > vorbisMaxFloorOrder || largestBarkMap > vorbisMaxFloorBarkMap || classValuesInAll > vorbisMaxResidueClassValues)
        return false;
    file.entries = entriesInAll;
    file.values = valuesInAll;
    file.residueClassValues = classValuesInAll;
    file.largestBook = std::max (file.largestBook, largestBook);
    file.largestFloorOrder = std::max (file.largestFloorOrder, largestFloorOrder);
    file.largestBarkMap = std::max (file.largestBarkMap, largestBarkMap);
    return true;
}
