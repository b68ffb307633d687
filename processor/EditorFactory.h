#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VantorAudioProcessor;

/** A new editor on the processor; the caller owns it. [message thread]

    The processor library links no editor, so the processor's createEditor calls this rather
    than naming an editor class: each editor library defines it once (the product's editor, and
    the fuzz build's generic one), and every member of the processor stays in its own file. */
juce::AudioProcessorEditor* createEditorFor (VantorAudioProcessor& processor);
