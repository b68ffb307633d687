// Writes the seed corpora of the fuzz targets with the project's own code:
//   seed_writer <folder>   -> <folder>/nam, <folder>/ir, <folder>/state
// nam: a small document of each architecture family (ConvNet and more come from the test
// fixtures, which tests/fuzz/fuzz.sh adds). ir: a short response in each format the reader
// knows, as the target frames it (first byte picks the extension). state: blobs saved by
// the processor itself, with and without files, and an older schema.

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
