#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/** A fixed delay of exactly size() samples; a size of 0 passes samples straight through. */
class DelayLine
{
public:
    /** Sets the delay and clears the line. [loader thread] */
    void setSize (int samples)
    {
        line.assign (static_cast<std::size_t> (std::max (0, samples)), 0.0f);
        position = 0;
    }

    int size() const noexcept { return static_cast<int> (line.size()); }

    /** Returns the sample pushed size() calls ago (0 at first) and stores x. [audio thread] */
    float push (float x) noexcept
    {
        if (line.empty())
            return x;

        const float out = line[position];
        line[position] = x;
        if (++position == line.size())
            position = 0;
        return out;
    }

    /** Takes over other's stored samples and position; false, changing nothing, when the two
        delays differ. [audio thread] */
    bool copyFrom (const DelayLine& other) noexcept
    {
        if (other.line.size() != line.size())
            return false;
        std::copy (other.line.begin(), other.line.end(), line.begin());
        position = other.position;
        return true;
    }

private:
    std::vector<float> line;
    std::size_t position = 0;
};
