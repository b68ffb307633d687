// nam-render: runs a .nam model over a raw signal, the way the model host prepares it.
//
//   nam-render MODEL.nam IN.raw OUT.raw BLOCKSIZE [SLIM]
//
// IN.raw and OUT.raw hold little-endian 32-bit float mono samples, the same count in
// both. The model runs at its own rate (48000 Hz when it names none): built without
// prewarm, reset, sized, reset again, prewarmed, given one discarded block of silence,
// then fed the input in consecutive blocks of BLOCKSIZE frames (the last one shorter).
// Before that, another instance of the model hears the engine's test signal, and a model whose
// output while loading is not finite, beyond the engine's limit, or deaf to its input is
// refused.
// SLIM (default 1, clamped to 0..1, NaN taken as 1) picks the size of a size-selectable
// model between the two resets.
// Errors go to stderr with the engine's text; the exit status is then 1.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/limits.h"
#include "nam/warm_up.h"

namespace
{
static_assert (std::endian::native == std::endian::little, "raw files are little-endian floats");

// 2^28 samples: over an hour and a half at 48 kHz, 1 GiB of floats.
constexpr std::uintmax_t kMaxSignalBytes = std::uintmax_t { 1 } << 30;
constexpr int kMaxBlockSize = 1 << 16;

std::vector<char> read_file (const std::filesystem::path& path, std::uintmax_t max_bytes)
{
    std::error_code error;
    if (! std::filesystem::is_regular_file (path, error))
        throw std::runtime_error ("not a regular file: " + path.string());
    const auto size = std::filesystem::file_size (path, error);
    if (error)
        throw std::runtime_error ("cannot read the size of " + path.string());
    if (size > max_bytes)
        throw std::runtime_error (path.string() + " is larger than " + std::to_string (max_bytes) + " bytes");

    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot open " + path.string());
    std::vector<char> bytes (static_cast<std::size_t> (size));
    if (! file.read (bytes.data(), static_cast<std::streamsize> (bytes.size())))
        throw std::runtime_error ("cannot read " + path.string());
    return bytes;
}

nlohmann::json read_model (const std::filesystem::path& path)
{
    const auto text = read_file (path, static_cast<std::uintmax_t> (nam::limits::kMaxModelFileBytes));
    // Deep nesting is refused while parsing, before it can cost stack or memory.
    const nlohmann::json::parser_callback_t limit_depth = [] (int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > nam::limits::kMaxJsonDepth)
            throw std::runtime_error ("JSON nesting deeper than " + std::to_string (nam::limits::kMaxJsonDepth) + " levels");
        return true;
    };
    return nlohmann::json::parse (text.begin(), text.end(), limit_depth);
}

std::vector<float> read_samples (const std::filesystem::path& path)
{
    const auto bytes = read_file (path, kMaxSignalBytes);
    if (bytes.size() % sizeof (float) != 0)
        throw std::runtime_error (path.string() + " does not hold whole 32-bit samples");
    std::vector<float> samples (bytes.size() / sizeof (float));
    std::memcpy (samples.data(), bytes.data(), bytes.size());
    return samples;
}

void write_samples (const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    if (! file.write (reinterpret_cast<const char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float))))
        throw std::runtime_error ("cannot write " + path.string());
}

int parse_block_size (const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol (text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxBlockSize)
        throw std::runtime_error ("BLOCKSIZE must be an integer from 1 to " + std::to_string (kMaxBlockSize));
    return static_cast<int> (value);
}

double parse_slim (const char* text)
{
    char* end = nullptr;
    const double value = std::strtod (text, &end);
    if (end == text || *end != '\0')
        throw std::runtime_error ("SLIM must be a number");
    if (std::isnan (value))
        return 1.0;
    return std::clamp (value, 0.0, 1.0);
}

double model_rate_of (const nam::DSP& model)
{
    const double model_rate = model.GetExpectedSampleRate();
    return std::isfinite (model_rate) && model_rate > 0.0 ? model_rate : 48000.0;
}

std::vector<float> render (nam::DSP& model, const std::vector<float>& input, int block_size, double slim,
                           const nam::TestResponse& response)
{
    const double rate = model_rate_of (model);
    nam::warm_up (model, rate, block_size, slim, response);

    std::vector<float> in (static_cast<std::size_t> (block_size), 0.0f);
    std::vector<float> out (static_cast<std::size_t> (block_size), 0.0f);
    float* in_pointer = in.data();
    float* out_pointer = out.data();

    std::vector<float> output (input.size());
    for (std::size_t done = 0; done < input.size(); done += static_cast<std::size_t> (block_size))
    {
        const auto n = std::min (static_cast<std::size_t> (block_size), input.size() - done);
        std::copy_n (input.begin() + static_cast<std::ptrdiff_t> (done), n, in.begin());
        model.Process (&in_pointer, &out_pointer, static_cast<int> (n));
        std::copy_n (out.begin(), n, output.begin() + static_cast<std::ptrdiff_t> (done));
    }
    return output;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5 || argc > 6)
    {
        std::cerr << "usage: nam-render MODEL.nam IN.raw OUT.raw BLOCKSIZE [SLIM]\n";
        return 1;
    }
    try
    {
        const int block_size = parse_block_size (argv[4]);
        const double slim = argc == 6 ? parse_slim (argv[5]) : 1.0;
        const auto document = read_model (argv[1]);
        const auto input = read_samples (argv[2]);

        // As the model host does: a first instance hears the test signal and goes, the second
        // plays.
        auto model = nam::create_dsp (document, false);
        if (model->NumInputChannels() != 1 || model->NumOutputChannels() != 1)
            throw std::runtime_error ("the model is not mono in and mono out");
        const auto response = nam::play_test_signal (*model, model_rate_of (*model), block_size, slim);
        model.reset(); // before the second is built: a large model is never held twice
        model = nam::create_dsp (document, false);

        write_samples (argv[3], render (*model, input, block_size, slim, response));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
