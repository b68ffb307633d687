// libFuzzer target for impulse-response files. The first input byte picks the file's
// extension (which decides the reader: WAV, AIFF, FLAC or Ogg Vorbis); with its bit 2 set, the
// checksums of an Ogg file's pages or of a FLAC file's frames are made to hold again, so that
// changes reach the decoders behind them instead of ending at the first checksum. The rest is
// written to a scratch file and read by readImpulseResponse, as chain building reads a
// response. A response that reads must obey the reader's own promises: one or two
// channels, a rate and length within the caps, finite samples within the peak cap. A refusal
// with a message is clean; a crash, a sanitizer report, a leak, a timeout or a broken promise
// is a finding.

#include "CraftedResponses.h"
#include "FileLimits.h"
#include "ImpulseResponse.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace
{

/** A response file read as chain building reads it: the response, or nothing with the
    refusal's sentence in `message`. */
std::optional<ImpulseResponse> readOrRefuse (const juce::File& file, juce::String& message)
{
    try
    {
        return readImpulseResponse (file);
    }
    catch (const FileRefused& refused)
    {
        message = refused.sentence();
    }
    return std::nullopt;
}
constexpr std::array<const char*, 4> extensions { ".wav", ".aiff", ".flac", ".ogg" };

constexpr const char* scratchPrefix = "vantor2-ir-fuzz-";

juce::File scratchBase()
{
    return juce::File ("/dev/shm").isDirectory() ? juce::File ("/dev/shm") : juce::File::getSpecialLocation (juce::File::tempDirectory);
}

juce::File scratchFolder()
{
    static const juce::File folder = scratchBase().getChildFile (scratchPrefix + juce::String (getpid()));
    return folder;
}

void removeScratchFolder() { scratchFolder().deleteRecursively(); }

/** A run that crashes never reaches its exit handler, and libFuzzer's fork and job modes
    crash on purpose: every run first removes the folders of runs whose process is gone. */
void removeFoldersOfEndedRuns()
{
    for (const auto& folder : scratchBase().findChildFiles (juce::File::findDirectories, false, juce::String (scratchPrefix) + "*"))
    {
        const auto pid = folder.getFileName().fromFirstOccurrenceOf (scratchPrefix, false, false).getIntValue();
        if (pid > 0 && kill (pid, 0) != 0 && errno == ESRCH)
            folder.deleteRecursively();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    removeFoldersOfEndedRuns();
    scratchFolder().createDirectory();
    std::atexit (removeScratchFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto extension = juce::String (extensions[data[0] % extensions.size()]);
    crafted::Bytes bytes (data + 1, data + size);
    if ((data[0] & 4) != 0 && extension == ".ogg")
        crafted::makeOggChecksumsHold (bytes.data(), bytes.size());
    if ((data[0] & 4) != 0 && extension == ".flac")
        crafted::makeFlacChecksumsHold (bytes.data(), bytes.size());
    const auto file = scratchFolder().getChildFile ("response" + extension);
    file.replaceWithData (bytes.data(), bytes.size());

    juce::String message;
    const auto response = readOrRefuse (file, message);
    file.deleteFile();

    if (! response.has_value())
    {
        if (message.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }

    const auto& samples = response->samples;
    const auto rate = response->sampleRate;
    if (samples.getNumChannels() < 1 || samples.getNumChannels() > 2 || samples.getNumSamples() < 1
        || ! (rate >= vantor::limits::minImpulseResponseRate && rate <= vantor::limits::maxImpulseResponseRate)
        || samples.getNumSamples() > vantor::limits::maxImpulseResponseSeconds * rate)
        std::abort();
    for (int c = 0; c < samples.getNumChannels(); ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            if (! (std::abs (samples.getSample (c, i)) <= vantor::limits::maxImpulseResponsePeak))
                std::abort();
    return 0;
}
