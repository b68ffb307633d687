#pragma once

// Grading of a .nam document's "version" string as unsupported (0),
// partially supported (1, loaded with a warning line on stderr) or fully supported (2).
// The core rule: 0.5.0 up to 0.7.0 fully, later 0.7 patches partially, all else refused.

#include <memory>
#include <string>
#include <vector>

namespace nam
{
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

/** One rule for grading versions; the best grade of all checkers wins. */
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;

    /** 0 unsupported, 1 partially supported, 2 fully supported. */
    virtual int GetSupportLevel (const std::string& version) const = 0;
};

/** The checker list, created on first use with the core checker. Consulted under a
    process-wide mutex by check_config_version; change it only before models load. */
std::vector<std::shared_ptr<IVersionSupportChecker>>& version_support_checkers();

/** Returns for grades 1 and 2, writing "Model config is a partially-supported version V.
    Continuing with partial support." and a line end to stderr for grade 1; throws
    std::runtime_error "Model config is an unsupported version V." for grade 0. A version
    longer than limits::kMaxVersionLength is unsupported. Errors of parse_version from a
    checker pass through. Strings from the file are shortened in messages. [any thread] */
void check_config_version (std::string version);

/** Splits at the first two '.' and converts each part with std::stoi. Throws
    std::invalid_argument "Invalid version string: TEXT" (a part without a leading number),
    std::out_of_range "Version string out of range: TEXT" (a part beyond int) or
    std::invalid_argument "Negative version component: TEXT". */
Version parse_version (const std::string& text);
} // namespace nam
