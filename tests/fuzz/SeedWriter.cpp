// Writes the seed corpora of the fuzz targets with the project's own code:
//   seed_writer <folder>   -> <folder>/nam, <folder>/ir, <folder>/state
// nam: a small document of each architecture family (ConvNet and more come from the test
// fixtures, which tests/fuzz/fuzz.sh adds). ir: a short response in each format the reader
// knows, as the target frames it (first byte picks the extension), and crafted files the
// readers once failed on (CraftedResponses.h). state: blobs saved by
// the processor itself, with and without files, and an older schema.

#include "CraftedResponses.h"
#include "FileLimits.h"
#include "FuzzFiles.h"
#include "VantorAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
void writeIrSeed (const juce::File& folder, const char* name, std::uint8_t extensionIndex, juce::AudioFormat& format, double rate, int bits)
{
    const auto temporary = folder.getChildFile ("temporary");
    if (! fuzzfiles::writeResponse (temporary, format, rate, bits, 48))
    {
        std::fprintf (stderr, "cannot write %s\n", name);
        return;
    }
    juce::MemoryBlock bytes;
    bytes.append (&extensionIndex, 1);
    temporary.loadFileAsData (bytes);
    temporary.deleteFile();
    folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
}

void writeBytesSeed (const juce::File& folder, const char* name, std::uint8_t extensionIndex, const crafted::Bytes& bytes)
{
    juce::MemoryBlock seed (&extensionIndex, 1);
    seed.append (bytes.data(), bytes.size());
    folder.getChildFile (name).replaceWithData (seed.getData(), seed.getSize());
}

void saveState (VantorAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    file.replaceWithData (blob.getData(), blob.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: seed_writer <folder>\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    const auto nam = root.getChildFile ("nam");
    nam.createDirectory();
    for (const auto& [name, text] : fuzzfiles::documents)
        nam.getChildFile (juce::String (name) + ".nam").replaceWithText (text);

    const auto ir = root.getChildFile ("ir");
    ir.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    writeIrSeed (ir, "pcm16.wav", 0, wav, 48000.0, 16);
    writeIrSeed (ir, "float32.wav", 0, wav, 44100.0, 32);
    writeIrSeed (ir, "pcm24.aiff", 1, aiff, 96000.0, 24);
    writeIrSeed (ir, "pcm16.flac", 2, flac, 48000.0, 16);
    writeIrSeed (ir, "vorbis.ogg", 3, ogg, 44100.0, 16);

    // Files the readers once crashed on, hung on or misread: a chained Ogg file whose links
    // differ in channels, one whose audio packets are all marked as headers, one whose setup
    // header declares a codebook of millions of entries and one of codebooks at the caps, Ogg
    // files of setup headers or packets that held the loader for seconds, a FLAC stream of
    // unknown length, one whose length is 2^32, one of frames of one sample, and one whose
    // frames disagree with STREAMINFO in bits, channels and rate.
    const auto stereo = crafted::vorbisOf (crafted::decayingSound (2, 600), 48000.0);
    const auto mono = crafted::vorbisOf (crafted::decayingSound (1, 600), 48000.0);
    writeBytesSeed (ir, "chained.ogg", 3, crafted::joined (stereo, mono));
    writeBytesSeed (ir, "no-audio.ogg", 3, crafted::withAudioPacketsMarkedAsHeaders (stereo));
    writeBytesSeed (ir, "huge-codebook.ogg", 3, crafted::vorbisWithCodebooks (1, 1u << 22, 1, false));
    // With bit 2 of the first byte the target makes the checksums hold after each change.
    writeBytesSeed (ir, "checksums-kept.ogg", 3 | 4, stereo);
    writeBytesSeed (ir, "checksums-kept.flac", 2 | 4, crafted::writtenBy (juce::FlacAudioFormat(), crafted::decayingSound (2, 600), 48000.0, 16, 0));
    writeBytesSeed (ir, "codebooks-at-caps.ogg", 3, crafted::vorbisWithCodebooks (4, vantor::limits::vorbisMaxCodebookEntries, 1, false));
    // A setup header on a page flagged as continuing a packet (libogg drops what it starts with),
    // floors of type 0, floors, residues, mappings and modes at their caps, and empty packets
    // between the headers and the audio; with checksums kept, so that changes reach libogg.
    writeBytesSeed (ir, "setup-on-continued-page.ogg", 3, crafted::vorbisSetupOnAContinuedPage (1u << 22));
    writeBytesSeed (ir, "small-setup-on-continued-page.ogg", 3 | 4, crafted::vorbisSetupOnAContinuedPage (2));
    writeBytesSeed (ir, "floor-zero.ogg", 3 | 4, crafted::vorbisFloorZeroStream (2, 48000, 8, 32, 256, 2048));
    {
        crafted::VorbisSetupSpec spec;
        spec.books = { crafted::VorbisBook { 16, 2, true } };
        spec.partitions = 4;
        spec.floors = spec.residues = spec.mappings = spec.modes = (unsigned) vantor::limits::vorbisMaxFloors;
        writeBytesSeed (ir, "setup-counts-at-caps.ogg", 3 | 4, crafted::vorbisWithSetup (crafted::vorbisSetupPacket (spec)));
    }
    writeBytesSeed (ir, "empty-packets.ogg", 3 | 4, crafted::withEmptyPacketsAfterHeaders (stereo, 2));
    writeBytesSeed (ir, "unknown-length.flac", 2, crafted::flacConstantStream (48000, 2, 8, 0, 64, 3, 20));
    writeBytesSeed (ir, "length-2-to-32.flac", 2, crafted::flacConstantStream (48000, 2, 8, std::uint64_t { 1 } << 32, 64, 3, 20));
    writeBytesSeed (ir, "one-sample-frames.flac", 2, crafted::flacConstantStream (48000, 1, 16, 0, 1, 3, 300));
    {
        auto disagreeing = crafted::flacHeader (48000, 2, 8, 0, 16, 64);
        crafted::FlacFrame f;
        f.variable = true, f.blockSize = 64, f.channels = 2, f.bits = 8, f.values = { 20 };
        const auto add = [&] { disagreeing = crafted::joined (std::move (disagreeing), crafted::flacFrame (f)); f.number += f.blockSize; };
        add();
        f.bits = 24, f.headerBits = 24, f.values = { 0x123456 };
        add();
        f.bits = 8, f.headerBits = 0, f.channels = 1, f.values = { 20 };
        add();
        f.channels = 2, f.rateCode = 9;
        add();
        writeBytesSeed (ir, "disagreeing-frames.flac", 2, disagreeing);
    }

    // A FLAC stream with a gap in its frame numbers (libFLAC fills it with silence), one whose
    // second frame's side channel makes the right channel twice the left beyond 32 bits, one of
    // more metadata blocks than the cap, and WAV and AIFF files with a second format chunk.
    writeBytesSeed (ir, "frame-number-gap.flac", 2,
                    crafted::joined (crafted::flacHeader (48000, 1, 16, 0, 64, 64),
                                     crafted::flacVerbatimFrames (crafted::decayingSamples (1, 3 * 64, 16), 16, 64, { 0, 51, 52 })));
    writeBytesSeed (ir, "side-beyond-32-bits.flac", 2, crafted::flacSideBeyond32Bits (8, true, 64));
    writeBytesSeed (ir, "many-metadata-blocks.flac", 2,
                    crafted::joined (crafted::flacWithMetadata (crafted::flacHeader (48000, 1, 16, 0, 64, 64), vantor::limits::flacMaxMetadataBlocks, 1, 0),
                                     crafted::flacVerbatimFrames (crafted::decayingSamples (1, 2 * 64, 16), 16, 64)));
    writeBytesSeed (ir, "two-fmt-chunks.wav", 0, crafted::wavWithChunks ({ "fmt8", "fmt ", "data" }, 48));
    writeBytesSeed (ir, "two-comm-chunks.aiff", 1, crafted::aiffWithChunks ({ "COMM8", "COMM", "SSND" }, 48));

    const auto state = root.getChildFile ("state");
    state.createDirectory();
    fuzzfiles::writeStateScratchFiles();
    const auto scratch = fuzzfiles::stateScratchFolder();
    {
        VantorAudioProcessor processor;
        saveState (processor, state.getChildFile ("default"));
        processor.loadModelFile (FileSlot::amplifier, scratch.getChildFile ("amp.nam"));
        processor.loadModelFile (FileSlot::pedal, scratch.getChildFile ("pedal.nam"));
        processor.loadImpulseResponse (FileSlot::responseA, scratch.getChildFile ("cab.wav"));
        processor.loadImpulseResponse (FileSlot::responseB, scratch.getChildFile ("cab.wav"));
        if (auto* split = processor.parameters.getParameter ("cabSplit"))
            split->setValueNotifyingHost (1.0f);
        saveState (processor, state.getChildFile ("files"));
    }
    {
        // Schema 3, before the high cut was turned round and before the engine parameters.
        auto xml = juce::parseXML (R"(<VANTOR_A2 schema="3" file0=")" + scratch.getChildFile ("amp.nam").getFullPathName()
                                   + R"("><PARAM id="highCut" value="8.0"/><PARAM id="bass" value="nan"/></VANTOR_A2>)");
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        state.getChildFile ("schema3").replaceWithData (blob.getData(), blob.getSize());
    }
    return 0;
}
