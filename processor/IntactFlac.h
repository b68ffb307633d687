#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Samples per channel that a FLAC stream decodes intact from its start, counting no further
    than `limit`; -1 when the bytes are no stream the decoder can open.

    JUCE's FLAC reader reports success for any read and hands out silence wherever the decoder
    delivered nothing: a file cut short reads as its header's full length with zeros from the
    cut on (all zeros when the cut falls inside the first frame), and the decoder itself passes
    a frame whose checksum fails on as silence. This decodes the same bytes once more and counts
    whole frames in order, stopping at the end of the data, at the first error the decoder
    reports and at a frame that does not start where the one before it ended, so every counted
    sample is one the reader delivers as encoded. [any thread] */
std::int64_t countIntactFlacSamples (const juce::MemoryBlock& bytes, std::int64_t limit);
