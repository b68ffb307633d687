#pragma once

#include <vector>

namespace nam
{
/** Second interface of models that come in several sizes. A size-selectable model derives
    from nam::DSP first and SlimmableModel second; holders of a nam::DSP find it by
    dynamic_cast. Destroying through either base destroys the whole model. */
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    /** Chooses the size: 0 the smallest, 1 the full model; values outside are not
        clamped here. In this system it is called only while the model is built, before
        it reaches the audio thread. [loader thread] */
    virtual void SetSlimmableSize (double size) = 0;

    /** The size values at which the choice changes, ascending. [any thread] */
    virtual std::vector<double> GetSizeBoundaries() const = 0;
};
} // namespace nam
