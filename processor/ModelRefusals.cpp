/*
 * Turns an engine refusal into one sentence for the player: describeRefusal switches on the
 * reason, builds a level sentence from the details' key, value and range, and formats numbers with
 * printf's %g, signed where they are levels.
 */
#include "ModelRefusals.h"

#include <cmath>
#include <cstdio>

namespace
{
using Reason = nam::ModelRefused::Reason;
using Stimulus = nam::ModelRefused::Stimulus;

// "-300", "+30", "+1e+300": levels are read with their sign.
std::string signedNumber (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%+g", value);
    return text;
}

std::string number (double value)
{
    char text[32];
    // %g keeps six significant digits, so 1234567 reads as 1.23457e+06; snprintf never writes past
    // the buffer.
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

std::string levelSentence (const nam::ModelRefused::Details& d)
{
    const bool loudness = d.key == "loudness";
    // Any key other than "loudness" and "input_level_dbu" is named an output level.
    const char* what = loudness ? "a loudness" : d.key == "input_level_dbu" ? "an input level" : "an output level";
    const char* unit = loudness ? " dB" : " dBu";
    return std::string ("This model states ") + what + " of " + signedNumber (d.value) + unit + ", where captures state "
           + signedNumber (d.lowest) + " to " + signedNumber (d.highest) + unit + ".";
}
} // namespace

std::string describeRefusal (const nam::ModelRefused& refusal)
{
    const auto& d = refusal.details;
    // Only the out-of-range and too-loud sentences tell silence from playing.
    const bool inSilence = d.stimulus == Stimulus::silence;
    switch (d.reason)
    {
        case Reason::level_outside_range:
            return levelSentence (d);
        case Reason::number_beyond_float:
            return "This model holds a number too large to play (" + number (d.value) + ").";
        case Reason::output_not_finite:
            return inSilence ? "This model breaks down even in silence: its output goes out of range."
                             : "This model breaks down when played: its output goes out of range.";
        case Reason::output_beyond_peak:
        {
            // The peak is taken as an amplitude ratio, then rounded to whole decibels: 2.0 gives
            // 20·log10(2) ≈ 6.02, so "+6 dBFS.".
            const auto limit = signedNumber (std::round (20.0 * std::log10 (d.highest))) + " dBFS.";
            return inSilence ? "This model makes a loud noise on its own: with no input its output goes beyond " + limit
                             : "This model plays far too loud: its output goes beyond " + limit;
        }
        case Reason::output_deaf:
        // A deaf output and any reason not listed above share this sentence.
        default:
            return "This model makes no sound: its output does not follow its input.";
    }
}
