#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>

/** The intact Ogg pages at the start of a file's bytes, one after another, as libogg's pages.

    The walk starts at the first byte and takes whole pages only, each with its capture pattern,
    version 0, its segment table and body inside the file and a checksum that holds. It stops for
    good at the first byte that is none of these (trailing data, a cut or a damaged page): libogg's
    own page search would otherwise look on for a capture pattern, also inside a damaged page, and
    find pages this walk never saw.

    Only pages are found here, never packets: which segments make which packet is libogg's to say
    (ogg_stream_pagein and ogg_stream_packetout), so that whatever is checked of a packet is exactly
    what libvorbis is then given.

    The pages point into the bytes, which must outlive them. Linear in the bytes walked; allocates
    nothing. The thread's cancellation flag is honoured every few thousand pages: nam::Cancelled is
    thrown. [any thread] */
class OggPageWalk
{
public:
    OggPageWalk (const std::uint8_t* bytes, std::size_t size);

    /** The next intact page, or false where the intact pages end. */
    bool next (ogg_page& page);

    /** Bytes of whole, intact pages walked so far from the start of the file. */
    std::size_t intactBytes() const noexcept { return position; }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
    std::size_t pages = 0;
    bool ended = false;
};
