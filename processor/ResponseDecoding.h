#pragma once

#include "ImpulseResponse.h"

/** What one of the program's own response decoders (FlacResponse.h, VorbisResponse.h) made of
    a file's bytes. */
struct ResponseDecoding
{
    enum class Outcome
    {
        decoded,        // `response` holds what decoded, within every cap
        notAResponse,   // the header is no response within the caps (or no stream of the format)
        nothingDecoded  // a header within the caps, but not one sample decoded
    };

    Outcome outcome = Outcome::notAResponse;
    ImpulseResponse response;
};
