#pragma once

// One playable neural model: reads a .nam file (or takes a parsed document), builds,
// sizes and warms the model once off the audio thread, then turns host-rate blocks into
// processed blocks on the audio thread, inside a RateIsland when the model's own rate
// differs from the host's.

#include <memory>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"

class NamModelHost
{
public:
    /** What the model is; filled at creation, read-only afterwards. */
    struct Info
    {
        std::string name;          // metadata "name" when a string, else the caller's name
        std::string architecture;  // the document's "architecture"
        double sample_rate = 48000.0;     // the rate the model runs at
        bool sample_rate_assumed = false; // the model named no usable rate: 48000 is used
        std::optional<double> input_level_dbu;
        std::optional<double> output_level_dbu;
        std::optional<double> loudness; // dB
    };

    struct Impl;

    ~NamModelHost();
    NamModelHost (NamModelHost&&) noexcept;
    NamModelHost& operator= (NamModelHost&&) noexcept;

    /** Mono, host rate, any numSamples; input and output may be the same buffer. A null
        input gives silence. After a render failure every call gives silence (the chain
        holding this host is then replaced). Never throws or allocates. [audio thread] */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** [any thread] */
    const Info& getInfo() const noexcept;

    /** The model is size-selectable (a nam::SlimmableModel). [any thread] */
    bool isSlimmable() const noexcept;

    /** Delay the rate island adds, in host samples; 0 without an island. [any thread] */
    int getLatencySamples() const noexcept;

    /** Makes this host continue exactly as `other` does: copies the model's running state,
        the rate island's and the failure flag, so the same input gives the same output to
        the bit from here on. other must have been made from the same document with the
        same rates, block size and size value. Returns false when the two do not match or
        the model's architecture cannot copy its state (this host's state is then
        unspecified). Allocates nothing. [audio thread; on the loader thread to find out
        whether two new hosts can copy] */
    bool copyStateFrom (const NamModelHost& other) noexcept;

private:
    explicit NamModelHost (std::unique_ptr<Impl>) noexcept;
    std::unique_ptr<Impl> impl;

    static std::unique_ptr<NamModelHost> createHost (const nlohmann::json&, const nam::ParsedModel*, const std::string&, double,
                                                      int, double, std::string&);

    friend std::unique_ptr<NamModelHost> createModelHost (const nlohmann::json&, const std::string&, double, int, double, std::string&);
    friend std::unique_ptr<NamModelHost> createModelHost (const nam::ParsedModel&, const std::string&, double, int, double, std::string&);
};

/** Reads and parses the .nam file (its weights read straight into floats, see
    vantor::parseNamJson): the parsed model, or nothing with error set ("Cannot open NAM
    file.", "NAM file is too large.", "NAM file is nested too deeply." or the parser's
    message). Never throws. [loader thread; any thread but the audio thread] */
std::optional<nam::ParsedModel> readNamFile (const juce::File& file, std::string& error);

/** The name a model read from the file goes by until its metadata names it: the file's name
    without its last extension (the whole name when it has no other dot than a leading one). */
std::string modelNameOf (const juce::File& file);

/** Reads, parses and builds the .nam file (readNamFile, then createModelHost); null with error set on failure
    ("Cannot open NAM file.", "NAM file is too large.", "NAM file is nested too deeply.",
    the parser's message, or any message of createModelHost). Never throws.
    [loader thread; any thread but the audio thread] */
std::unique_ptr<NamModelHost> loadNamFile (const juce::File& file,
                                           double hostSampleRate,
                                           int maxBlockSize,
                                           double slim,
                                           std::string& error);

/** Builds a host from a parsed .nam document: model at its own rate, blocks of up to
    maxBlockSize (clamped to 64..1024) host samples per model call, slim (0..1; NaN and
    infinities mean 1) choosing the size of a size-selectable model. Null with error set
    on failure: the engine's text, or for a model it refuses for its numbers (levels,
    numbers beyond float, outputs while loading) the plain sentence of describeRefusal.
    Never throws. [loader thread; any thread but the audio thread] */
std::unique_ptr<NamModelHost> createModelHost (const nlohmann::json& model,
                                               const std::string& name,
                                               double hostSampleRate,
                                               int maxBlockSize,
                                               double slim,
                                               std::string& error);

/** createModelHost of a model as readNamFile parses it. */
std::unique_ptr<NamModelHost> createModelHost (const nam::ParsedModel& model,
                                               const std::string& name,
                                               double hostSampleRate,
                                               int maxBlockSize,
                                               double slim,
                                               std::string& error);
