#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What a WAV or AIFF response file holds, cut down to the chunks a reader needs.

    JUCE's WAV and AIFF readers trust the lengths and counts in a file's metadata chunks: a
    WAV "bext", "smpl", "inst" or "cue " chunk declaring 4 GiB is allocated whole, an AIFF
    "COMT" chunk makes the reader loop over up to 65,535 comment records for every such
    chunk (seconds for a few hundred bytes), and an extensible WAV of 8,193 channels reaches
    undefined behaviour in the channel layout before any of our caps can refuse it. So the
    chunk list is walked here first, with every length checked against the file, and JUCE
    is handed a copy holding only the format chunk ("fmt " or "COMM") and the sound data
    ("data" or "SSND"); nothing we play is lost.

    kind says which container the bytes are. Every check below is on the copy's header:
    - wav: a RIFF (or RF64) WAVE file; the copy is a RIFF WAVE file with the "fmt " chunk
      (its extensible speaker mask set to 0, which JUCE reads as plain channels) and the
      "data" chunk.
    - aiff: a FORM AIFF or AIFC file; the copy keeps the "COMM" chunk and the "SSND" chunk.
    - other: neither; the file goes to the readers unchanged (FLAC, Ogg Vorbis).
    - refused: a chunk that runs past the end of the file before the chunks kept are found
      (after them the walk ends there quietly), a format chunk that is missing, too short or
      too long, or in a WAV file after the sound, no sound data, more channels than the readers' cap, or a
      second format, sound or ds64 chunk anywhere in the chunks walked: which of two
      disagreeing descriptions is meant cannot be told. */
struct ResponseChunks
{
    enum class Kind
    {
        wav,
        aiff,
        other,
        refused
    };

    Kind kind = Kind::other;
    juce::MemoryBlock essential; // the copy for wav and aiff, empty otherwise

    /** Sorts and cuts down the bytes of a whole file. [any thread] */
    static ResponseChunks fromFileBytes (const juce::MemoryBlock& file);
};
