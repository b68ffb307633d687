#include "IntactFlac.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace
{
struct Count
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::int64_t limit = 0;
    std::int64_t samples = 0;
    std::optional<FLAC__uint64> next; // where the next frame must start
    bool stopped = false;
};

FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes, void* client)
{
    auto& count = *static_cast<Count*> (client);
    const auto n = std::min (*bytes, count.size - count.position);
    std::memcpy (buffer, count.data + count.position, n);
    count.position += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
{
    auto& count = *static_cast<Count*> (client);
    // After an error the decoder resynchronises further on: what it delivers then (silence for a
    // damaged frame, or a later frame) is not the next stretch of the response.
    // libFLAC hands every frame over numbered by its first sample; any other numbering is taken
    // as following on.
    const auto start = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? frame->header.number.sample_number
                                                                                          : count.next.value_or (0);
    if (count.stopped || (count.next.has_value() && start != *count.next))
    {
        count.stopped = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    count.next = start + frame->header.blocksize;
    count.samples += frame->header.blocksize;
    return count.samples >= count.limit ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) { static_cast<Count*> (client)->stopped = true; }
} // namespace

std::int64_t countIntactFlacSamples (const juce::MemoryBlock& bytes, std::int64_t limit)
{
    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                                 &FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return -1;

    Count count;
    count.data = static_cast<const std::uint8_t*> (bytes.getData());
    count.size = bytes.getSize();
    count.limit = limit;
    if (FLAC__stream_decoder_init_stream (decoder.get(), readBytes, nullptr, nullptr, nullptr, nullptr, countFrame, nullptr, noteError, &count)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()))
        return -1;
    // Damaged metadata (a picture, a comment) leaves the sound as it is; only frames count.
    count.stopped = false;

    // One frame a call: each either decodes a frame or ends at the end of the data, so the
    // loop is bounded by the bytes and by the limit.
    while (! count.stopped && count.samples < count.limit && FLAC__stream_decoder_process_single (decoder.get())
           && FLAC__stream_decoder_get_state (decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM)
    {
    }
    return count.samples;
}
