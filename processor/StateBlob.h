#pragma once

#include "FileSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** The bytes of a saved state: JUCE's binary XML of the parameter tree, one PARAM element per
    parameter, with the four file paths, the amplifier remembered per engine and the schema on
    its root. Host projects, presets and the standalone program's settings all hold these same
    bytes, so whatever was once written stays readable: the reader migrates older schemas and
    takes every byte as hostile.

    Only reads and writes bytes: the processor applies what was read (parameters and paths
    under the file slots' lock) and saves what its slots give. [the thread the host saves and
    restores on] */
class StateBlob
{
public:
    /** The parameter tree whose state is saved and read. Must outlive this object. */
    explicit StateBlob (juce::AudioProcessorValueTreeState& parameters);

    /** Writes the parameters' present state with these paths, as the current schema; writes
        nothing when the tree does not make XML. */
    void write (const FileSlots::Saved& paths, juce::MemoryBlock& destination);

    /** What reading a blob gave. */
    struct Reading
    {
        /** A tree for the parameters' replaceState, holding nothing but a clean value for
            every parameter (an older blob's missing ones at their defaults), and the paths;
            none when nothing is to be restored. */
        struct Contents
        {
            juce::ValueTree parameters;
            FileSlots::Saved paths;
        };
        std::optional<Contents> contents;
        juce::String message; // the user's status text; empty when there is nothing to tell
    };

    /** Reads bytes from anywhere (a host project, a preset file, the standalone's settings).
        Never changes the parameters. */
    Reading read (const void* data, int sizeInBytes) const;

private:
    juce::AudioProcessorValueTreeState& parameters;
};
