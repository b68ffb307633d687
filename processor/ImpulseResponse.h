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

/** Reads the first one or two channels of a response file through JUCE's basic formats.

    Throws FileRefused with "IR must be a readable audio file of at most 10 seconds: " and the
    file name for anything but a regular file, a file above vantor::limits::maxImpulseResponseFileBytes, a file no reader
    knows, more than 64 channels or 64 bits a sample, frames of under one byte, WAV or AIFF samples of
    any width but 8, 16, 24 or 32 bits (floats only of 32), no samples, a rate outside
    8 kHz .. 768 kHz, and more than 10 seconds. A read that fails, and samples that are not
    finite or beyond vantor::limits::maxImpulseResponsePeak (a damaged or misread file), throw
    FileRefused with "Unable to read IR: " and the file name. A FLAC file gives the samples that decode intact
    from its start (IntactFlac.h), and with none it is a failed read.
    [loader thread] */
ImpulseResponse readImpulseResponse (const juce::File& file);
