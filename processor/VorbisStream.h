#pragma once

#include "OggPageWalk.h"
#include "VorbisSetupHeader.h"

#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>

/** Decodes the Vorbis stream of an Ogg file's intact pages (OggPageWalk.h) with libogg and
    libvorbis, the way libvorbisfile decodes a stream it cannot seek in (its _fetch_headers,
    _fetch_and_process_packet and ov_read_float): the same pages handed to libogg, the same
    packets to libvorbis, so a well-formed file decodes to the same samples.

    libvorbisfile is not used because it gives no say between libogg's packets and libvorbis:
    a page flagged as continuing a packet, where none is open, has its leading segments dropped by
    libogg, and a check that joined the segments itself saw one setup header while libvorbis was
    handed another (a book of millions of entries, a stack overflow). Here every header packet is
    checked as libogg hands it out, before vorbis_synthesis_headerin sees it: an identification
    header must declare channels and a rate within the caps, and a later link the same as the
    first; a setup header's demands must stay within the caps (VorbisSetupHeader.h), those "in
    all" counted over every link. And every packet libogg hands out is counted against the samples
    it could deliver, and every block's floors of type 0 against their cap on work, so a stream of
    millions of empty packets, or of the costliest floors, is refused early.

    The thread's cancellation flag is honoured on every packet and every few thousand pages:
    nam::Cancelled is thrown. Not copyable. [any thread] */
class VorbisStream
{
public:
    /** The bytes must outlive the stream. */
    VorbisStream (const std::uint8_t* bytes, std::size_t size);
    ~VorbisStream();

    VorbisStream (const VorbisStream&) = delete;
    VorbisStream& operator= (const VorbisStream&) = delete;

    /** Reads the first link's headers: true when it holds a Vorbis stream within the caps.
        Call once, before read(). */
    bool open();

    /** Decodes on to the next samples: their count (pointers to each channel's in `pcm`, valid
        until the next call), 0 at the end, or a negative libvorbisfile error (OV_HOLE, ...),
        after which decoding ends, but for the one hole at the start of each later link that
        libvorbisfile reports too. `beyondCaps` is set when the file asked for more than the caps
        allow: the whole file is then refused. */
    long read (float**& pcm);

    /** After decoding has ended: whether every link in the rest of the intact pages has the
        first link's channels and rate. A link of others is no part of the same response, also
        where decoding ended before it (at a hole, an error). */
    bool restAgrees();

    /** Samples a channel may deliver within the caps: 10 seconds of the first link's rate, or
        fewer when its channels together would pass limits::maxDecodedChannelSamples. */
    std::uint64_t maxSamples() const noexcept { return samplesCap; }

    bool beyondCaps = false;
    int link = 0;                    // links started after the first
    VorbisIdentification first;      // of the first link's Vorbis stream

private:
    enum class State
    {
        opened,    // no stream chosen yet
        streamSet, // headers read, decoder not yet set up
        decoding
    };

    int fetchHeaders (ogg_page* page);
    int headerIn (ogg_packet& packet);
    int packetOut (ogg_packet& packet);
    void promise (std::uint64_t samples);
    int fetchAndProcessPacket();
    bool nextPage (ogg_page& page);
    void clearDecoder();

    OggPageWalk pages;
    std::uint64_t samplesCap;
    ogg_stream_state stream {};
    vorbis_info info {};
    vorbis_comment comment {};
    vorbis_dsp_state dsp {};
    vorbis_block block {};
    State state = State::opened;
    long currentSerial = -1;
    bool opened = false;

    VorbisIdentification current;   // of the current link
    VorbisSetup demands;            // of all links' setup headers so far
    int links = 0;
    std::uint64_t linkPackets = 0;  // packets libogg handed out in the current link
    std::uint64_t samplesPromised = 0;   // by the packets of all links
    std::uint64_t promiseAllowance = 0;  // for last packets cut short
    std::uint64_t floorZeroWork[64] {};  // of a block of each mode of the current link, a channel
    std::uint64_t floorZeroDone = 0;     // in all links
};
