#pragma once

#include "ResponseDecoding.h"

#include <juce_core/juce_core.h>

/** Decodes an Ogg Vorbis response from the bytes of a whole file: the first one or two
    channels at the stream's rate, the floats libvorbis delivers, read from the start in order as
    JUCE's Ogg reader read them (through libvorbisfile), so a well-formed file reads to the same
    samples.

    JUCE's reader is not used: it crashed on a chained file whose links differ in channels, and
    it reports the length the pages' granule positions promise and fills with silence whatever
    the decoder never delivered (a file whose every audio packet is marked as a header packet
    read as 59,008 samples of silence, and the cabinet went quiet without a word).

    The stream is decoded by VorbisStream.h over the file's intact pages: a file that is no Ogg
    Vorbis stream from its first byte, whose links differ in channels or rate, whose headers ask
    for more than the caps allow (libvorbis overflowed the stack on a book of millions of
    entries), or whose channels or rate are outside the caps is refused as no response. Only what
    libvorbis delivers is kept: decoding stops at the end, at a hole or an error; more than 10
    seconds, or more than limits::maxDecodedChannelSamples of all channels together, or more
    packets than could deliver that many samples, is no response; nothing at all is
    nothingDecoded.

    The thread's cancellation flag is honoured on every packet: nam::Cancelled is thrown.
    [loader thread, or any thread] */
ResponseDecoding decodeVorbisResponse (const juce::MemoryBlock& bytes);
