#include "VorbisStream.h"

#include "FileLimits.h"

#include "nam/dsp.h"

#include <algorithm>
#include <vector>

namespace
{
using namespace vantor::limits;
} // namespace

VorbisStream::VorbisStream (const std::uint8_t* bytes, std::size_t size)
    : pages (bytes, size), samplesCap (maxDecodedChannelSamples)
{
    ogg_stream_init (&stream, -1);
}

VorbisStream::~VorbisStream()
{
    vorbis_block_clear (&block);
    vorbis_dsp_clear (&dsp);
    ogg_stream_clear (&stream);
    vorbis_info_clear (&info);
    vorbis_comment_clear (&comment);
}

bool VorbisStream::open()
{
    if (fetchHeaders (nullptr) != 0)
        return false;
    currentSerial = stream.serialno;
    first = current;
    samplesCap = std::min ((std::uint64_t) (maxImpulseResponseSeconds * first.rate), maxDecodedChannelSamples / first.channels);
    return true;
}

long VorbisStream::read (float**& pcm)
{
    for (;;)
    {
        if (state == State::decoding)
        {
            float** channels = nullptr;
            if (const int samples = vorbis_synthesis_pcmout (&dsp, &channels); samples > 0)
            {
                pcm = channels;
                vorbis_synthesis_read (&dsp, samples);
                return samples;
            }
        }
        const int result = fetchAndProcessPacket();
        if (result == OV_EOF)
            return 0;
        if (result <= 0)
            return result;
    }
}

bool VorbisStream::nextPage (ogg_page& page) { return pages.next (page); }

int VorbisStream::packetOut (ogg_packet& packet)
{
    const int result = ogg_stream_packetout (&stream, &packet);
    if (result > 0)
    {
        nam::throw_if_cancelled();
        // libogg hands out zero-length packets too, 255 to a page: each counts as half a short
        // block, what the least audio packet delivers (at least 32 samples, also before the
        // identification header has said how long a short block is).
        promise (std::max (current.shortBlock, 64u) / 2);
    }
    return result;
}

void VorbisStream::promise (std::uint64_t samples)
{
    // A link's first few packets deliver nothing: its three headers, its first audio packet,
    // and header packets libvorbisfile hands libogg twice at a later link's start.
    if (++linkPackets > vorbisPacketsDeliveringNothing)
        samplesPromised += samples;
    if (samplesPromised > samplesCap + promiseAllowance)
        beyondCaps = true;
}

int VorbisStream::headerIn (ogg_packet& packet)
{
    const auto* bytes = packet.packet;
    const auto size = (std::size_t) std::max (packet.bytes, 0L);
    if (size > 0 && bytes[0] == 1)
    {
        const auto id = VorbisIdentification::read (bytes, size);
        if (! id.has_value())
            return OV_EBADHEADER;
        const bool withinCaps = id->channels >= 1 && id->channels <= maxImpulseResponseFileChannels && id->rate >= minImpulseResponseRate
                                && id->rate <= maxImpulseResponseRate;
        // A later link of other channels or another rate is no part of the same response.
        const bool agrees = links == 1 || (id->channels == first.channels && id->rate == first.rate);
        if (! withinCaps || ! agrees)
        {
            beyondCaps = true;
            return OV_EBADHEADER;
        }
        current = *id;
        promiseAllowance += id->longBlock; // the last packet may be cut short by up to a long block
    }
    else if (size > 0 && bytes[0] == 5)
    {
        // libvorbis reads a setup header only after an identification header it accepted, with
        // the channels that header gave it.
        if (info.rate == 0 || info.channels < 1)
            return OV_EBADHEADER;
        const auto setup = VorbisSetup::read (bytes, size, (unsigned) info.channels, current.shortBlock, current.longBlock);
        if (! setup.has_value())
            return OV_EBADHEADER;
        std::copy (std::begin (setup->floorZeroWork), std::end (setup->floorZeroWork), std::begin (floorZeroWork));
        if (! setup->addWithinCaps (demands))
        {
            beyondCaps = true;
            return OV_EBADHEADER;
        }
    }
    return vorbis_synthesis_headerin (&info, &comment, &packet);
}

int VorbisStream::fetchHeaders (ogg_page* given)
{
    ogg_page own {};
    ogg_page* page = given != nullptr ? given : &own;
    std::vector<long> serials; // of the first link's beginning-of-stream pages
    const bool firstLink = given == nullptr;
    if (firstLink && ! nextPage (own))
        return OV_ENOTVORBIS;

    vorbis_info_init (&info);
    vorbis_comment_init (&comment);
    state = State::opened;
    linkPackets = 0;
    current = {};
    int result = 0;
    bool allBeginning = false;

    const auto bail = [&] (int error)
    {
        vorbis_info_clear (&info);
        vorbis_comment_clear (&comment);
        state = State::opened;
        return error;
    };
    if (++links > (int) vorbisMaxLinks)
    {
        beyondCaps = true;
        return bail (OV_EBADHEADER);
    }

    for (std::uint32_t streams = 1; ogg_page_bos (page) != 0; ++streams)
    {
        if (streams > oggMaxStreamsSideBySide)
        {
            beyondCaps = true;
            return bail (OV_EBADHEADER);
        }
        if (firstLink)
        {
            // A serial number twice among the pages that open a link is no valid stream.
            if (std::find (serials.begin(), serials.end(), ogg_page_serialno (page)) != serials.end())
                return bail (OV_EBADHEADER);
            serials.push_back (ogg_page_serialno (page));
        }
        if (state == State::opened)
        {
            // A stream begins: the first Vorbis one of those side by side is the one played.
            ogg_stream_reset_serialno (&stream, ogg_page_serialno (page));
            ogg_stream_pagein (&stream, page);
            ogg_packet packet {};
            const bool out = packetOut (packet) > 0;
            if (beyondCaps)
                return bail (OV_EBADHEADER);
            if (out && vorbis_synthesis_idheader (&packet) != 0)
            {
                state = State::streamSet;
                if (headerIn (packet) != 0)
                    return bail (OV_EBADHEADER);
            }
        }
        if (! nextPage (*page))
            return bail (OV_ENOTVORBIS);
        if (state == State::streamSet && stream.serialno == ogg_page_serialno (page))
        {
            ogg_stream_pagein (&stream, page);
            break;
        }
    }
    if (state != State::streamSet)
        return bail (OV_ENOTVORBIS);

    // The comment and setup headers, from this stream's pages; pages of others are passed over.
    for (int headers = 0; headers < 2;)
    {
        ogg_packet packet {};
        const int out = packetOut (packet);
        if (beyondCaps || out == -1)
            return bail (OV_EBADHEADER);
        if (out > 0)
        {
            if ((result = headerIn (packet)) != 0)
                return bail (result);
            ++headers;
            continue;
        }
        for (;;)
        {
            if (! nextPage (*page))
                return bail (OV_EBADHEADER);
            if (stream.serialno == ogg_page_serialno (page))
            {
                ogg_stream_pagein (&stream, page);
                break;
            }
            // The link ended before this stream's headers did.
            if (ogg_page_bos (page) != 0)
            {
                if (allBeginning)
                    return bail (OV_EBADHEADER);
                allBeginning = true;
            }
        }
    }
    return 0;
}

void VorbisStream::clearDecoder()
{
    vorbis_dsp_clear (&dsp);
    vorbis_block_clear (&block);
    state = State::opened;
}

int VorbisStream::fetchAndProcessPacket()
{
    for (;;)
    {
        if (state == State::streamSet)
        {
            if (vorbis_synthesis_init (&dsp, &info) != 0)
                return OV_EBADLINK;
            vorbis_block_init (&dsp, &block);
            state = State::decoding;
        }

        if (state == State::decoding)
        {
            for (;;)
            {
                ogg_packet packet {};
                const int out = packetOut (packet);
                if (beyondCaps)
                    return OV_EFAULT;
                if (out == -1)
                    return OV_HOLE;
                if (out == 0)
                    break;
                // Header packets, and whatever else is no audio, are passed over.
                if (vorbis_synthesis (&block, &packet) == 0)
                {
                    // The packet decoded a whole block, which costs as much as the block is
                    // long. It delivers half of it, save the last one cut short at the end
                    // (libvorbis cuts as the granule positions say, and a crafted stream can
                    // say so on every page): counted again, less what was counted above.
                    --linkPackets;
                    promise ((std::uint64_t) std::max ((long) block.pcmend / 2 - (long) current.shortBlock / 2, 0L));
                    // A floor of type 0 costs far more a sample than the rest of the decoding,
                    // and most in the shortest blocks: its work is counted on its own.
                    floorZeroDone += floorZeroWork[(std::size_t) std::clamp (block.mode, 0, 63)] * current.channels;
                    if (floorZeroDone > vorbisMaxFloorZeroWork)
                        beyondCaps = true;
                    if (beyondCaps)
                        return OV_EFAULT;
                    if (vorbis_synthesis_pcmout (&dsp, nullptr) != 0)
                        return OV_EFAULT;
                    vorbis_synthesis_blockin (&dsp, &block);
                    return 1;
                }
            }
        }

        ogg_page page {};
        for (;;)
        {
            if (! nextPage (page))
                return OV_EOF;
            if (state == State::decoding && currentSerial != ogg_page_serialno (&page))
            {
                // The next link begins; pages of other streams alongside this one are passed over.
                if (ogg_page_bos (&page) == 0)
                    continue;
                clearDecoder();
                vorbis_info_clear (&info);
                vorbis_comment_clear (&comment);
            }
            break;
        }

        if (state == State::opened)
        {
            if (const int result = fetchHeaders (&page); result != 0)
                return result;
            currentSerial = stream.serialno;
            ++link;
        }
        // As libvorbisfile does, also after a link's headers: the page that ended them is
        // handed to libogg a second time, which libogg takes for a hole.
        ogg_stream_pagein (&stream, &page);
    }
}

bool VorbisStream::restAgrees()
{
    // libogg reads each link's identification header from a stream of its own, as it would
    // for the decoder: the first Vorbis stream of each link's beginning-of-stream pages.
    ogg_stream_state scratch {};
    ogg_stream_init (&scratch, 0);
    bool agrees = true, inBeginning = false, found = false;
    ogg_page page {};
    while (agrees && nextPage (page))
    {
        if (ogg_page_bos (&page) == 0)
        {
            inBeginning = false;
            continue;
        }
        if (! inBeginning)
            inBeginning = true, found = false;
        if (found)
            continue;
        ogg_stream_reset_serialno (&scratch, ogg_page_serialno (&page));
        ogg_stream_pagein (&scratch, &page);
        ogg_packet packet {};
        if (ogg_stream_packetout (&scratch, &packet) > 0 && vorbis_synthesis_idheader (&packet) != 0)
        {
            found = true;
            const auto id = VorbisIdentification::read (packet.packet, (std::size_t) std::max (packet.bytes, 0L));
            agrees = id.has_value() && id->channels == first.channels && id->rate == first.rate;
        }
    }
    ogg_stream_clear (&scratch);
    return agrees;
}
