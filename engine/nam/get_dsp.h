#pragma once

// Model loading and the architecture registry. Turns a parsed .nam document
// into a ready nam::DSP. No file input here: the caller hands over parsed JSON.
//
// Adding an architecture: write its parser (a ConfigParser) and its estimator (a
// ModelEstimator, which weighs a configuration without building it, nested documents
// included) and add ONE line to register_builtin_architectures in registry.cpp. No
// self-registering static objects:
// a static library's linker drops object files nobody references, and the order of
// static initialisation across files is unspecified.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"
#include "model_estimate.h"

namespace nam
{
/** A parsed .nam document. Plain record, copyable, owns its members. */
struct ModelData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; // null when the document has no "metadata"
    std::vector<float> weights;
    double expected_sample_rate = -1.0; // -1.0 when the document has no "sample_rate"
};

/** A .nam document as the model file reader parses it. When the top-level "weights" is
    an array of numbers, the reader converts it while parsing, exactly as read_weights
    would, into `weights`, and `document` has no "weights"; otherwise `weights` holds no
    value and `document` is the whole document. Saves a JSON value per weight. */
struct ParsedModel
{
    nlohmann::json document;
    std::optional<std::vector<float>> weights;
};

/** Parsed configuration of one architecture; each architecture derives its own. */
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;

    /** Builds the model; the weights are moved in. [loader thread] */
    virtual std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) = 0;
};

/** Parses an architecture's "config" object; one per architecture name. Read integer
    sizes through nam::read_int (json_read.h) and required keys with at(). */
using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double expected_sample_rate)>;

/** What the registry keeps per architecture name: the parser, and the estimator that weighs
    a configuration before anything is built (empty for an architecture of a test program,
    which then counts as one model of unknown size). */
struct Architecture
{
    Architecture (ConfigParser parser_, ModelEstimator estimate_ = {}) : parser (std::move (parser_)), estimate (std::move (estimate_)) {}

    ConfigParser parser;
    ModelEstimator estimate;
};

using ConfigParserRegistry = std::unordered_map<std::string, Architecture>;

/** The registry: created on first use with the built-in architectures
    (register_builtin_architectures), read-only afterwards except for test programs that
    add their own architectures before they load models. Keys are exact, case-sensitive. */
ConfigParserRegistry& config_parser_registry();

/** Inserts (name, parser, estimator); throws std::runtime_error "Config parser already
    registered for: NAME" when the name is taken. Every built-in architecture gives its
    estimator. */
void register_config_parser (ConfigParserRegistry& registry, const std::string& name, ConfigParser parser,
                             ModelEstimator estimate = {});

/** Defined in registry.cpp: the one explicit table of built-in architectures, called once
    by config_parser_registry. Each architecture adds one line there. */
void register_builtin_architectures (ConfigParserRegistry& registry);

/** Registers a parser in config_parser_registry(). For test programs and code outside the
    engine library; built-in architectures go into register_builtin_architectures. Run it
    before any thread loads models. */
class ConfigParserRegistrar
{
public:
    ConfigParserRegistrar (const std::string& name, ConfigParser parser);
};

/** Looks the architecture up and calls its parser; throws std::runtime_error "No config
    parser registered for architecture: NAME" when absent. */
std::unique_ptr<ModelConfig> create_model_config (const std::string& architecture,
                                                  const nlohmann::json& config,
                                                  double expected_sample_rate);

/** Counts one level of model documents nested through create_dsp on this thread while it
    lives (composites build, and estimate, nested documents inside their own level). Throws
    std::runtime_error past limits::kMaxModelNestingDepth levels. [loader thread] */
class NestingLevel
{
public:
    NestingLevel();
    ~NestingLevel();

    NestingLevel (const NestingLevel&) = delete;
    NestingLevel& operator= (const NestingLevel&) = delete;

    /** Levels open on the calling thread: 0 outside create_dsp, 1 while the outermost
        document is built. */
    static int Depth();
};

/** Builds a model from a complete .nam document. With a prewarm request every model
    constructed during the build, nested ones included, takes that value as its
    prewarm-on-reset flag (the returned model too); the thread's default is restored
    afterwards, also on failure. Every failure is an exception; never returns null.
    Composite architectures call it without a request for nested documents. The outermost
    document is weighed as a whole (check_model_estimate) before anything is built.
    [loader thread; any thread] */
std::unique_ptr<DSP> create_dsp (const nlohmann::json& model, std::optional<bool> prewarm = std::nullopt);

/** The same, leaving the parsed document, weights included, in out_data. */
std::unique_ptr<DSP> create_dsp (const nlohmann::json& model, ModelData& out_data, std::optional<bool> prewarm = std::nullopt);

/** create_dsp of a parsed model: the same checks in the same order, with the weights
    taken from `model.weights` when it holds them. */
std::unique_ptr<DSP> create_dsp (const ParsedModel& model, ModelData& out_data, std::optional<bool> prewarm = std::nullopt);

/** Fills out from a document: checks the version first, then reads "config",
    "weights", "version", "architecture", "metadata" and "sample_rate". */
void read_model_data (const nlohmann::json& model, ModelData& out);

/** Builds from a filled record (checking its version again); moves the record's weights
    into the model, leaving that vector empty. Outside any other document's build (not nested)
    it first weighs the whole document (check_model_estimate). */
std::unique_ptr<DSP> create_dsp_from_model_data (ModelData& data);

/** "weights" as floats; throws std::runtime_error "Corrupted model file is missing
    weights." when absent, and nam::ModelRefused "Model weights: weight N is not a finite
    32-bit float (VALUE)" for a number no float holds. */
std::vector<float> read_weights (const nlohmann::json& model);

/** "sample_rate" as a double, -1.0 when absent. */
double read_expected_sample_rate (const nlohmann::json& model);

/** A metadata number: no value when the metadata is not an object or the key is absent
    or null; the JSON library's type error for a non-number. */
std::optional<double> read_metadata_number (const ModelData& data, const std::string& key);

/** The loudness (dB) and the input and output levels (dBu) a document's metadata states. */
struct MetadataLevels
{
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
};

/** "loudness", "input_level_dbu" and "output_level_dbu" of a "metadata" value, each as
    read_metadata_number reads it (none when the metadata is not an object or the key is
    absent or null; the JSON library's type error for a non-number), and refused with
    nam::ModelRefused "Model metadata: 'KEY' of VALUE is outside [MIN, MAX]" outside its
    range (limits::kMinLoudnessDb .. kMaxLoudnessDb, kMinLevelDbu .. kMaxLevelDbu): the
    processor turns these into gains. create_dsp reads every document's levels this way,
    nested documents included. [any thread] */
MetadataLevels read_metadata_levels (const nlohmann::json& metadata);
} // namespace nam
