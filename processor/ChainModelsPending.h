#pragma once

// Temporary stand-in while the model host is being written: declares what chain building
// calls and refuses every model. Removed as soon as they land.

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if ! __has_include("NamModelHost.h")
class NamModelHost
{
public:
    struct Info
    {
        std::string name, architecture;
        double sample_rate = 48000.0;
        bool sample_rate_assumed = false;
        std::optional<double> input_level_dbu, output_level_dbu, loudness;
    };
    void process (const float*, float*, int) noexcept {}
    const Info& getInfo() const { return info; }
    bool isSlimmable() const { return false; }
    int getLatencySamples() const { return 0; }

private:
    Info info;
};

inline std::unique_ptr<NamModelHost> loadNamFile (const std::filesystem::path&, double, int, double, std::string& error)
{
    error = "NAM models are not available in this build.";
    return nullptr;
}

inline std::unique_ptr<NamModelHost> createModelHost (const nlohmann::json&, const std::string&, double, int, double, std::string& error)
{
    error = "NAM models are not available in this build.";
    return nullptr;
}
#endif
