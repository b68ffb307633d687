// Grading of .nam version strings.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "nam/limits.h"
#include "nam/version.h"

namespace
{
// Each outcome is told apart below by the exception that check_config_version throws, if any, and
// by what it writes to stderr while captured.
enum class Outcome
{
    Full,          // returns, writes nothing
    Partial,       // returns, writes one warning line
    Unsupported,   // std::runtime_error "Model config is an unsupported version V."
    OutOfRange,    // std::out_of_range "Version string out of range: V"
};

// One expectation: the version text passed to check_config_version and the outcome it must
// produce.
struct Row
{
    std::string version;
    Outcome outcome;
};

// The exact stderr text for a partially supported version, trailing newline included. For "0.7.1"
// it is that sentence with 0.7.1 in place, followed by a newline.
std::string partial_warning (const std::string& version)
{
    return "Model config is a partially-supported version " + version + ". Continuing with partial support.\n";
}

TEST (Version, CheckTable)
{
    // Leading zeros are read as numbers, so "0.07.000" grades like 0.7.0. The major is judged on
    // its own, so "1.5.0" is refused although 5 lies in the full minor range. Every malformed row,
    // the empty string included, must come back as the unsupported message with the text echoed
    // verbatim. For example, "" gives "Model config is an unsupported version ."
    const Row rows[] = {
        // Full support: 0.5.x, 0.6.x, 0.7.0.
        { "0.5.0", Outcome::Full },
        { "0.5.4", Outcome::Full },
        { "0.6.13", Outcome::Full },
        { "0.7.0", Outcome::Full },
        { "0.07.000", Outcome::Full },
        // Partial: later 0.7 patches.
        { "0.7.1", Outcome::Partial },
        { "0.7.99", Outcome::Partial },
        // Unsupported.
        { "0.4.99", Outcome::Unsupported },
        { "0.0.0", Outcome::Unsupported },
        { "0.8.0", Outcome::Unsupported },
        { "1.0.0", Outcome::Unsupported },
        { "2.7.0", Outcome::Unsupported },
        { "1.5.0", Outcome::Unsupported }, // major above, minor in range: refused on its own
        // Malformed: the pattern fails first, no exception from parse_version.
        { "0.7", Outcome::Unsupported },
        { "v0.7.0", Outcome::Unsupported },
        { "0.7.0-beta", Outcome::Unsupported },
        { "0.7.0 ", Outcome::Unsupported },
        { " 0.7.0", Outcome::Unsupported },
        { "0.7.0\n", Outcome::Unsupported },
        { "", Outcome::Unsupported },
        { "-0.7.0", Outcome::Unsupported },
        { "0..0", Outcome::Unsupported },
        { "\xd9\xa0.\xd9\xa7.\xd9\xa0", Outcome::Unsupported }, // Arabic-Indic digits
        // Digits beyond int pass the pattern and fail in parse_version.
        { "0.7.12345678901", Outcome::OutOfRange },
        { "99999999999.0.0", Outcome::OutOfRange },
    };

    for (const auto& row : rows)
    {
        // Names the version in any failed expectation of this iteration, since every row shares
        // the loop body.
        SCOPED_TRACE ("version '" + row.version + "'");
        // Capture starts before the call and both handlers fall through, so the GetCapturedStderr
        // below ends the capture whichever of the two expected exceptions is thrown.
        testing::internal::CaptureStderr();
        std::string error;
        // std::out_of_range derives from std::logic_error, not std::runtime_error, so the two
        // handlers never overlap and this flag records which one ran.
        bool out_of_range = false;
        try
        {
            nam::check_config_version (row.version);
        }
        catch (const std::out_of_range& e)
        {
            out_of_range = true;
            error = e.what();
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        const std::string written = testing::internal::GetCapturedStderr();

        switch (row.outcome)
        {
            case Outcome::Full:
                EXPECT_EQ (error, "");
                EXPECT_EQ (written, "");
                break;
            case Outcome::Partial:
                EXPECT_EQ (error, "");
                EXPECT_EQ (written, partial_warning (row.version));
                break;
            case Outcome::Unsupported:
                // Malformed rows must be refused by the pattern before any numeric parsing, so no
                // range error may reach here.
                EXPECT_FALSE (out_of_range);
                EXPECT_EQ (error, "Model config is an unsupported version " + row.version + ".");
                EXPECT_EQ (written, "");
                break;
            // Eleven-digit components fit the digit pattern but exceed int, so only these rows
            // reach the range error.
            case Outcome::OutOfRange:
                EXPECT_TRUE (out_of_range);
                EXPECT_EQ (error, "Version string out of range: " + row.version);
                EXPECT_EQ (written, "");
                break;
        }
    }
}

// The registry must hold exactly one checker. Its levels map 2 to full, 1 to partial and 0 to
// refused, and a malformed "0.7" yields 0 instead of throwing.
TEST (Version, SupportLevelsOfTheCoreChecker)
{
    auto& checkers = nam::version_support_checkers();
    ASSERT_EQ (checkers.size(), 1u);
    const auto& core = *checkers[0];
    EXPECT_EQ (core.GetSupportLevel ("0.5.0"), 2);
    EXPECT_EQ (core.GetSupportLevel ("0.7.0"), 2);
    EXPECT_EQ (core.GetSupportLevel ("0.7.1"), 1);
    EXPECT_EQ (core.GetSupportLevel ("0.8.0"), 0);
    EXPECT_EQ (core.GetSupportLevel ("0.7"), 0);
}

TEST (Version, LongStringsAreRefusedBeforeThePattern)
{
    // 100,000 digits would overflow the stack inside std::regex.
    struct LongRow
    {
        const char* name;
        std::string version;
    };
    const LongRow rows[] = {
        { "100,000 digits", std::string (100000, '7') },
        { "valid shape, 100,000-digit patch", "0.7." + std::string (100000, '0') },
        { "one past the cap", "0.7." + std::string (nam::limits::kMaxVersionLength - 3, '0') },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Guards the rows themselves. "0.7." is four characters, so kMaxVersionLength - 3 zeros
        // make the last row exactly one character over the cap.
        ASSERT_GT (row.version.size(), nam::limits::kMaxVersionLength);
        // An over-long string grades 0 before the pattern runs.
        EXPECT_EQ (nam::version_support_checkers()[0]->GetSupportLevel (row.version), 0);
        try
        {
            nam::check_config_version (row.version);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            // The echoed version is cut short.
            const std::string expected = "Model config is an unsupported version "
                                         + row.version.substr (0, nam::limits::kMaxEchoedTextLength) + "....";
            // Only the first kMaxEchoedTextLength characters are echoed. The four dots are the
            // "..." truncation mark followed by the message's closing period.
            EXPECT_EQ (std::string (e.what()), expected);
        }
    }
    // At the cap the pattern still runs: 0.7.000...0 of kMaxVersionLength characters is 0.7.0.
    const std::string at_cap = "0.7." + std::string (nam::limits::kMaxVersionLength - 4, '0');
    // Four characters plus kMaxVersionLength - 4 zeros is exactly the cap, which still passes
    // through the pattern and the parse.
    ASSERT_EQ (at_cap.size(), nam::limits::kMaxVersionLength);
    EXPECT_NO_THROW (nam::check_config_version (at_cap));
}

TEST (Version, ParseVersion)
{
    // Leading zeros are dropped when each component is converted.
    const nam::Version v = nam::parse_version ("0.07.000");
    EXPECT_EQ (v.major, 0);
    EXPECT_EQ (v.minor, 7);
    EXPECT_EQ (v.patch, 0);

    // parse_version stops after the third component, so text after a newline is ignored here,
    // whereas check_config_version refuses "0.7.0\n" at its pattern.
    const nam::Version line = nam::parse_version ("1.2.3\nrest");
    EXPECT_EQ (line.patch, 3);

    struct ErrorRow
    {
        std::string text;
        std::string expected;
        bool out_of_range;
    };
    // Malformed text raises std::invalid_argument and oversized digits raise std::out_of_range.
    // The last row shows a 200-digit input echoed as its first 64 characters followed by "...".
    const ErrorRow rows[] = {
        { "a.1.2", "Invalid version string: a.1.2", false },
        { "1.2", "Invalid version string: 1.2", false },
        { "1..2", "Invalid version string: 1..2", false },
        { "1.2.x", "Invalid version string: 1.2.x", false },
        { "1.-2.3", "Negative version component: 1.-2.3", false },
        { "1.2.12345678901", "Version string out of range: 1.2.12345678901", true },
        { std::string (200, '9'), "Version string out of range: " + std::string (64, '9') + "...", true },
    };
    for (const auto& row : rows)
    {
        // Cutting to 20 characters keeps the 200-digit row's trace readable.
        SCOPED_TRACE (row.text.substr (0, 20));
        try
        {
            (void) nam::parse_version (row.text);
            // Reached only if parse_version returned, which every row forbids.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_TRUE (row.out_of_range);
            EXPECT_EQ (std::string (e.what()), row.expected);
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_FALSE (row.out_of_range);
            EXPECT_EQ (std::string (e.what()), row.expected);
        }
    }
}
} // namespace
