#include "FlacResponse.h"

#include "FileLimits.h"

#include "nam/dsp.h"

#include <FLAC/stream_decoder.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace
{
using namespace vantor::limits;
using Outcome = ResponseDecoding::Outcome;

struct StreamInfo
{
    std::uint32_t rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    std::uint64_t total = 0; // 0: unknown
};

/** Where "fLaC" starts: at the start of the file, or after an ID3v2 tag, skipped the way
    libFLAC skips it (10 bytes of header, then the size in four bytes of seven bits). */
std::optional<std::size_t> streamStart (const std::uint8_t* p, std::size_t size)
{
    std::size_t start = 0;
    if (size >= 10 && std::memcmp (p, "ID3", 3) == 0)
        start = 10 + ((std::size_t) (p[6] & 0x7f) << 21 | (std::size_t) (p[7] & 0x7f) << 14 | (std::size_t) (p[8] & 0x7f) << 7 | (std::size_t) (p[9] & 0x7f));
    if (start + 4 > size || std::memcmp (p + start, "fLaC", 4) != 0)
        return std::nullopt;
    return start;
}

/** The STREAMINFO block that must follow "fLaC". */
std::optional<StreamInfo> streamInfoAt (const std::uint8_t* p, std::size_t size, std::size_t start)
{
    const auto block = start + 4;
    if (block + 4 + 34 > size || (p[block] & 0x7f) != 0 || (p[block + 1] << 16 | p[block + 2] << 8 | p[block + 3]) != 34)
        return std::nullopt;
    const auto* b = p + block + 4 + 10; // past the block and frame sizes
    StreamInfo info;
    info.rate = (std::uint32_t) b[0] << 12 | (std::uint32_t) b[1] << 4 | (std::uint32_t) b[2] >> 4;
    info.channels = ((b[2] >> 1) & 7u) + 1;
    info.bits = ((b[2] & 1u) << 4 | (unsigned) b[3] >> 4) + 1;
    info.total = (std::uint64_t) (b[3] & 0x0f) << 32 | (std::uint64_t) b[4] << 24 | (std::uint64_t) b[5] << 16 | (std::uint64_t) b[6] << 8 | b[7];
    return info;
}

/** The metadata blocks from STREAMINFO on, walked as libFLAC walks them (a header of a last-block
    flag, a type in 7 bits and a length in 24, then the body), up to the last one: within the
    block cap, with one SEEKTABLE at most, and all inside the file. */
bool metadataWithinCaps (const std::uint8_t* p, std::size_t size, std::size_t start)
{
    constexpr unsigned seekTable = 3;
    int seekTables = 0;
    std::size_t pos = start + 4;
    for (std::uint32_t blocks = 1; blocks <= flacMaxMetadataBlocks; ++blocks)
    {
        if (pos + 4 > size)
            return false;
        const bool last = (p[pos] & 0x80) != 0;
        seekTables += (p[pos] & 0x7fu) == seekTable ? 1 : 0;
        pos += 4 + ((std::size_t) p[pos + 1] << 16 | (std::size_t) p[pos + 2] << 8 | p[pos + 3]);
        if (seekTables > 1 || pos > size)
            return false;
        if (last)
            return true;
    }
    return false;
}

/** STREAMINFO within the caps that JUCE's readers were held to: a frame of whole bytes, a rate
    the 10-second rule means something at, and at most 10 seconds when the length is known. */
bool withinCaps (const StreamInfo& info)
{
    return info.channels * info.bits >= 8 && info.rate >= minImpulseResponseRate && info.rate <= maxImpulseResponseRate
        && static_cast<double> (info.total) <= maxImpulseResponseSeconds * info.rate && info.total * info.channels <= maxDecodedChannelSamples;
}

/** Restores out[order] on from the `order` samples before each, the prediction shifted down by
    `shift`, plus the residual; false as soon as one lies outside [-top, top). The order is a
    constant of each instance so that the inner loop unrolls: a crafted stream may hold 15
    million samples predicted from 32 each. */
template <unsigned order>
bool predict (const FLAC__int32* coefficients, int shift, const FLAC__int32* residual, std::int64_t* out, unsigned blockSize, std::int64_t top)
{
    for (unsigned i = order; i < blockSize; ++i)
    {
        std::int64_t sum = 0;
        for (unsigned j = 0; j < order; ++j)
            sum += (std::int64_t) coefficients[j] * out[i - j - 1];
        out[i] = residual[i - order] + (sum >> shift);
        if (out[i] < -top || out[i] >= top)
            return false;
    }
    return true;
}

using Predictor = bool (*) (const FLAC__int32*, int, const FLAC__int32*, std::int64_t*, unsigned, std::int64_t);

template <std::size_t... orders>
constexpr std::array<Predictor, sizeof...(orders)> predictorsOf (std::index_sequence<orders...>)
{
    return { &predict<(unsigned) orders>... };
}

constexpr auto predictors = predictorsOf (std::make_index_sequence<FLAC__MAX_LPC_ORDER + 1> {});

/** The samples of one subframe as the frame codes them, exactly, at `width` bits (the frame's,
    one more for the side channel of a stereo frame): false as soon as one lies beyond that width,
    which also bounds the arithmetic. libFLAC restores them in 32 bits where it expects no
    overflow, and truncates to 32 bits what it restored in 64, so a crafted predictor wraps round
    unseen; at 32 bits its own range check cannot act at all. */
bool restoreExactly (const FLAC__Subframe& subframe, unsigned width, unsigned blockSize, std::vector<std::int64_t>& out)
{
    if (subframe.wasted_bits >= width)
        return false;
    const auto coded = width - subframe.wasted_bits;
    const std::int64_t top = std::int64_t { 1 } << (coded - 1);
    out.resize (blockSize);

    const auto predicted = [&] (unsigned order, const FLAC__int64* warmup, const FLAC__int32* residual, const FLAC__int32* coefficients, int shift)
    {
        if (order > blockSize || order >= predictors.size())
            return false;
        for (unsigned i = 0; i < order; ++i)
            out[i] = warmup[i];
        return predictors[order] (coefficients, shift, residual, out.data(), blockSize, top);
    };
    switch (subframe.type)
    {
        case FLAC__SUBFRAME_TYPE_CONSTANT: std::fill (out.begin(), out.end(), subframe.data.constant.value); break;
        case FLAC__SUBFRAME_TYPE_VERBATIM:
            for (unsigned i = 0; i < blockSize; ++i)
                out[i] = subframe.data.verbatim.data_type == FLAC__VERBATIM_SUBFRAME_DATA_TYPE_INT64 ? subframe.data.verbatim.data.int64[i]
                                                                                                   : subframe.data.verbatim.data.int32[i];
            break;
        case FLAC__SUBFRAME_TYPE_FIXED:
        {
            // The fixed predictors are polynomials of order 0 to 4.
            static constexpr FLAC__int32 polynomials[5][4] = { {}, { 1 }, { 2, -1 }, { 3, -3, 1 }, { 4, -6, 4, -1 } };
            const auto& fixed = subframe.data.fixed;
            if (fixed.order > 4 || ! predicted (fixed.order, fixed.warmup, fixed.residual, polynomials[fixed.order], 0))
                return false;
            break;
        }
        case FLAC__SUBFRAME_TYPE_LPC:
        {
            const auto& lpc = subframe.data.lpc;
            if (lpc.order > FLAC__MAX_LPC_ORDER || lpc.quantization_level < 0 || lpc.quantization_level > 63
                || ! predicted (lpc.order, lpc.warmup, lpc.residual, lpc.qlp_coeff, lpc.quantization_level))
                return false;
            break;
        }
        default: return false;
    }
    for (auto& v : out)
    {
        if (v < -top || v >= top)
            return false;
        v *= std::int64_t { 1 } << subframe.wasted_bits;
    }
    return true;
}

/** Whether an independent channel as libFLAC delivered it is the one its subframe codes, shown
    cheaply where its own values bound the arithmetic: a constant or verbatim channel is what it
    reads, and a predicted one whose prediction, with the largest residual, stays within the
    stream's bits for any history as large as the channel's largest sample (by induction on the
    samples, libFLAC's arithmetic then never overflowed). False means "not shown", not "wrong". */
bool deliveredExactly (const FLAC__Subframe& subframe, const FLAC__int32* delivered, unsigned blockSize, std::int64_t top)
{
    if (subframe.wasted_bits != 0)
        return false;
    if (subframe.type == FLAC__SUBFRAME_TYPE_CONSTANT || subframe.type == FLAC__SUBFRAME_TYPE_VERBATIM)
        return true;
    if (subframe.type != FLAC__SUBFRAME_TYPE_FIXED && subframe.type != FLAC__SUBFRAME_TYPE_LPC)
        return false;
    const bool fixed = subframe.type == FLAC__SUBFRAME_TYPE_FIXED;
    const auto order = fixed ? subframe.data.fixed.order : subframe.data.lpc.order;
    const auto* residual = fixed ? subframe.data.fixed.residual : subframe.data.lpc.residual;
    if (order > blockSize || (fixed && order > 4) || order > FLAC__MAX_LPC_ORDER)
        return false;
    static constexpr std::int64_t fixedWeights[] = { 0, 1, 3, 7, 15 }; // the fixed polynomials'
    std::int64_t weights = 0; // the sum of the coefficients' magnitudes
    if (fixed)
        weights = fixedWeights[order];
    else
        for (unsigned j = 0; j < order; ++j)
            weights += std::abs ((std::int64_t) subframe.data.lpc.qlp_coeff[j]);
    const int shift = fixed ? 0 : subframe.data.lpc.quantization_level;
    if (shift < 0 || shift > 63)
        return false;
    std::int64_t largest = 0, largestResidual = 0;
    for (unsigned i = 0; i < blockSize; ++i)
        largest = std::max (largest, std::abs ((std::int64_t) delivered[i]));
    for (unsigned i = 0; i < blockSize - order; ++i)
        largestResidual = std::max (largestResidual, std::abs ((std::int64_t) residual[i]));
    return largest < top && largestResidual + ((weights * largest) >> shift) + 1 < top;
}

/** Whether every sample libFLAC delivered for the frame is the one the frame codes, within the
    stream's bits: each subframe restored exactly, the stereo decorrelation undone in 64 bits. At
    32 bits a left/side frame whose side was minus its left made the right channel twice the
    left, and libFLAC handed it over wrapped round: the wrong sign, 13 to 16 dB too loud. */
bool samplesAreExact (const FLAC__Frame& frame, const FLAC__int32* const buffer[], std::array<std::vector<std::int64_t>, 2>& exact)
{
    const auto& header = frame.header;
    const auto bits = header.bits_per_sample;
    const std::int64_t top = std::int64_t { 1 } << (bits - 1);
    const auto matches = [&] (unsigned channel, const std::vector<std::int64_t>& values)
    {
        for (unsigned i = 0; i < header.blocksize; ++i)
            if (values[i] < -top || values[i] >= top || values[i] != buffer[channel][i])
                return false;
        return true;
    };
    if (header.channel_assignment == FLAC__CHANNEL_ASSIGNMENT_INDEPENDENT)
    {
        for (unsigned c = 0; c < header.channels; ++c)
            if (! deliveredExactly (frame.subframes[c], buffer[c], header.blocksize, top)
                && (! restoreExactly (frame.subframes[c], bits, header.blocksize, exact[0]) || ! matches (c, exact[0])))
                return false;
        return true;
    }
    if (header.channels != 2)
        return false;
    const auto assignment = header.channel_assignment;
    // The side channel is the second but for right/side, where it is the first; it has one bit more.
    const bool sideFirst = assignment == FLAC__CHANNEL_ASSIGNMENT_RIGHT_SIDE;
    if (! restoreExactly (frame.subframes[0], bits + (sideFirst ? 1 : 0), header.blocksize, exact[0])
        || ! restoreExactly (frame.subframes[1], bits + (sideFirst ? 0 : 1), header.blocksize, exact[1]))
        return false;
    auto& first = exact[0];
    auto& second = exact[1];
    for (unsigned i = 0; i < header.blocksize; ++i)
    {
        const auto a = first[i], b = second[i];
        switch (assignment)
        {
            case FLAC__CHANNEL_ASSIGNMENT_LEFT_SIDE: second[i] = a - b; break;
            case FLAC__CHANNEL_ASSIGNMENT_RIGHT_SIDE: first[i] = a + b; break;
            default:
            {
                const auto mid = a * 2 + (b & 1);
                first[i] = (mid + b) >> 1;
                second[i] = (mid - b) >> 1;
                break;
            }
        }
    }
    return matches (0, first) && matches (1, second);
}

struct Decoding
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;

    StreamInfo info;
    int streamInfos = 0;   // STREAMINFO blocks the decoder reported
    bool infoAgrees = true; // and each said what the bytes say

    std::uint64_t limit = 0; // samples kept at most
    std::array<std::vector<int>, 2> kept;
    int keptChannels = 0;
    std::uint64_t samples = 0;
    std::optional<std::uint64_t> next; // where the next frame must start
    std::uint32_t lastBlockSize = 0;
    std::array<std::vector<std::int64_t>, 2> exact; // scratch for samplesAreExact

    // libFLAC fills a gap in the frame numbers with up to 50 frames of silence, numbered as if
    // nothing were missing, and delivers them in the same call as the frame after the gap: any
    // call that delivers more than one frame has met a gap.
    int framesThisCall = 0;
    bool gap = false;

    bool inFrames = false;
    bool stopped = false; // an error, a frame that does not belong, or enough samples
    bool ended = false;   // after the last frame the format allows
    bool cancelled = false;
};

FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes, void* client)
{
    auto& d = *static_cast<Decoding*> (client);
    // After an error the decoder searches on for a frame, through the rest of the file in one
    // call: refusing to read ends that search.
    if (d.inFrames && d.stopped)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    try
    {
        nam::throw_if_cancelled();
    }
    catch (const nam::Cancelled&)
    {
        d.cancelled = true; // thrown again once libFLAC has returned
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const auto n = std::min (*bytes, d.size - d.position);
    std::memcpy (buffer, d.data + d.position, n);
    d.position += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void noteMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    auto& d = *static_cast<Decoding*> (client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto& s = metadata->data.stream_info;
    ++d.streamInfos;
    d.infoAgrees = d.infoAgrees && s.sample_rate == d.info.rate && s.channels == d.info.channels && s.bits_per_sample == d.info.bits
                && s.total_samples == d.info.total;
}

FLAC__StreamDecoderWriteStatus keepFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* client)
{
    auto& d = *static_cast<Decoding*> (client);
    const auto& header = frame->header;
    if (++d.framesThisCall > 1)
        d.gap = true;
    // After an error the decoder resynchronises further on: what it delivers then (silence for a
    // damaged frame, or a later frame) is not the next stretch of the response. libFLAC hands
    // every frame over numbered by its first sample; any other numbering is taken as following on.
    const auto start = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? header.number.sample_number : d.next.value_or (0);
    // A frame of other channels, bits or rate than STREAMINFO's is not this stream's: JUCE's
    // reader shifted its samples by STREAMINFO's width, so 24-bit samples in an 8-bit stream
    // wrapped round into loud noise.
    if (d.gap || d.stopped || d.ended || (d.next.has_value() && start != *d.next) || header.channels != d.info.channels
        || header.bits_per_sample != d.info.bits || header.sample_rate != d.info.rate || ! samplesAreExact (*frame, buffer, d.exact))
    {
        d.stopped = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    d.next = start + header.blocksize;
    d.lastBlockSize = header.blocksize;

    // As JUCE's FLAC reader does: every sample moved up to the top of 32 bits.
    const auto take = (std::size_t) std::min<std::uint64_t> (header.blocksize, d.limit - d.samples);
    const auto shift = 32 - d.info.bits;
    for (int c = 0; c < d.keptChannels; ++c)
    {
        auto& out = d.kept[(std::size_t) c];
        const auto at = out.size();
        out.resize (at + take);
        for (std::size_t i = 0; i < take; ++i)
            out[at + i] = static_cast<int> (static_cast<std::uint32_t> (buffer[c][i]) << shift);
    }
    d.samples += take;
    // Whether the stream ends here is known once the call has shown the frame was no filler.
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) { static_cast<Decoding*> (client)->stopped = true; }
} // namespace

ResponseDecoding decodeFlacResponse (const juce::MemoryBlock& bytes)
{
    ResponseDecoding result;
    Decoding d;
    d.data = static_cast<const std::uint8_t*> (bytes.getData());
    d.size = bytes.getSize();
    const auto start = streamStart (d.data, d.size);
    const auto info = start.has_value() ? streamInfoAt (d.data, d.size, *start) : std::nullopt;
    if (! info.has_value() || ! withinCaps (*info) || ! metadataWithinCaps (d.data, d.size, *start))
        return result;
    d.info = *info;

    // A known length is read to its end and no further, as JUCE's reader did; an unknown one
    // until one sample past 10 seconds shows the stream is too long.
    const auto cap = std::min ((std::uint64_t) (maxImpulseResponseSeconds * d.info.rate), maxDecodedChannelSamples / d.info.channels);
    d.limit = d.info.total != 0 ? d.info.total : cap + 1;
    d.keptChannels = (int) std::min (d.info.channels, 2u);
    for (int c = 0; c < d.keptChannels; ++c)
        d.kept[(std::size_t) c].reserve ((std::size_t) d.info.total);

    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                                 &FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        throw std::bad_alloc();
    const bool opened = FLAC__stream_decoder_init_stream (decoder.get(), readBytes, nullptr, nullptr, nullptr, nullptr, keepFrame, noteMetadata,
                                                          noteError, &d)
                            == FLAC__STREAM_DECODER_INIT_STATUS_OK
                     && FLAC__stream_decoder_process_until_end_of_metadata (decoder.get());
    if (d.cancelled)
        nam::throw_if_cancelled();
    // A second STREAMINFO further on would make the decoder read frames by other rules than the
    // ones checked above.
    if (! opened || d.streamInfos != 1 || ! d.infoAgrees)
        return result;

    // Damaged metadata (a picture, a comment) leaves the sound as it is; only frames count.
    d.stopped = false;
    d.inFrames = true;
    // One frame a call: each either decodes a frame, ends at the end of the data, or stops. A
    // gap ends the response before the silence libFLAC put in it.
    while (! d.stopped && ! d.ended)
    {
        const auto before = d.samples;
        d.framesThisCall = 0;
        const bool decoded = FLAC__stream_decoder_process_single (decoder.get());
        if (d.gap)
        {
            for (int c = 0; c < d.keptChannels; ++c)
                d.kept[(std::size_t) c].resize ((std::size_t) before);
            d.samples = before;
            break;
        }
        if (d.framesThisCall == 1 && ! d.stopped)
        {
            d.ended = d.lastBlockSize < minFlacFrameSamples;
            d.stopped = d.samples >= d.limit;
        }
        if (! decoded || FLAC__stream_decoder_get_state (decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM)
            break;
    }
    if (d.cancelled)
        nam::throw_if_cancelled();

    if (d.info.total == 0 && d.samples > cap)
        return result;
    if (d.samples == 0)
    {
        result.outcome = Outcome::nothingDecoded;
        return result;
    }

    // Converted as JUCE's AudioFormatReader converts the samples of a fixed-point reader.
    constexpr auto scale = 1.0f / static_cast<float> (0x7fffffff);
    result.response.sampleRate = d.info.rate;
    result.response.samples.setSize (d.keptChannels, (int) d.samples);
    for (int c = 0; c < d.keptChannels; ++c)
    {
        juce::FloatVectorOperations::convertFixedToFloat (result.response.samples.getWritePointer (c), d.kept[(std::size_t) c].data(), scale,
                                                          (int) d.samples);
        d.kept[(std::size_t) c] = {};
    }
    result.outcome = Outcome::decoded;
    return result;
}
