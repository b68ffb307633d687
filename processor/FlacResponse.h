#pragma once

#include "ResponseDecoding.h"

#include <juce_core/juce_core.h>

/** Decodes a FLAC response from the bytes of a whole file: the first one or two channels, at
    the stream's rate, each sample converted as JUCE's FLAC reader and AudioFormatReader convert
    it (shifted up to 32 bits, then scaled by 1 / 0x7fffffff), so a well-formed file reads to the
    same floats as through JUCE.

    JUCE's reader is not used: it counts a stream of unknown length frame by frame inside its
    constructor (minutes for a crafted file of tiny frames, with no way to stop it), keeps only
    the low 32 bits of the stream's length, hands out silence for frames that never decoded and
    shifts every sample by the width STREAMINFO declares, whatever width the frame has.

    Here STREAMINFO is read first, from the bytes: the stream must start the file ("fLaC", or
    after an ID3v2 tag), with one to eight channels of whole bytes a frame (as JUCE's readers
    need), a rate within the caps and a length (all 36 bits of it) of at most 10 seconds and
    limits::maxDecodedChannelSamples of all channels together, or 0 for "unknown", followed by at
    most limits::flacMaxMetadataBlocks metadata blocks in all, one SEEKTABLE at most, walked from
    the bytes as libFLAC walks them. Then frames decode in order, straight into the response, and
    decoding stops at the end of the data, at the first error the decoder reports (a damaged
    frame), at a frame that does not start where the one before it ended, at a gap in the frame
    numbers (libFLAC fills one with silence, numbered as if nothing were missing: the response
    ends before it), at a frame whose channels, bits or rate differ from STREAMINFO's, at a frame
    whose samples as libFLAC delivers them are not exactly the ones it codes within the stream's
    bits (libFLAC wraps round what overflows 32 bits), after a frame shorter than
    limits::minFlacFrameSamples (the format's last frame), at STREAMINFO's length, and when more
    than 10 seconds, or more than limits::maxDecodedChannelSamples of all channels together, have
    decoded (an unknown length, refused). Every sample kept is one the file holds as encoded.

    The thread's cancellation flag is honoured between reads of the bytes: nam::Cancelled is
    thrown. [loader thread, or any thread] */
ResponseDecoding decodeFlacResponse (const juce::MemoryBlock& bytes);
