#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** An impulse response as read from its file: one or two channels at the file's own rate. */
struct ImpulseResponse
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Longest response accepted, in seconds of the file's own rate. */
constexpr double maxImpulseResponseSeconds = 10.0;

/** Largest response file opened at all. The longest response the 10-second rule admits is
    10 s x 768 kHz x 2 channels of 32-bit samples, about 61 MB of sample data; twice that leaves
    room for files that carry more channels than the two we use. Refusing larger files before
    any reader sees them bounds the work a crafted file can cause. */
constexpr std::int64_t maxImpulseResponseFileBytes = std::int64_t { 128 } * 1024 * 1024;

/** Rates a response file may claim; outside them the 10-second rule means nothing. */
constexpr double minImpulseResponseRate = 8000.0;
constexpr double maxImpulseResponseRate = 768000.0;

/** Reads the first one or two channels of a response file through JUCE's basic formats.

    Refuses, with "IR must be a readable audio file of at most 10 seconds: " and the file name:
    anything but a regular file, a file above maxImpulseResponseFileBytes, a file no reader
    knows, no samples, a rate outside 8 kHz .. 768 kHz, and more than 10 seconds. A read that
    fails gives "Unable to read IR: " and the file name. Non-finite samples are read as 0, so
    a damaged float file cannot make a convolver output NaN for ever.
    [loader thread] */
std::optional<ImpulseResponse> readImpulseResponse (const juce::File& file, juce::String& message);
