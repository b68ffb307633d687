#pragma once

#include "nam/dsp.h"

namespace nam
{
/** Makes a freshly built model ready to play at sample_rate in blocks of up to max_frames,
    in the one order every player of this engine uses: prewarm on reset switched off, Reset,
    a size-selectable model sized to `size` (0 to 1), Reset again, Prewarm, and one block of
    silence processed and discarded, in which a size-selectable model installs its newly
    sized network, so that the first real Process does not. Returns whether the model is
    size-selectable. Throws what the model throws. [loader thread, never the audio thread] */
bool warm_up (DSP& model, double sample_rate, int max_frames, double size);
} // namespace nam
