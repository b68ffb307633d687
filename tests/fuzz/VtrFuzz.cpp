// libFuzzer target for readVtrFile. The first input byte picks what the rest is:
//   0: the file's bytes as they are (header checks, authentication);
//   1: a zlib payload, sealed with the fuzz key behind a valid header (inflating);
//   2: JSON text, compressed and sealed (payload and capture checks).
// Random bytes never authenticate, so without modes 1 and 2 the fuzzer would stop at the
// tag check. Any exception derived from std::exception is a clean refusal; a crash, a
// sanitizer report, a leak or a timeout is a finding.

#include "Aead.h"
#include "VtrBundle.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <unistd.h>
#include <zlib.h>

namespace
{
const vantor::aead::Key fuzzKey { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

juce::MemoryBlock seal (const void* payload, std::size_t size)
{
    constexpr std::size_t header = 56;
    juce::MemoryBlock file (header + size, true);
    auto* bytes = static_cast<std::uint8_t*> (file.getData());
    const std::uint8_t signature[] { 'M', 'S', 'V', 'T', 'R', 0x01, 0x00, 0x00 };
    std::copy (std::begin (signature), std::end (signature), bytes);
    for (std::size_t i = 16; i < 40; ++i)
        bytes[i] = static_cast<std::uint8_t> (i);

    const std::span<std::uint8_t> all (bytes, file.getSize());
    vantor::aead::lock (all.subspan (header), all.subspan<40, vantor::aead::tagBytes>(), fuzzKey,
                        all.subspan<16, vantor::aead::nonceBytes>(), all.first (40),
                        { static_cast<const std::uint8_t*> (payload), size });
    return file;
}

/** zlib at JUCE's default level, as the bundle writer compresses. One stream serves every
    input: making a compressor allocates and clears about 256 KiB, which cost more than
    reading the bundle. */
juce::MemoryBlock compress (const void* text, std::size_t size)
{
    static z_stream stream = []
    {
        z_stream s {};
        if (deflateInit (&s, 6) != Z_OK)
            std::abort();
        return s;
    }();
    if (deflateReset (&stream) != Z_OK)
        std::abort();

    juce::MemoryBlock out (deflateBound (&stream, (uLong) size));
    stream.next_in = static_cast<Bytef*> (const_cast<void*> (text));
    stream.avail_in = (uInt) size;
    stream.next_out = static_cast<Bytef*> (out.getData());
    stream.avail_out = (uInt) out.getSize();
    if (deflate (&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.setSize (stream.total_out);
    return out;
}

const juce::File& scratchFile()
{
    static const juce::File file = juce::File ("/dev/shm").isDirectory()
                                       ? juce::File ("/dev/shm/vantor2-vtr-fuzz-" + juce::String (getpid()) + ".vtr")
                                       : juce::File::createTempFile (".vtr");
    return file;
}

void removeScratchFile() { scratchFile().deleteFile(); }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    scratchFile(); // made before the handler is registered, so it is destroyed after it runs
    std::atexit (removeScratchFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto mode = data[0] % 3;
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    juce::MemoryBlock file;
    if (mode == 0)
        file.replaceAll (rest, restSize);
    else if (restSize == 0)
        return 0; // the sealer needs at least one byte of ciphertext
    else if (mode == 1)
        file = seal (rest, restSize);
    else
    {
        const auto compressed = compress (rest, restSize);
        file = seal (compressed.getData(), compressed.getSize());
    }

    scratchFile().replaceWithData (file.getData(), file.getSize());
    try
    {
        const auto bundle = readVtrFile (scratchFile(), fuzzKey);
        // A bundle that reads must obey its own rules.
        bundle.validate();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
