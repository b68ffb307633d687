#pragma once

// Reading model files (.nam captures, .vtr bundles) from disk. Every file is outside
// input: it may be a FIFO or a device that never ends, huge, or JSON nested deep enough
// to exhaust the stack of whoever copies it later. The bytes come from readWholeFile
// (WholeFile.h); the functions here parse them, and callers turn the outcomes into their
// own sentences.

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

#include "FileLimits.h"
#include "nam/get_dsp.h"

namespace vantor
{
/** Parses data as one JSON document (comments not allowed). A value enclosed by more
    than maxDepth arrays and objects throws std::runtime_error (tooDeepMessage) the moment
    the parser reaches it, before the document grows any further; malformed text throws
    the JSON library's parse error. Throws nam::Cancelled within about a thousand values
    once the thread's cancellation flag is set (nam::CancellationScope). [any thread] */
nlohmann::json parseJson (const juce::MemoryBlock& data,
                          int maxDepth = limits::vtrMaxJsonDepth,
                          const char* tooDeepMessage = "This file is not compatible with VTR. Try another NAM file.");

/** Parses a .nam file's text as parseJson does (the same limits, checks and errors), but
    reads the root object's "weights" straight into floats while it is an array of
    numbers: nearly all of a capture's text is that array, and a JSON value per weight
    costs most of the parsing. The floats are those nam::read_weights would make of the
    document's array, to the bit, and the document then has no "weights"; otherwise (an
    array holding anything but numbers that convert to finite floats, or no array) the
    weights hold no value and the document is whole, so the engine's reader refuses what it
    refuses with its own message. [any thread] */
nam::ParsedModel parseNamJson (const juce::MemoryBlock& data, int maxDepth, const char* tooDeepMessage);

/** Frees a parsed document and leaves value null. The JSON library frees an array by
    moving each element through a stack of its own: a document of a million weights took
    100 to 360 ms that way here, and 5 to 10 ms freed in place as this does. Use it where a
    large document goes out of scope on the loader's way, so a stop is not held up by it.
    [any thread] */
void releaseJson (nlohmann::json& value) noexcept;
} // namespace vantor

/** The file's bytes, for the VTR formats: throws std::runtime_error "File is missing,
    empty or exceeds the 32 MB limit." or "Unable to read the model file.".
    [loader thread; any thread] */
juce::MemoryBlock readModelFile (const juce::File& file);
