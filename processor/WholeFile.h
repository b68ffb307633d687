#pragma once

// Reading and writing a user's file as one piece (models, responses, presets, VTR bundles). Reading asks the file
// system for the size before anything is opened, so a huge file, a FIFO or a device costs
// nothing; writing never touches the destination until the new bytes are complete and on disk.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace vantor
{
/** The file's path for std::filesystem, its UTF-8 bytes unchanged. [any thread] */
std::filesystem::path toFilesystemPath (const juce::File&);

/** Whether a path is longer than any this platform can open (limits::maxPathBytes of UTF-8).
    Such a path is refused before anything else is done with it. [any thread] */
bool isPathTooLong (const juce::String& path) noexcept;

/** Outcome of readWholeFile. */
enum class WholeFileRead
{
    ok,
    pathTooLong, // longer than limits::maxPathBytes (never looked at)
    notAFile,    // nothing there, a folder, a FIFO, socket or device (never opened)
    empty,       // a regular file of 0 bytes (never opened)
    tooLarge,    // a regular file above the limit (never opened)
    unreadable   // its size cannot be read, it cannot be opened, or fewer bytes came than the size promised
};

/** Reads the whole of a regular file of 1 to maxBytes bytes into out (replacing its content);
    out is left empty on any other outcome. At most the size found before opening is read.
    maxBytes must be at least 1. Never throws for a bad file (only std::bad_alloc, and
    nam::Cancelled within a megabyte once the thread's cancellation flag is set).
    [any thread; the loader thread reads model files with it] */
WholeFileRead readWholeFile (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& out);

/** Outcome of replaceFileAtomically. */
enum class WholeFileWrite
{
    written,
    cannotOpen,   // the temporary file could not be created beside the destination
    cannotWrite,  // a write failed part-way
    cannotFinish, // the flush or sync failed, or fewer bytes reached the disk than were written
    cannotReplace // the finished file could not be moved over the destination
};

/** Opens the stream that receives the temporary file's bytes. The default opens a
    juce::FileOutputStream on the file; tests substitute one that fails. */
using TemporaryStreamOpener = std::function<std::unique_ptr<juce::FileOutputStream> (const juce::File& temporary)>;

/** Puts size bytes in place of destination's content at once: a hidden temporary file beside
    it is written, flushed (which syncs it to disk) and checked, then moved over the destination
    by one rename, so the destination is the old file or the new one, never a mix. On every
    failure the temporary file is deleted and the destination is untouched.

    beforeReplacing, when given, sees the finished temporary file just before the rename; it may
    throw to abandon the write (the exception passes through after the clean-up).
    [any thread] */
WholeFileWrite replaceFileAtomically (const juce::File& destination, const void* data, std::size_t size,
                                      const std::function<void (const juce::File& temporary)>& beforeReplacing = {},
                                      const TemporaryStreamOpener& openStream = {});
} // namespace vantor
