#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

/** A file a chain cannot use, told in the words the user reads as they are: the sentence names
    the file, or says what to do instead. Every loader of a chain build throws it (or lets
    another exception through); the loader thread turns it into the status text in one place,
    where anything else a build throws is read behind the prefix of the build that failed.
    [any thread] */
class FileRefused : public std::runtime_error
{
public:
    explicit FileRefused (const juce::String& sentence) : std::runtime_error (sentence.toStdString()) {}

    /** The sentence, as it was given. */
    juce::String sentence() const { return juce::String::fromUTF8 (what()); }
};
