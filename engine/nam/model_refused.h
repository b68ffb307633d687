#pragma once

// The refusals of models whose shape is sound but whose numbers no capture has: a metadata
// level outside what captures state, a number no float holds, and an output while loading
// that is not finite, beyond the engine's peak, or deaf to the input. what() is the engine's
// short technical text, as for every engine error; the details say the same for a player
// that tells the user in its own words.

#include <stdexcept>
#include <string>
#include <utility>

namespace nam
{
class ModelRefused : public std::runtime_error
{
public:
    enum class Reason
    {
        level_outside_range, // a metadata level: `key`, its `value`, captures' `lowest` .. `highest`
        number_beyond_float, // a weight or setting of `value`, named by `key`
        output_not_finite,   // the output to `stimulus`
        output_beyond_peak,  // the output to `stimulus` reached `value`, beyond `highest`
        output_deaf          // the output to the test signal stays within `highest` of its output to silence
    };

    enum class Stimulus
    {
        none,
        silence,    // the silent block every player runs before it plays
        test_signal // the engine's full-scale test signal (play_test_signal)
    };

    struct Details
    {
        Reason reason = Reason::output_deaf;
        std::string key; // the metadata key, or what holds the number
        double value = 0.0;
        double lowest = 0.0;
        double highest = 0.0;
        Stimulus stimulus = Stimulus::none;
    };

    ModelRefused (const std::string& text, Details what_is_wrong) : std::runtime_error (text), details (std::move (what_is_wrong)) {}

    const Details details;
};
} // namespace nam
