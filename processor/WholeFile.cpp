#include "WholeFile.h"

#include "FileLimits.h"

#include "nam/dsp.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

namespace
{
/** Asks Linux to back a large buffer that is about to be filled with huge pages. Faulting in a
    128 MiB file's buffer a 4 KiB page at a time took 0.4 s on a virtual machine, more than
    decoding the costliest response; in 2 MiB pages it took 25 ms. Only the whole huge pages inside
    the buffer are advised; elsewhere, and where the kernel declines, nothing changes. */
void preferHugePages ([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = std::uintptr_t { 2 } << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t> (data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t> (data) + size) & ~(hugePage - 1);
    if (end > begin)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#endif
}
} // namespace

namespace vantor
{
std::filesystem::path toFilesystemPath (const juce::File& file)
{
    const auto utf8 = file.getFullPathName().toStdString();
    return std::filesystem::path (std::u8string (utf8.begin(), utf8.end()));
}

bool isPathTooLong (const juce::String& path) noexcept
{
    return path.getNumBytesAsUTF8() > static_cast<std::size_t> (limits::maxPathBytes);
}

WholeFileRead readWholeFile (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& out)
{
    jassert (maxBytes > 0);
    out.reset();
    if (isPathTooLong (file.getFullPathName()))
        return WholeFileRead::pathTooLong;

    // stat, not open: opening a FIFO blocks until a writer appears and a device may never end.
    // Links are followed.
    std::error_code ec;
    const auto path = toFilesystemPath (file);
    if (! std::filesystem::is_regular_file (path, ec) || ec)
        return WholeFileRead::notAFile;

    const auto size = std::filesystem::file_size (path, ec);
    if (ec)
        return WholeFileRead::unreadable;
    if (size == 0)
        return WholeFileRead::empty;
    if (size > static_cast<std::uintmax_t> (maxBytes))
        return WholeFileRead::tooLarge;

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return WholeFileRead::unreadable;

    // Exactly the size found above: a file that grows meanwhile is not read past it, one that
    // shrinks is caught by the count. A megabyte at a time: a loader asked to stop gives up
    // between two reads instead of after a whole model file.
    constexpr std::uintmax_t chunk = std::uintmax_t { 1 } << 20;
    out.setSize (static_cast<std::size_t> (size));
    auto* dest = static_cast<char*> (out.getData());
    preferHugePages (dest, static_cast<std::size_t> (size));
    std::uintmax_t done = 0;
    while (done < size)
    {
        nam::throw_if_cancelled();
        const auto got = in.read (dest + done, static_cast<int> (std::min (size - done, chunk)));
        if (got <= 0)
            break;
        done += static_cast<std::uintmax_t> (got);
    }

    if (done != size)
    {
        out.reset();
        return WholeFileRead::unreadable;
    }
    return WholeFileRead::ok;
}

WholeFileWrite replaceFileAtomically (const juce::File& destination, const void* data, std::size_t size,
                                      const std::function<void (const juce::File&)>& beforeReplacing,
                                      const TemporaryStreamOpener& openStream)
{
    // Its destructor deletes the temporary file on every way out; after the rename there is
    // nothing left to delete.
    const juce::TemporaryFile temporary (destination, juce::TemporaryFile::useHiddenFile);
    const auto& written = temporary.getFile();

    {
        auto out = openStream ? openStream (written) : std::make_unique<juce::FileOutputStream> (written);
        if (out == nullptr || ! out->openedOk())
            return WholeFileWrite::cannotOpen;

        if (size > 0 && ! out->write (data, size))
            return WholeFileWrite::cannotWrite;

        // JUCE's flush writes what it buffered and syncs the file to the disk (fsync,
        // FlushFileBuffers): the bytes must be durable before the rename makes them the
        // destination, or a power cut could leave a damaged file where a good one stood.
        out->flush();
        if (out->getStatus().failed())
            return WholeFileWrite::cannotFinish;
    }

    // A short write inside that last flush (a disk that fills up part-way) leaves the stream's
    // status untouched; the size on disk shows it.
    if (written.getSize() != static_cast<juce::int64> (size))
        return WholeFileWrite::cannotFinish;

    if (beforeReplacing)
        beforeReplacing (written);

    // One rename within the folder. Not TemporaryFile::overwriteTargetFileWithTemporary: when a
    // rename fails, that one deletes the destination and copies over it, so a failure there (or
    // a folder standing at the destination's name) could lose what stood there.
    std::error_code ec;
    std::filesystem::rename (toFilesystemPath (written), toFilesystemPath (destination), ec);
    return ec ? WholeFileWrite::cannotReplace : WholeFileWrite::written;
}
} // namespace vantor
