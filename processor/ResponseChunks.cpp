#include "ResponseChunks.h"

#include "ByteOrder.h"
#include "FileLimits.h"

#include <cstdint>
#include <cstring>

namespace
{
using Kind = ResponseChunks::Kind;
using vantor::bytes::bigEndian32;
using vantor::bytes::littleEndian32;
using vantor::bytes::littleEndian64;

// Format chunks are 16 to 40 bytes in WAV files and 18 to about 280 in AIFF files (the
// compression name is a Pascal string); anything longer is not a format chunk we can read.
constexpr std::uint64_t maxFormatChunkBytes = 1024;


bool is (const std::uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

/** One chunk of the file: where its body starts and how long it is. */
struct Chunk
{
    std::uint64_t body = 0;
    std::uint64_t length = 0;
    bool found = false;
};

class Writer
{
public:
    explicit Writer (bool bigEndianSizes) : bigEndian (bigEndianSizes) {}

    void id (const char* text) { out.write (text, 4); }
    void size (std::uint64_t value)
    {
        const auto v = (std::uint32_t) value;
        if (bigEndian)
            out.writeIntBigEndian ((int) v);
        else
            out.writeInt ((int) v);
    }
    void chunk (const char* name, const std::uint8_t* body, std::uint64_t length)
    {
        id (name);
        size (length);
        out.write (body, (size_t) length);
        if ((length & 1) != 0)
            out.writeByte (0);
    }
    static std::uint64_t paddedChunk (std::uint64_t length) { return 8 + length + (length & 1); }

    juce::MemoryOutputStream out;

private:
    bool bigEndian;
};

ResponseChunks refused() { return { Kind::refused, {} }; }

ResponseChunks cutWav (const std::uint8_t* bytes, std::uint64_t size)
{
    const bool rf64 = is (bytes, "RF64");
    // A RIFF length shorter than the file ends the walk there; a longer one ends at the file.
    const std::uint64_t end = rf64 ? size : std::min<std::uint64_t> (size, 8 + (std::uint64_t) littleEndian32 (bytes + 4));

    Chunk format, data;
    std::uint64_t rf64DataLength = 0;
    bool sizes = false; // a ds64 chunk seen
    for (std::uint64_t pos = 12; pos + 8 <= end;)
    {
        const auto* header = bytes + pos;
        const std::uint64_t body = pos + 8;
        std::uint64_t length = littleEndian32 (header + 4);

        // A second format, sound or size chunk says something else about the same samples, and
        // JUCE's reader would believe one of them: the first fmt chunk of an 8 kHz mono 8-bit
        // file whose data and second fmt chunk were 48 kHz stereo 24-bit played it as noise
        // above full scale.
        const bool isFormat = is (header, "fmt "), isData = is (header, "data"), isSizes = is (header, "ds64");
        if ((isFormat && format.found) || (isData && data.found) || (isSizes && sizes))
            return refused();
        if (isFormat && data.found)
            return refused(); // the samples came before anything said what they are
        if (isData && ! data.found)
        {
            if (rf64 && length == 0xffffffff)
                length = rf64DataLength;
            // A recording cut short keeps the samples it has.
            length = std::min (length, size - body);
            data = { body, length, true };
        }
        else if (length > size - body)
        {
            // After the sound, a chunk that does not fit ends the walk: what plays is whole.
            if (data.found)
                break;
            return refused();
        }
        if (isSizes && rf64 && ! data.found && length >= 28)
            rf64DataLength = littleEndian64 (bytes + body + 8);
        sizes = sizes || isSizes;
        if (isFormat)
            format = { body, length, true };
        pos = body + length + (length & 1);
    }

    if (! format.found || ! data.found || format.length < 16 || format.length > maxFormatChunkBytes)
        return refused();
    const auto* fmt = bytes + format.body;
    const unsigned channels = (unsigned) fmt[2] | (unsigned) fmt[3] << 8;
    if (channels == 0 || channels > vantor::limits::maxImpulseResponseFileChannels)
        return refused();

    juce::MemoryBlock fmtCopy (fmt, (size_t) format.length);
    const unsigned tag = (unsigned) fmt[0] | (unsigned) fmt[1] << 8;
    if (tag == 0xfffe && format.length >= 24)
        std::memset (static_cast<std::uint8_t*> (fmtCopy.getData()) + 20, 0, 4); // the speaker mask

    Writer w (false);
    w.id ("RIFF");
    w.size (4 + Writer::paddedChunk (format.length) + Writer::paddedChunk (data.length));
    w.id ("WAVE");
    w.chunk ("fmt ", static_cast<const std::uint8_t*> (fmtCopy.getData()), format.length);
    w.chunk ("data", bytes + data.body, data.length);
    return { Kind::wav, w.out.getMemoryBlock() };
}

ResponseChunks cutAiff (const std::uint8_t* bytes, std::uint64_t size)
{
    const std::uint64_t end = std::min<std::uint64_t> (size, 8 + (std::uint64_t) bigEndian32 (bytes + 4));

    Chunk common, sound;
    for (std::uint64_t pos = 12; pos + 8 <= end;)
    {
        const auto* header = bytes + pos;
        const std::uint64_t body = pos + 8;
        std::uint64_t length = bigEndian32 (header + 4);

        // As in a WAV file, a second COMM or SSND chunk would describe the same samples anew.
        const bool isCommon = is (header, "COMM"), isSound = is (header, "SSND");
        if ((isCommon && common.found) || (isSound && sound.found))
            return refused();
        if (length > size - body)
        {
            if (common.found && sound.found)
                break; // after both, a chunk that does not fit ends the walk
            if (! isSound)
                return refused();
            length = size - body; // a recording cut short keeps the samples it has
        }
        if (isCommon)
            common = { body, length, true };
        else if (isSound)
            sound = { body, length, true };
        pos = body + length + (length & 1);
    }

    if (! common.found || ! sound.found || common.length < 18 || common.length > maxFormatChunkBytes || sound.length < 8)
        return refused();
    const auto* comm = bytes + common.body;
    const unsigned channels = (unsigned) comm[0] << 8 | (unsigned) comm[1];
    // The offset of the first sample frame inside the sound chunk must lie within it.
    if (channels == 0 || channels > vantor::limits::maxImpulseResponseFileChannels
        || bigEndian32 (bytes + sound.body) > sound.length - 8)
        return refused();

    Writer w (true);
    w.id ("FORM");
    w.size (4 + Writer::paddedChunk (common.length) + Writer::paddedChunk (sound.length));
    w.out.write (bytes + 8, 4); // AIFF or AIFC
    w.chunk ("COMM", comm, common.length);
    w.chunk ("SSND", bytes + sound.body, sound.length);
    return { Kind::aiff, w.out.getMemoryBlock() };
}
} // namespace

ResponseChunks ResponseChunks::fromFileBytes (const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const std::uint8_t*> (file.getData());
    const std::uint64_t size = file.getSize();
    if (size < 12)
        return { Kind::other, {} };

    if ((is (bytes, "RIFF") || is (bytes, "RF64")) && is (bytes + 8, "WAVE"))
        return cutWav (bytes, size);
    if (is (bytes, "FORM") && (is (bytes + 8, "AIFF") || is (bytes + 8, "AIFC")))
        return cutAiff (bytes, size);
    return { Kind::other, {} };
}
