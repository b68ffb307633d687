#include "VorbisResponse.h"

#include "FileLimits.h"
#include "OggVorbisPages.h"

#include "nam/dsp.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{
using namespace vantor::limits;
using Outcome = ResponseDecoding::Outcome;

struct Source
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    bool cancelled = false;
};

std::size_t readBytes (void* buffer, std::size_t size, std::size_t count, void* source)
{
    auto& s = *static_cast<Source*> (source);
    try
    {
        nam::throw_if_cancelled();
    }
    catch (const nam::Cancelled&)
    {
        s.cancelled = true; // thrown again once libvorbisfile has returned; until then, the end
        return 0;
    }
    if (size == 0)
        return 0;
    const auto items = std::min (count, (s.size - s.position) / size);
    std::memcpy (buffer, s.data + s.position, items * size);
    s.position += items * size;
    return items;
}

/** Owns an opened OggVorbis_File. */
struct OpenedFile
{
    OggVorbis_File file {};
    bool open = false;
    ~OpenedFile()
    {
        if (open)
            ov_clear (&file);
    }
};
} // namespace

ResponseDecoding decodeVorbisResponse (const juce::MemoryBlock& bytes)
{
    ResponseDecoding result;
    const auto pages = OggVorbisPages::walk (bytes);
    if (pages.outcome != OggVorbisPages::Outcome::vorbis || pages.channels < 1 || pages.channels > maxImpulseResponseFileChannels
        || ! (pages.rate >= minImpulseResponseRate && pages.rate <= maxImpulseResponseRate))
        return result;

    Source source { static_cast<const std::uint8_t*> (bytes.getData()), pages.intactBytes };
    OpenedFile opened;
    const ov_callbacks callbacks { readBytes, nullptr, nullptr, nullptr }; // no seeking: one pass, in order
    opened.open = ov_open_callbacks (&source, &opened.file, nullptr, 0, callbacks) == 0;
    if (source.cancelled)
        nam::throw_if_cancelled();
    if (! opened.open)
        return result;
    const auto* info = ov_info (&opened.file, -1);
    if (info == nullptr || info->channels != (int) pages.channels || info->rate != (long) pages.rate)
        return result;

    const auto cap = std::min ((std::int64_t) (maxImpulseResponseSeconds * pages.rate), (std::int64_t) (maxDecodedChannelSamples / pages.channels));
    const int keptChannels = std::min (info->channels, 2);
    std::array<std::vector<float>, 2> kept;
    std::int64_t samples = 0;
    for (;;)
    {
        nam::throw_if_cancelled();
        float** pcm = nullptr;
        int link = 0;
        const auto linkBefore = opened.file.current_link;
        // The request JUCE's reader made; the samples delivered do not depend on it.
        const auto got = ov_read_float (&opened.file, &pcm, 4096, &link);
        if (source.cancelled)
            nam::throw_if_cancelled();
        // Reading on into the next link of a chained file, libvorbisfile reports a hole once
        // (a stream it cannot seek in starts each link's pages afresh); any other hole is one.
        if (got == OV_HOLE && opened.file.current_link != linkBefore)
            continue;
        if (got <= 0)
            break; // the end, a hole or an error
        // Links were checked above; the decoder's own view of them is checked here too.
        const auto* now = ov_info (&opened.file, -1);
        if (now == nullptr || now->channels != (int) pages.channels || now->rate != (long) pages.rate)
            break;
        samples += got;
        if (samples > cap)
            return result;
        for (int c = 0; c < keptChannels; ++c)
            kept[(std::size_t) c].insert (kept[(std::size_t) c].end(), pcm[c], pcm[c] + got);
    }

    if (samples == 0)
    {
        result.outcome = Outcome::nothingDecoded;
        return result;
    }
    result.response.sampleRate = (double) pages.rate;
    result.response.samples.setSize (keptChannels, (int) samples);
    for (int c = 0; c < keptChannels; ++c)
    {
        std::memcpy (result.response.samples.getWritePointer (c), kept[(std::size_t) c].data(), (std::size_t) samples * sizeof (float));
        kept[(std::size_t) c] = {};
    }
    result.outcome = Outcome::decoded;
    return result;
}
