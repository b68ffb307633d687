/*
 * Tests readWholeFile and replaceFileAtomically on real files in a scratch folder on Linux. The
 * reader tests check that empty, oversize, non-regular and missing files are refused, using an
 * inotify watch to show none was opened, and that accepted files arrive whole up to the limit,
 * links included. Sparse files let limit-sized inputs exist without taking disk space. One test
 * sets the stop flag of a nam::CancellationScope before reading and expects nam::Cancelled. The
 * writer tests inject failing streams, unusable destinations and a throwing pre-rename check, and
 * require the old file unchanged and no leftover entry in the folder.
 */
#include "FileLimits.h"
#include "FailingStream.h"
#include "WholeFile.h"
#include "VtrTestCaptures.h"
#include "nam/dsp.h"
#include "nam/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using vantor::WholeFileRead;
using vantor::WholeFileWrite;
using vantor::limits::maxPresetFileBytes;

/** Reports whether anything opened a file while it watched (inotify sees every open, even by a
    stat-only caller's mistake; stat itself raises no event). */
class OpenWatch
{
public:
    // Non-blocking, so sawOpen returns at once when no event is queued instead of waiting for one.
    explicit OpenWatch (const juce::File& file) : fd (inotify_init1 (IN_NONBLOCK))
    {
        // The watch stays -1 when it cannot be added; ready reports the descriptor and the watch
        // together.
        if (fd >= 0)
            watch = inotify_add_watch (fd, file.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        // Closing the inotify descriptor also removes its watch.
        if (fd >= 0)
            close (fd);
    }

    bool ready() const { return fd >= 0 && watch >= 0; }

    // True if any open or access event has queued since construction; with none queued the
    // non-blocking read returns -1.
    bool sawOpen() const
    {
        // Aligned because the kernel writes inotify_event records into it.
        alignas (inotify_event) char buffer[4096];
        return read (fd, buffer, sizeof (buffer)) > 0;
    }

private:
    int fd = -1;
    int watch = -1;
};

/** A file of that many bytes that occupies no disk space (a sparse file). */
juce::File sparseFile (const juce::File& file, std::int64_t size)
{
    // Creates the file if absent, then truncate sets its length to exactly `size`, leaving a hole
    // that reads as zeros.
    juce::FileOutputStream (file).flush();
    EXPECT_EQ (truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (size)), 0);
    return file;
}

std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString().toStdString();
}

/** Every entry of the folder, hidden ones included, by name. */
std::vector<juce::String> entriesOf (const juce::File& folder)
{
    std::vector<juce::String> names;
    // Not recursive; sorted so that comparisons do not depend on the order the directory lists its
    // entries.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.push_back (entry.getFile().getFileName());
    std::sort (names.begin(), names.end());
    return names;
}

// The scratch folder itself, as the parent of any path inside it.
juce::File folderOf (const vantor::test::ScratchFolder& scratch) { return scratch.file ("x").getParentDirectory(); }

} // namespace

TEST (WholeFile, ReaderRefusesBySizeAndTypeWithoutOpening)
{
    vantor::test::ScratchFolder scratch;
    const auto fifo = scratch.file ("pipe.vantor2");
    // A named pipe with owner read and write; opening it for reading would block until a writer
    // appears.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = scratch.file ("folder.vantor2");
    folder.createDirectory();

    struct Case
    {
        const char* name;
        juce::File file;
        WholeFileRead expected;
    };
    const std::vector<Case> cases {
        { "0 bytes", sparseFile (scratch.file ("empty.vantor2"), 0), WholeFileRead::empty },
        { "one byte above the limit (sparse)", sparseFile (scratch.file ("huge.vantor2"), maxPresetFileBytes + 1), WholeFileRead::tooLarge },
        { "a FIFO (a reader would wait for a writer for ever)", fifo, WholeFileRead::notAFile },
        { "a folder", folder, WholeFileRead::notAFile },
    };

    for (const auto& c : cases)
    {
        OpenWatch watch (c.file);
        ASSERT_TRUE (watch.ready()) << c.name;
        // Filled with stale bytes first, so the size check shows a refusal clears the output.
        juce::MemoryBlock out ("stale", 5);
        EXPECT_EQ (vantor::readWholeFile (c.file, maxPresetFileBytes, out), c.expected) << c.name;
        EXPECT_EQ (out.getSize(), 0u) << c.name;
        // No open event means the refusal came from the file's status alone, not from trying to
        // read it.
        EXPECT_FALSE (watch.sawOpen()) << c.name << " was opened";
    }

    juce::MemoryBlock out;
    // A missing file counts as notAFile, not empty; no watch here, since a path that does not
    // exist cannot be watched.
    EXPECT_EQ (vantor::readWholeFile (scratch.file ("missing.vantor2"), maxPresetFileBytes, out), WholeFileRead::notAFile);
}

TEST (WholeFile, ReaderHandsOverEveryByteUpToTheLimit)
{
    vantor::test::ScratchFolder scratch;
    juce::MemoryBlock out;

    const auto one = scratch.write ("one.vantor2", "x");
    OpenWatch watch (one); // and the watch sees an open when there is one
    ASSERT_TRUE (watch.ready());
    // Shows the watch does see a real read, so silence in the refusal test means something.
    EXPECT_EQ (vantor::readWholeFile (one, maxPresetFileBytes, out), WholeFileRead::ok);
    EXPECT_EQ (out.toString(), "x");
    EXPECT_TRUE (watch.sawOpen());

    // A file of exactly the limit must be accepted: the limit is inclusive.
    const auto atLimit = sparseFile (scratch.file ("limit.vantor2"), maxPresetFileBytes);
    // The last byte is not a hole: what arrives is what the file holds, to its end.
    {
        juce::FileOutputStream tail (atLimit);
        // Overwrites only the last byte, so the size stays at the limit and the end of the file is
        // real data.
        ASSERT_TRUE (tail.setPosition (maxPresetFileBytes - 1));
        tail.writeByte ('z');
    }
    ASSERT_EQ (atLimit.getSize(), maxPresetFileBytes);
    EXPECT_EQ (vantor::readWholeFile (atLimit, maxPresetFileBytes, out), WholeFileRead::ok);
    ASSERT_EQ (out.getSize(), static_cast<std::size_t> (maxPresetFileBytes));
    EXPECT_EQ (out[out.getSize() - 1], 'z');
    // The first byte comes from the hole and reads as zero.
    EXPECT_EQ (out[0], 0);

    // A link to a regular file is read through.
    const auto link = scratch.file ("link.vantor2");
    // The second argument lets an existing link at that path be replaced.
    ASSERT_TRUE (scratch.file ("one.vantor2").createSymbolicLink (link, true));
    EXPECT_EQ (vantor::readWholeFile (link, maxPresetFileBytes, out), WholeFileRead::ok);
    EXPECT_EQ (out.toString(), "x");
}

TEST (WholeFile, AReadStopsOnceTheLoaderIsAskedToStop)
{
    // Model files of up to 32 MiB are read on the loader thread: closing the plug-in or a newer
    // choice must not wait for the rest of one.
    vantor::test::ScratchFolder scratch;
    // 4 << 20 bytes, 4 MiB, all hole, well under kMaxModelFileBytes.
    const auto large = sparseFile (scratch.file ("large.nam"), std::int64_t { 4 } << 20);
    // Set before the read starts, so the reader itself must check the flag partway rather than
    // only at entry.
    std::atomic<bool> stop { true };
    juce::MemoryBlock out;
    {
        const nam::CancellationScope scope (stop);
        // The model limit is used so that the file's size cannot be the cause of the refusal.
        EXPECT_THROW (vantor::readWholeFile (large, nam::limits::kMaxModelFileBytes, out), nam::Cancelled);
    }
    // Off the loader (no scope) nothing stops it.
    EXPECT_EQ (vantor::readWholeFile (large, nam::limits::kMaxModelFileBytes, out), WholeFileRead::ok);
    EXPECT_EQ (out.getSize(), std::size_t { 4 } << 20);
}

TEST (WholeFile, WriterReplacesTheWholeFileAndLeavesNothingElse)
{
    vantor::test::ScratchFolder scratch;
    const auto target = scratch.file ("preset.vantor2");
    const std::string first = "first", second (100'000, 's'); // one write below JUCE's buffer, one above

    // Writing twice shows an existing file is replaced whole, not appended to or partly
    // overwritten.
    EXPECT_EQ (vantor::replaceFileAtomically (target, first.data(), first.size()), WholeFileWrite::written);
    EXPECT_EQ (contentOf (target), first);
    EXPECT_EQ (vantor::replaceFileAtomically (target, second.data(), second.size()), WholeFileWrite::written);
    EXPECT_EQ (contentOf (target), second);
    // Only the target remains: no temporary file is left beside it.
    EXPECT_EQ (entriesOf (folderOf (scratch)), std::vector<juce::String> { "preset.vantor2" });
}

TEST (WholeFile, EveryFailedWriteKeepsTheOldFileByteForByte)
{
    vantor::test::ScratchFolder scratch;
    // Each failing case must leave this text unchanged.
    const auto target = scratch.write ("preset.vantor2", "the old preset");
    const std::string payload (4000, 'n');

    const auto inFolder = [&] (const char* name) { return scratch.file (name); };
    // A folder with a file in it, so a failed replace must also leave its contents in place.
    inFolder ("folder.vantor2").createDirectory();
    inFolder ("folder.vantor2").getChildFile ("inside").create();

    struct Case
    {
        const char* name;
        juce::File destination;
        vantor::TemporaryStreamOpener open;
        std::function<void (const juce::File&)> beforeReplacing;
        WholeFileWrite expected;
    };
    // The first four rows fail while writing, flushing or opening the temporary stream; the last
    // two fail on the destination itself.
    const std::vector<Case> cases {
        { "the stream fails after 1000 bytes", target,
          [] (const juce::File& f) { return std::make_unique<vantor::test::FailingAfter> (f, 1000); }, {}, WholeFileWrite::cannotWrite },
        { "the stream fails on its first byte", target,
          [] (const juce::File& f) { return std::make_unique<vantor::test::FailingAfter> (f, 0); }, {}, WholeFileWrite::cannotWrite },
        // Buffered, the write itself succeeds; the full disk shows only when the flush writes.
        { "the disk is full when the buffer is flushed", target,
          [] (const juce::File&) { return std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full")); }, {},
          WholeFileWrite::cannotFinish },
        { "no stream", target, [] (const juce::File&) { return std::unique_ptr<juce::FileOutputStream>(); }, {},
          WholeFileWrite::cannotOpen },
        { "no such folder", inFolder ("missing").getChildFile ("preset.vantor2"), {}, {}, WholeFileWrite::cannotOpen },
        { "a folder stands at the destination", inFolder ("folder.vantor2"), {}, {}, WholeFileWrite::cannotReplace },
    };

    for (const auto& c : cases)
    {
        // Every row writes the same 4000-byte payload; a row whose destination is elsewhere still
        // must not touch the target.
        EXPECT_EQ (vantor::replaceFileAtomically (c.destination, payload.data(), payload.size(), c.beforeReplacing, c.open), c.expected)
            << c.name;
        EXPECT_EQ (contentOf (target), "the old preset") << c.name;
        // Only the two original entries remain, whichever step failed.
        EXPECT_EQ (entriesOf (folderOf (scratch)), (std::vector<juce::String> { "folder.vantor2", "preset.vantor2" }))
            << c.name << ": a temporary file was left behind";
        EXPECT_TRUE (inFolder ("folder.vantor2").getChildFile ("inside").existsAsFile()) << c.name;
    }

    // A check before the rename that throws abandons the write; the exception passes through.
    bool sawFinishedFile = false;
    // The check receives the finished temporary file; it records whether the whole payload is
    // there, then throws.
    EXPECT_THROW (vantor::replaceFileAtomically (target, payload.data(), payload.size(),
                                                 [&] (const juce::File& written)
                                                 {
                                                     sawFinishedFile = contentOf (written) == payload;
                                                     throw std::runtime_error ("rejected");
                                                 }),
                  std::runtime_error);
    // The check saw the complete payload, so the throw came after writing and before the rename.
    EXPECT_TRUE (sawFinishedFile);
    EXPECT_EQ (contentOf (target), "the old preset");
    // The temporary file was removed even though the exception passed through.
    EXPECT_EQ (entriesOf (folderOf (scratch)), (std::vector<juce::String> { "folder.vantor2", "preset.vantor2" }));
}
