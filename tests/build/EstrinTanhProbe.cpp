// Compiled, never linked, by the test EstrinTanhRefusesToBuildOffX86: the shared lane maths as a
// compiler for another processor sees them. The layers' tanh builds there; the LSTM's, whose
// Estrin evaluation only the x86-64 wide builds have, must stop the build instead of handing
// back its input unchanged.

#include "nam/kernel_set.h"
#include "nam/kernel_vectors.h"

// After every system header: only the lane maths below see another processor.
#undef __x86_64__

namespace probe
{
using namespace ::nam::kernels::vectors;
#include "nam/kernel_lane_math.inl"

void layer_tanh (V4& v) { rational_tanh<LayerTanhFit> (v); }
void recurrent_tanh (V4& v) { rational_tanh<RecurrentTanhFit> (v); }
} // namespace probe
