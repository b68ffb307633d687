/*
 * Applies feature-wise modulation to a signal. A 1x1 convolution of the condition, always with a
 * bias, gives a scale per row and frame; when shift is on, it also gives a second block of dim
 * rows that is added. SetMaxBufferSize must size both the convolution and output before Process or
 * ProcessInPlace runs.
 */
#include "nam/wavenet_film.h"

namespace nam::wavenet
{
namespace
{
// The scale of every row, then its shift when there is one.
int modulation_rows (int dim, const FiLMParams& params) { return params.shift ? 2 * dim : dim; }
} // namespace

// The convolution's rows are scales first and then shifts, so with shift on and dim 8 it produces
// 16 rows.
FiLM::FiLM (int condition_size, int dim_, const FiLMParams& params)
    : conv (condition_size, modulation_rows (dim_, params), true, params.groups), dim (dim_), shift (params.shift)
{
}

void FiLM::Check (int condition_size, int dim, const FiLMParams& params)
{
    Conv1x1::CheckSize (condition_size, modulation_rows (dim, params), params.groups);
}

void FiLM::SetWeights (std::vector<float>::iterator& weights) { conv.SetWeights (weights); }

void FiLM::SetMaxBufferSize (int max_buffer_size)
{
    conv.SetMaxBufferSize (max_buffer_size);
    output.setZero (dim, max_buffer_size);
}

void FiLM::Process (const ConstView& x, const ConstView& condition, int num_frames)
{
    conv.Process (condition, num_frames);
    const auto modulation = conv.GetOutput().leftCols (num_frames);
    auto out = output.leftCols (num_frames);
    // topRows(dim) are the scales and bottomRows(dim) the shifts. Without shift, the convolution's
    // whole output is the scale, exactly dim rows.
    if (shift)
        out.array() = modulation.topRows (dim).array() * x.leftCols (num_frames).array()
                      + modulation.bottomRows (dim).array();
    else
        out.array() = modulation.array() * x.leftCols (num_frames).array();
}

void FiLM::ProcessInPlace (View x, const ConstView& condition, int num_frames)
{
    // Each element is read once before it is written, so x can take the result directly.
    conv.Process (condition, num_frames);
    const auto modulation = conv.GetOutput().leftCols (num_frames);
    auto target = x.leftCols (num_frames);
    if (shift)
        target.array() = modulation.topRows (dim).array() * target.array() + modulation.bottomRows (dim).array();
    else
        target.array() *= modulation.array();
}
} // namespace nam::wavenet
