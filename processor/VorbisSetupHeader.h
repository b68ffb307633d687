#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

/** What a Vorbis identification header (a stream's first packet: type 1 and "vorbis") declares. */
struct VorbisIdentification
{
    unsigned channels = 0;
    std::uint32_t rate = 0;
    unsigned shortBlock = 0; // samples of the short and the long block (libvorbis checks them)
    unsigned longBlock = 0;

    /** The header's fields, or nothing for a packet too short to hold them or of another type.
        [any thread] */
    static std::optional<VorbisIdentification> read (const std::uint8_t* packet, std::size_t size);
};

/** What a Vorbis setup header (the third packet: type 5 and "vorbis") asks libvorbis to build,
    read the way libvorbis reads it: codebooks, time-domain placeholders, floors, residues,
    mappings and modes.

    libvorbis trusts these sizes. It puts 12 bytes per codebook entry on the stack while it builds
    a book's decode table, allocates a table of `dimensions` ints for each of partitions^dimensions
    values of a residue's class book, evaluates a floor of type 0 at `order` coefficients for as many
    points of each block as its bark map has values, and none of that work has a point where it could give way to a newer request. A few
    bytes can declare millions of entries or a class book of a million values. */
struct VorbisSetup
{
    std::uint64_t books = 0;
    std::uint64_t largestBook = 0;        // entries of the largest codebook
    std::uint64_t entries = 0;            // of all codebooks
    std::uint64_t values = 0;             // entries x dimensions of the books with a lookup table
    std::uint64_t floors = 0, residues = 0, mappings = 0, modes = 0;
    std::uint64_t largestFloorOrder = 0;  // of the floors of type 0 (0: none), and their bark map sizes
    std::uint64_t largestBarkMap = 0;
    std::uint64_t residueClassValues = 0; // partitions^dimensions x dimensions, of all residues

    /** For each mode: the most coefficient evaluations a floor of type 0 of its mapping costs a
        channel of one block (order x the points of the block its bark map tells apart), or 0. */
    std::uint64_t floorZeroWork[64] {};

    /** The setup header's demands for a stream of `channels` channels (which the mappings' fields
        depend on) and the identification header's block sizes, or nothing for a packet that cannot be read to its end the way libvorbis reads
        it (libvorbis refuses those too). Linear in the packet's size; allocates nothing.
        [any thread] */
    static std::optional<VorbisSetup> read (const std::uint8_t* packet, std::size_t size, unsigned channels, unsigned shortBlock = 256,
                                            unsigned longBlock = 2048);

    /** Whether this link's demands, added to those of the file's links before it (`file`), stay
        within the caps of FileLimits.h; if so, they are added to `file`. The caps "in all" hold for
        the whole file, so that a chained file cannot multiply them by its links. */
    bool addWithinCaps (VorbisSetup& file) const;
};
