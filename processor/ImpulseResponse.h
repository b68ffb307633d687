#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "FileLimits.h"
#include "FileRefused.h"

/** An impulse response as read from its file: one or two channels at the file's own rate. */
struct ImpulseResponse
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Reads the first one or two channels of a response file.

    WAV and AIFF files (told by their content) go through JUCE's readers, cut down to their
    format and sound chunks first (ResponseChunks.h). FLAC and Ogg Vorbis files (told by their
    extension, as JUCE's format manager told them) are decoded here (FlacResponse.h,
    VorbisResponse.h): JUCE's readers for them crashed on chained Ogg files, hung the loader
    on FLAC streams of unknown length, and played silence or wrapped noise for what never
    decoded. Other extensions go to whatever else JUCE's basic formats offer on the platform.

    Throws FileRefused with "IR must be a readable audio file of at most 10 seconds: " and the
    file name for anything but a regular file, a file above vantor::limits::maxImpulseResponseFileBytes, a file no reader
    knows, more than 64 channels or 64 bits a sample, frames of under one byte, WAV or AIFF samples of
    any width but 8, 16, 24 or 32 bits (floats only of 32), no samples, a rate outside
    8 kHz .. 768 kHz, more than 10 seconds, an Ogg file whose links differ in channels or
    rate, and one whose headers or packets ask for more than the caps allow (VorbisStream.h). A read that fails or decodes nothing, and samples that are not finite or beyond
    vantor::limits::maxImpulseResponsePeak (a damaged or misread file), throw FileRefused with
    "Unable to read IR: " and the file name. A FLAC or Ogg Vorbis file gives the samples that
    decode intact from its start.

    What is read must also sound like a response: a channel whose energy (root of the sum of
    squares) is above vantor::limits::maxImpulseResponseEnergy throws "IR is far louder than any
    impulse response: ", and a file whose channels read are all at or below
    vantor::limits::impulseResponseSilence throws "IR is silent: ", each followed by the file
    name. (One silent channel of two is kept: a real, if odd, file.)
    [loader thread; nam::Cancelled is thrown once the thread's cancellation flag is set] */
ImpulseResponse readImpulseResponse (const juce::File& file);
