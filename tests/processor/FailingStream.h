#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>

namespace vantor::test
{
/** A file stream that accepts that many bytes (really writing them) and then fails, as a disk
    that fills up part-way does. */
struct FailingAfter : juce::FileOutputStream
{
    FailingAfter (const juce::File& file, std::size_t limit) : juce::FileOutputStream (file), left (limit) {}

    bool write (const void* data, std::size_t size) override
    {
        const auto now = std::min (size, left);
        left -= now;
        return juce::FileOutputStream::write (data, now) && now == size;
    }

    std::size_t left;
};
} // namespace vantor::test
