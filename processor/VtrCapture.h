#pragma once

// What a capture must be to play in a VTR amp: a small WaveNet of one of two fixed shapes,
// stored as a sanitised object that keeps only the keys the WaveNet reader knows. VTR
// bundles hold nothing else, so a bundle can never smuggle an unexpected model or key
// into the engine.
//
// Every failure is an exception whose what() is a sentence for the user. All functions
// are stateless and may run on several threads at once (loader thread, prepareToPlay,
// the VTR creator's tasks).

#include <array>
#include <string_view>

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

/** The keys a stored configuration may hold, at any depth, in the order they are copied. */
extern const std::array<std::string_view, 42> vtrConfigKeys;

/** Checks the limits of a capture (weights, architecture, layer arrays, channels,
    dilations, sample rate). Throws std::runtime_error with the user's sentence; JSON
    library errors (missing keys, wrong types) pass through unreplaced. */
void validateVtrModel (const nlohmann::json& model);

/** validateVtrModel, then the two permitted shapes (one layer array of 3 channels, or two
    of 12 then 6), no condition model and no slimmable layer arrays. Returns the sanitised
    object: "architecture", "config" (whitelisted), "sample_rate", "version", "weights".
    Errors as validateVtrModel. */
nlohmann::json sanitiseCapture (const nlohmann::json& model);

/** A copy of `value` in which every object, at every depth, keeps only the keys of
    vtrConfigKeys, in that order. The value must come from the depth-limited parser (the
    copy recurses once per nesting level). */
nlohmann::json copyWhitelistedConfig (const nlohmann::json& value);

/** Reads a .nam file the way the VTR engine plays it: descends into size-selectable
    containers (their smallest submodel), sanitises the WaveNet found and proves it loads
    by building it once. Returns the sanitised object. Throws std::runtime_error with the
    user's sentence (for a metadata level beyond what captures state, at every level of the
    descent, the file's name, ": " and describeRefusal's sentence); JSON library errors become
    "This NAM file is damaged or is not compatible with VTR.". [loader thread,
    prepareToPlay, VTR creator tasks] */
nlohmann::json loadCaptureForVtr (const juce::File& file);
