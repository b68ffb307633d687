/*
 * Grades a .nam document's version string against a list of support checkers and keeps the highest
 * grade any of them gives. The core checker accepts only three dot-separated digit runs, then
 * places the version between the earliest and latest supported releases. check_config_version
 * holds a process-wide mutex while it asks every checker, then throws on grade 0 and warns on
 * grade 1. parse_version splits the text into parts and converts each one, turning conversion
 * errors into messages that carry the shortened text.
 */
#include "version.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <tuple>

#include "json_read.h"
#include "limits.h"

namespace nam
{
namespace
{
const char* const kEarliestSupportedVersion = "0.5.0";
const char* const kLatestFullySupportedVersion = "0.7.0";

bool operator< (const Version& a, const Version& b)
{
    // Compares lexicographically, so 0.6.9 < 0.7.0 because minor is decided before patch.
    return std::tie (a.major, a.minor, a.patch) < std::tie (b.major, b.minor, b.patch);
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int GetSupportLevel (const std::string& version) const override
    {
        // Before the pattern: libstdc++'s std::regex recurses once per character, so a
        // string of many thousand digits would overflow the stack.
        if (version.size() > limits::kMaxVersionLength)
            return 0;

        // Built once, on first use. Only digits and dots pass, but a part too large for int still
        // makes parse_version throw out_of_range, which reaches the caller.
        static const std::regex pattern (R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
        if (! std::regex_match (version, pattern))
            return 0;

        const Version v = parse_version (version);
        const Version latest = parse_version (kLatestFullySupportedVersion);
        const Version earliest = parse_version (kEarliestSupportedVersion);

        if (v < earliest)
            return 0;
        // Major and minor are each compared on their own.
        if (v.major > latest.major)
            return 0;
        if (v.minor > latest.minor)
            return 0;
        // Traced: 0.7.3 gives 1, 0.6.9 gives 2, 0.4.9 gives 0 at the earliest check.
        if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
            return 1;
        return 2;
    }
};

std::mutex& version_support_mutex()
{
    static std::mutex mutex;
    return mutex;
}

int parse_component (const std::string& part, const std::string& text)
{
    try
    {
        // std::stoi skips leading whitespace and stops at the first non-digit, so "7x" yields 7.
        return std::stoi (part, nullptr, 10);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument ("Invalid version string: " + short_text (text));
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range ("Version string out of range: " + short_text (text));
    }
}
} // namespace

std::vector<std::shared_ptr<IVersionSupportChecker>>& version_support_checkers()
{
    // The core checker is the first entry; later registrations add to it.
    static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers { std::make_shared<CoreVersionSupportChecker>() };
    return checkers;
}

void check_config_version (std::string version)
{
    // Starting at 0 means an empty checker list refuses every version.
    int grade = 0;
    {
        const std::scoped_lock lock (version_support_mutex());
        for (const auto& checker : version_support_checkers())
            grade = std::max (grade, checker->GetSupportLevel (version));
    }

    if (grade <= 0)
        throw std::runtime_error ("Model config is an unsupported version " + short_text (version) + ".");
    if (grade == 1)
        std::cerr << "Model config is a partially-supported version " << short_text (version)
                  << ". Continuing with partial support." << std::endl;
}

Version parse_version (const std::string& text)
{
    // major and minor end at the first two '.', patch runs to the end or to a line feed.
    const auto first_dot = text.find ('.');
    const auto second_dot = first_dot == std::string::npos ? std::string::npos : text.find ('.', first_dot + 1);
    const std::string major_text = text.substr (0, first_dot);
    // With no second dot the count overflows to npos, and substr clamps it to the string's end.
    const std::string minor_text = first_dot == std::string::npos ? std::string() : text.substr (first_dot + 1, second_dot - first_dot - 1);
    std::string patch_text = second_dot == std::string::npos ? std::string() : text.substr (second_dot + 1);
    patch_text = patch_text.substr (0, patch_text.find ('\n'));

    Version version;
    version.major = parse_component (major_text, text);
    version.minor = parse_component (minor_text, text);
    version.patch = parse_component (patch_text, text);

    // std::stoi accepts a leading '-', so negative parts are refused here.
    if (version.major < 0 || version.minor < 0 || version.patch < 0)
        throw std::invalid_argument ("Negative version component: " + short_text (text));
    return version;
}
} // namespace nam
