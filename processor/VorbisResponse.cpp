#include "VorbisResponse.h"

#include "FileLimits.h"
#include "VorbisStream.h"

#include "nam/dsp.h"

#include <algorithm>
#include <cstring>

namespace
{
using Outcome = ResponseDecoding::Outcome;
} // namespace

ResponseDecoding decodeVorbisResponse (const juce::MemoryBlock& bytes)
{
    ResponseDecoding result;
    VorbisStream stream (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    if (! stream.open())
        return result;

    const auto cap = stream.maxSamples();
    const int keptChannels = (int) std::min (stream.first.channels, 2u);
    // Room for the most a channel may deliver, set aside but written only as far as samples
    // come: copying into a buffer of the final length wrote every sample twice, and on a virtual
    // machine faulting in the second 61 MB took longer than decoding them.
    auto& kept = result.response.samples;
    kept.setSize (keptChannels, (int) cap);
    std::uint64_t samples = 0;
    for (;;)
    {
        float** pcm = nullptr;
        const auto linkBefore = stream.link;
        const auto got = stream.read (pcm);
        if (stream.beyondCaps)
            return {};
        // Reading on into the next link of a chained file, libvorbisfile reports a hole once
        // (a stream it cannot seek in starts each link's pages afresh); any other hole is one.
        if (got == OV_HOLE && stream.link != linkBefore)
            continue;
        if (got <= 0)
            break; // the end, a hole or an error
        if ((std::uint64_t) got > cap - samples)
            return {};
        for (int c = 0; c < keptChannels; ++c)
            std::memcpy (kept.getWritePointer (c, (int) samples), pcm[c], (std::size_t) got * sizeof (float));
        samples += (std::uint64_t) got;
    }

    if (! stream.restAgrees())
        return {};
    if (samples == 0)
        return { Outcome::nothingDecoded, {} };
    // Shorter, in place: the channels keep their room, of which only what was written is used.
    kept.setSize (keptChannels, (int) samples, true, false, true);
    result.response.sampleRate = (double) stream.first.rate;
    result.outcome = Outcome::decoded;
    return result;
}
