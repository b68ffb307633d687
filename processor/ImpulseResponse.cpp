#include "ImpulseResponse.h"

#include "IntactFlac.h"
#include "ResponseChunks.h"
#include "WholeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <span>

namespace
{
using namespace vantor::limits;

/** JUCE's WAV and AIFF readers copy samples of 8, 16, 24 and 32 bits, floats only of 32. For any
    other width they report success without writing a sample, and the response held whatever the
    heap held; 16- or 24-bit samples tagged as floats they read as the bit patterns of floats
    (peaks of 1e8 and more). */
bool decodesSamplesOf (const juce::AudioFormatReader& reader)
{
    switch (reader.bitsPerSample)
    {
        case 8:
        case 16:
        case 24: return ! reader.usesFloatingPointData;
        case 32: return true;
        default: return false;
    }
}
} // namespace

ImpulseResponse readImpulseResponse (const juce::File& file)
{
    const auto refuse = [&] { return FileRefused ("IR must be a readable audio file of at most 10 seconds: " + file.getFileName()); };
    const auto failedRead = [&] { return FileRefused ("Unable to read IR: " + file.getFileName()); };

    // Devices and pipes never end and directories are not audio: only regular files are opened.
    // WAV and AIFF files reach JUCE's readers only as their format and sound chunks, checked
    // here first (ResponseChunks.h says why); other formats go to the readers as they are.
    juce::MemoryBlock bytes;
    if (vantor::readWholeFile (file, maxImpulseResponseFileBytes, bytes) != vantor::WholeFileRead::ok)
        throw refuse();
    const auto chunks = ResponseChunks::fromFileBytes (bytes);

    std::unique_ptr<juce::AudioFormatReader> reader;
    const auto essential = [&] { return std::make_unique<juce::MemoryInputStream> (chunks.essential, false); };
    switch (chunks.kind)
    {
        case ResponseChunks::Kind::refused: throw refuse();
        case ResponseChunks::Kind::wav: reader.reset (juce::WavAudioFormat().createReaderFor (essential().release(), true)); break;
        case ResponseChunks::Kind::aiff: reader.reset (juce::AiffAudioFormat().createReaderFor (essential().release(), true)); break;
        case ResponseChunks::Kind::other:
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            reader.reset (formats.createReaderFor (file));
            break;
        }
    }
    if (reader == nullptr)
        throw refuse();
    if (chunks.kind != ResponseChunks::Kind::other && ! decodesSamplesOf (*reader))
        throw refuse();

    auto length = reader->lengthInSamples;
    const auto rate = reader->sampleRate;
    // The rate check comes first: a crafted rate would otherwise let any length through.
    // Frames of under one byte make JUCE's AIFF reader divide by zero, larger ones than the caps
    // make its WAV and AIFF readers loop for ever.
    const auto frameBits = (std::uint64_t) reader->numChannels * reader->bitsPerSample;
    if (frameBits < 8 || reader->numChannels > maxImpulseResponseFileChannels || reader->bitsPerSample > maxImpulseResponseSampleBits
        || ! (rate >= minImpulseResponseRate && rate <= maxImpulseResponseRate)
        || length <= 0
        || static_cast<double> (length) > maxImpulseResponseSeconds * rate)
        throw refuse();

    // A FLAC file plays what decodes intact from its start, as a WAV file cut short keeps the
    // samples it has; one with nothing intact is refused rather than played as silence.
    if (reader->getFormatName() == juce::FlacAudioFormat().getFormatName())
    {
        const auto intact = countIntactFlacSamples (bytes, length);
        if (intact <= 0)
            throw failedRead();
        length = std::min (length, static_cast<juce::int64> (intact));
    }
    bytes.reset();

    ImpulseResponse response;
    response.sampleRate = rate;
    const int numChannels = juce::jlimit (1, 2, static_cast<int> (reader->numChannels));
    response.samples.setSize (numChannels, static_cast<int> (length));
    // Cleared first: whatever a reader leaves unwritten plays as silence, never as old heap.
    response.samples.clear();
    if (! reader->read (response.samples.getArrayOfWritePointers(), numChannels, 0, static_cast<int> (length)))
        throw failedRead();

    // Samples that are not finite, or louder than any response, are no sound the file holds but
    // data read the wrong way; the convolver would play them at up to +145 dBFS, or as NaN.
    for (int c = 0; c < numChannels; ++c)
        for (const auto sample : std::span (response.samples.getReadPointer (c), static_cast<size_t> (length)))
            if (! (std::abs (sample) <= maxImpulseResponsePeak))
                throw failedRead();

    return response;
}
