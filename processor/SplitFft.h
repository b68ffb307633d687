#pragma once

#include <vector>

/** Complex transforms of a power-of-two size on split data (real parts in one array, imaginary
    parts in another), in natural order, with no scaling in either direction.

    Each pass is one radix-2 stage of a self-sorting (Stockham) transform: every stage reads
    one buffer and writes the other, with unit-stride inner loops over separate real and
    imaginary arrays that the compiler turns into vector code. JUCE's fallback transform works
    on interleaved complex values one at a time.

    Allocates only in the constructor. */
class SplitFft
{
public:
    /** size: a power of two of at least 4. */
    explicit SplitFft (int size);

    /** X[k] = sum over n of x[n] e^(-2 pi i n k / size), in place. [audio thread] */
    void forward (float* re, float* im) noexcept;

    /** x[n] = sum over k of X[k] e^(+2 pi i n k / size) (not divided by the size), in place.
        [audio thread] */
    void inverse (float* re, float* im) noexcept { forward (im, re); }

    int size() const noexcept { return n; }

private:
    const int n;
    std::vector<float> twiddleRe, twiddleIm; // stage by stage: e^(-2 pi i p / length), p < length / 2
    std::vector<float> scratchRe, scratchIm;
};
