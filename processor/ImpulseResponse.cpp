#include "ImpulseResponse.h"

#include "FlacResponse.h"
#include "ResponseChunks.h"
#include "VorbisResponse.h"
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

/** The reader JUCE's basic formats offer for the file: the WAV and AIFF readers get only the
    chunks ResponseChunks kept; other formats are asked by the file's extension, as JUCE's
    AudioFormatManager asks them. FLAC and Ogg Vorbis never reach JUCE's readers (they have
    decoders of their own here), whatever platform adds to the basic formats. */
std::unique_ptr<juce::AudioFormatReader> juceReaderFor (const juce::File& file, const juce::MemoryBlock& bytes, const ResponseChunks& chunks)
{
    const auto stream = [] (const juce::MemoryBlock& b) { return std::make_unique<juce::MemoryInputStream> (b, false); };
    switch (chunks.kind)
    {
        case ResponseChunks::Kind::refused: return nullptr;
        case ResponseChunks::Kind::wav: return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (stream (chunks.essential).release(), true));
        case ResponseChunks::Kind::aiff: return std::unique_ptr<juce::AudioFormatReader> (juce::AiffAudioFormat().createReaderFor (stream (chunks.essential).release(), true));
        case ResponseChunks::Kind::other: break;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::String ownDecoders[] = { juce::FlacAudioFormat().getFormatName(), juce::OggVorbisAudioFormat().getFormatName() };
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format->getFormatName() == ownDecoders[0] || format->getFormatName() == ownDecoders[1] || ! format->canHandleFile (file))
            continue;
        if (auto* reader = format->createReaderFor (stream (bytes).release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return nullptr;
}

enum class JuceRead
{
    read,
    refused,
    failed
};

/** A response through JUCE's readers, within the caps. */
JuceRead readThroughJuce (const juce::File& file, const juce::MemoryBlock& bytes, const ResponseChunks& chunks, ImpulseResponse& response)
{
    const auto reader = juceReaderFor (file, bytes, chunks);
    if (reader == nullptr || (chunks.kind != ResponseChunks::Kind::other && ! decodesSamplesOf (*reader)))
        return JuceRead::refused;

    const auto length = reader->lengthInSamples;
    const auto rate = reader->sampleRate;
    // The rate check comes first: a crafted rate would otherwise let any length through.
    // Frames of under one byte make JUCE's AIFF reader divide by zero, larger ones than the caps
    // make its WAV and AIFF readers loop for ever.
    const auto frameBits = (std::uint64_t) reader->numChannels * reader->bitsPerSample;
    if (frameBits < 8 || reader->numChannels > maxImpulseResponseFileChannels || reader->bitsPerSample > maxImpulseResponseSampleBits
        || ! (rate >= minImpulseResponseRate && rate <= maxImpulseResponseRate)
        || length <= 0
        || static_cast<double> (length) > maxImpulseResponseSeconds * rate)
        return JuceRead::refused;

    response.sampleRate = rate;
    const int numChannels = juce::jlimit (1, 2, static_cast<int> (reader->numChannels));
    response.samples.setSize (numChannels, static_cast<int> (length));
    // Cleared first: whatever a reader leaves unwritten plays as silence, never as old heap.
    response.samples.clear();
    return reader->read (response.samples.getArrayOfWritePointers(), numChannels, 0, static_cast<int> (length)) ? JuceRead::read
                                                                                                              : JuceRead::failed;
}

/** Root of the sum of squares of one channel. */
double energyOf (const float* samples, int count)
{
    double sum = 0.0;
    for (const auto sample : std::span (samples, static_cast<size_t> (count)))
        sum += static_cast<double> (sample) * sample;
    return std::sqrt (sum);
}
} // namespace

ImpulseResponse readImpulseResponse (const juce::File& file)
{
    const auto refuse = [&] { return FileRefused ("IR must be a readable audio file of at most 10 seconds: " + file.getFileName()); };
    const auto failedRead = [&] { return FileRefused ("Unable to read IR: " + file.getFileName()); };

    // Devices and pipes never end and directories are not audio: only regular files are opened.
    juce::MemoryBlock bytes;
    if (vantor::readWholeFile (file, maxImpulseResponseFileBytes, bytes) != vantor::WholeFileRead::ok)
        throw refuse();

    ImpulseResponse response;
    // FLAC and Ogg Vorbis files are read by decoders of our own (FlacResponse.h and
    // VorbisResponse.h say why), chosen by the file's extension as JUCE chose its readers; WAV
    // and AIFF files, told by their content, reach JUCE's readers only as their format and sound
    // chunks (ResponseChunks.h).
    const auto own = [&] (ResponseDecoding decoding)
    {
        switch (decoding.outcome)
        {
            case ResponseDecoding::Outcome::decoded: response = std::move (decoding.response); return;
            case ResponseDecoding::Outcome::notAResponse: throw refuse();
            case ResponseDecoding::Outcome::nothingDecoded: throw failedRead();
        }
    };
    const auto chunks = ResponseChunks::fromFileBytes (bytes);
    const bool riffOrForm = chunks.kind != ResponseChunks::Kind::other;
    if (! riffOrForm && juce::FlacAudioFormat().canHandleFile (file))
        own (decodeFlacResponse (bytes));
    else if (! riffOrForm && juce::OggVorbisAudioFormat().canHandleFile (file))
        own (decodeVorbisResponse (bytes));
    else
        switch (readThroughJuce (file, bytes, chunks, response))
        {
            case JuceRead::read: break;
            case JuceRead::refused: throw refuse();
            case JuceRead::failed: throw failedRead();
        }
    bytes.reset();

    // Samples that are not finite, or louder than any response, are no sound the file holds but
    // data read the wrong way; the convolver would play them at up to +145 dBFS, or as NaN.
    const int numChannels = response.samples.getNumChannels();
    const int length = response.samples.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
        for (const auto sample : std::span (response.samples.getReadPointer (c), static_cast<size_t> (length)))
            if (! (std::abs (sample) <= maxImpulseResponsePeak))
                throw failedRead();

    // A response far stronger than any real one would raise the output by tens of decibels; one
    // that is silent in every channel we keep would play the cabinet as silence.
    double loudest = 0.0;
    for (int c = 0; c < numChannels; ++c)
        loudest = std::max (loudest, energyOf (response.samples.getReadPointer (c), length));
    if (loudest > maxImpulseResponseEnergy)
        throw FileRefused ("IR is far louder than any impulse response: " + file.getFileName());
    if (loudest <= impulseResponseSilence)
        throw FileRefused ("IR is silent: " + file.getFileName());

    return response;
}
