#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/** The Ogg pages of a file, walked before libvorbisfile sees any of them.

    An Ogg file may be chained: one logical stream after another, each starting with its own
    beginning-of-stream pages and identification header. JUCE's Ogg reader takes the channels
    of the first link and copies that many channels out of every later one: a stereo link
    followed by a mono one made it copy from a null pointer (a crash of the host). So every
    link's Vorbis identification header is read here, and a file whose links differ in
    channels or rate is refused. Every link's setup header is gathered too, and its codebooks
    checked against the caps before libvorbis unpacks them (VorbisCodebooks.h).

    The walk starts at the first byte and takes whole pages only, each with its capture
    pattern, version 0, its segment table and body inside the file and a checksum that holds.
    It stops at the first byte that is none of these (trailing data, a cut or a damaged page),
    and only the pages before it are handed to the decoder: libogg would otherwise search on
    for a capture pattern, also inside a damaged page, and find pages this walk never saw. */
struct OggVorbisPages
{
    enum class Outcome
    {
        vorbis,     // the first link holds a Vorbis stream, and every link that does agrees with it
        notVorbis,  // no page at the start, or no Vorbis stream in the first link
        linksDiffer, // a later link's Vorbis stream has other channels or another rate
        setupBeyondCaps // a link's setup header declares codebooks beyond the caps (VorbisCodebooks.h)
    };

    Outcome outcome = Outcome::notVorbis;
    std::size_t intactBytes = 0; // bytes of whole, intact pages from the start of the file
    unsigned channels = 0;       // of the first link's Vorbis stream
    std::uint32_t rate = 0;
    int links = 0;

    /** Walks the bytes of a whole file. Linear in its size; allocates only a copy of each
        link's setup header. [any thread] */
    static OggVorbisPages walk (const juce::MemoryBlock& file);
};
