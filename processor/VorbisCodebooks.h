#pragma once

#include <cstddef>
#include <cstdint>

/** Whether the codebooks of a Vorbis setup header (the stream's third packet, starting with
    its type byte 5 and "vorbis") stay within vantor::limits::vorbisMaxCodebookEntries,
    vorbisMaxCodebookEntriesInAll and vorbisMaxCodebookValues. A packet whose codebooks cannot
    be read to their end is not within them either: libvorbis refuses it too.

    libvorbis trusts the sizes a codebook declares: it puts one pointer per entry on the stack
    while it builds the book's decode table, and a book can declare millions of entries in a few
    bytes. Its books are read here first, the way libvorbis reads them, and nothing else of the
    packet. Linear in the packet's size; allocates nothing. [any thread] */
bool vorbisCodebooksWithinCaps (const std::uint8_t* packet, std::size_t size);
