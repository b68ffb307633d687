#pragma once

// The sentence a guitarist reads for a model the engine refuses for its numbers (a level no
// capture states, a number too large to play, an output out of range, too loud or deaf to its
// input). The engine says it in its own short technical words (nam::ModelRefused::what()),
// which tools and the engine's tests keep; the loaders show this instead, behind the file's
// name where their other messages put it.

#include <string>

#include "nam/model_refused.h"

/** What is wrong with the model, in plain words, as a sentence. [any thread] */
std::string describeRefusal (const nam::ModelRefused& refusal);
