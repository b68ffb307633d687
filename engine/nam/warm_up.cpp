#include "nam/warm_up.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nam/slimmable.h"

namespace nam
{
bool warm_up (DSP& model, double sample_rate, int max_frames, double size)
{
    // The prewarm runs in whole blocks, then one more block follows: bound that work before
    // any of it starts.
    const std::int64_t block = std::max (max_frames, 1);
    const std::int64_t prewarm_blocks = (std::max (model.PrewarmSampleCount(), 0) + block - 1) / block;
    check_model_work (model.WorkPerSample(), (prewarm_blocks + 1) * block);
    throw_if_cancelled();

    model.SetPrewarmOnReset (false);
    model.Reset (sample_rate, max_frames);
    auto* sized = dynamic_cast<SlimmableModel*> (&model);
    if (sized != nullptr)
        sized->SetSlimmableSize (size);
    model.Reset (sample_rate, max_frames);
    model.Prewarm();

    const auto frames = static_cast<std::size_t> (max_frames);
    std::vector<std::vector<float>> in (static_cast<std::size_t> (model.NumInputChannels()), std::vector<float> (frames, 0.0f));
    std::vector<std::vector<float>> out (static_cast<std::size_t> (model.NumOutputChannels()), std::vector<float> (frames, 0.0f));
    std::vector<float*> in_pointers, out_pointers;
    for (auto& channel : in)
        in_pointers.push_back (channel.data());
    for (auto& channel : out)
        out_pointers.push_back (channel.data());
    process_cancellable (model, in_pointers.data(), out_pointers.data(), max_frames);
    return sized != nullptr;
}
} // namespace nam
