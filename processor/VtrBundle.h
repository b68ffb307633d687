#pragma once

// VTR amp bundles: two to five sanitised captures of one amplifier, a name and a random
// identifier, as zlib-compressed JSON sealed with XChaCha20-Poly1305 under a key built
// into the program.
//
// File layout: "MSVTR", version 0x01, 0x00 0x00 (one 8-byte signature); 8 reserved zero
// bytes; 24-byte nonce; 16-byte tag; ciphertext. Bytes 0 to 39 are authenticated as
// associated data, so any change to them fails authentication.

#include "Aead.h"

#include <string>
#include <vector>

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

/** A VTR amp in memory. Plain record. */
struct VtrBundle
{
    std::string name;                   // UTF-8, 1 to 320 bytes
    std::string id;                     // 32 lowercase hex digits
    std::vector<nlohmann::json> models; // 2 to 5 sanitised captures, lowest gain first

    /** Throws std::runtime_error with the user's sentence when the bundle breaks a rule:
        model count, name length, a model's limits, or differing sample rates. */
    void validate() const;
};

/** The key this build seals and opens bundles with (from the build setting). */
const vantor::aead::Key& vtrBuiltInKey();

/** Reads, authenticates, inflates and checks a bundle. Throws std::runtime_error with a
    sentence for the user; plaintext is zeroed before it is freed on every way out.
    [loader thread, prepareToPlay, VTR creator tasks] */
VtrBundle readVtrFile (const juce::File& file, const vantor::aead::Key& key = vtrBuiltInKey());

/** Loads and checks the captures, seals them into a temporary file next to `destination`,
    syncs it to disk, reads it back to verify it and only then moves it over the
    destination, so a failure at any step leaves an existing destination untouched.
    Throws std::runtime_error with a sentence for the user. [VTR creator task] */
void writeVtrFile (const juce::File& destination, const juce::String& name, const std::vector<juce::File>& captures,
                   const vantor::aead::Key& key = vtrBuiltInKey());
