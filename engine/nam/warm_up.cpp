#include "nam/warm_up.h"

#include <vector>

#include "nam/slimmable.h"

namespace nam
{
bool warm_up (DSP& model, double sample_rate, int max_frames, double size)
{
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
    model.Process (in_pointers.data(), out_pointers.data(), max_frames);
    return sized != nullptr;
}
} // namespace nam
