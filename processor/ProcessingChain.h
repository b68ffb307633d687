#pragma once

#include "Biquad.h"
#include "Convolver.h"
#include "DelayLine.h"
#include "FileSlots.h"
#include "SubBlock.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

class NamModelHost;

/** Indices into ChannelChain::biquads. */
enum BiquadIndex : int
{
    biquadBass,
    biquadMiddle,
    biquadTreble,
    biquadTame,
    biquadPresence,
    biquadPedalTone,
    numBiquads
};

/** The bit of a model slot in ProcessingChain::silencedModels. */
constexpr int silencedBit (FileSlot slot) noexcept
{
    return 1 << static_cast<int> (slot);
}

/** Most VTR captures a chain plays: capture 0 in `amp`, the others in `captures`. */
constexpr int maxCaptures = 5;

/** Everything one output channel runs: models, convolvers, filters, delay lines and work buffers.
    Sized completely when the chain is built, so processing allocates nothing. */
struct ChannelChain
{
    ChannelChain();
    ~ChannelChain();
    ChannelChain (const ChannelChain&) = delete;
    ChannelChain& operator= (const ChannelChain&) = delete;

    /** Makes the stages before the cabinet (pedal, amplifier or VTR captures with their rate
        islands, both delay lines, the filter states) continue exactly as other's do, so the
        same input gives the same samples to the bit from here on. other must be the other
        channel of the same chain. False when a model cannot copy its state (the state is
        then unspecified). Allocates nothing. [audio thread; loader thread while building] */
    bool copyAmpStagesFrom (const ChannelChain& other) noexcept;

    std::unique_ptr<NamModelHost> amp;
    std::unique_ptr<NamModelHost> pedal;
    std::array<std::unique_ptr<NamModelHost>, maxCaptures - 1> captures;
    SubBlock captureInput {};
    SubBlock captureOutput {};
    std::array<std::unique_ptr<Convolver>, 2> convolutions;
    std::array<Biquad, numBiquads> biquads {};
    DcBlocker dcBlocker;
    DelayLine pedalDelay;
    DelayLine ampDelay;
    SubBlock mainBuffer {};
    SubBlock dryBuffer {};
    SubBlock secondBuffer {};
};

/** Indices into ProcessingChain::filterValues, in the order the coefficients are updated. */
enum FilterValueIndex : int
{
    filterPedalTone,
    filterBass,
    filterMiddle,
    filterTreble,
    filterHighCut,
    filterPresence,
    numFilterValues
};

/** Everything the audio thread needs for one set of files at one sample rate. Built off the audio
    thread by buildChain, handed over by pointer, and afterwards changed only in its filter
    coefficients and running state.

    Deleting a chain stops its convolution queue's thread and waits for it: never delete one on
    the audio thread. The members are destroyed in reverse order, so the channels (channel 1
    first) go before the queue their convolvers post to. */
struct ProcessingChain
{
    ProcessingChain();
    ~ProcessingChain();
    ProcessingChain (const ProcessingChain&) = delete;
    ProcessingChain& operator= (const ProcessingChain&) = delete;

    juce::dsp::ConvolutionMessageQueue queue;
    std::array<ChannelChain, 2> channels;
    double sampleRate = 48000.0;
    int numChannels = 1;
    int maxBlock = 512;
    int irMask = 0;
    std::array<float, numFilterValues> filterValues;
    int latency = 0;
    bool anySlimmable = false;
    bool vtrEngine = false;
    bool standalone = false;
    SubBlock sharedSignal {};
    int captureCount = 1;
    SubBlock vtrInputGains {};
    std::array<SubBlock, maxCaptures> captureWeights {};
    std::array<bool, maxCaptures> captureActive {};
    float slim = 1.0f;
    int generation = 0;
    /** True while both channels have had the same input, sample for sample, since the chain
        was built: channel 1 then copies channel 0's result of the stages before the cabinet
        instead of computing it (a host that feeds a mono track to a stereo insert, the
        common case, pays for one model pass instead of two). buildChain sets it for two-channel plug-in chains whose models can
        copy their state; processChain clears it at the first sub-block whose inputs differ.
        Clearing it by hand makes both channels compute everything. */
    bool channelsInStep = false;
    /** The model slots (silencedBit) whose model has given an output that is not finite while
        this chain played: processChain plays silence in its place and sets the bit, for the
        processor to tell the user. Captures of the VTR engine count as the amplifier.
        [audio thread] */
    int silencedModels = 0;
};

/** What a chain is built for besides its files. */
struct ChainSettings
{
    double sampleRate = 48000.0;
    int numChannels = 2;     // 1 or 2 (clamped)
    int maxBlock = 512;      // the longest sub-block, 1 to maxSubBlock (clamped)
    bool standalone = false; // the second channel takes the first one's signal and loads no models
    float slim = 1.0f;       // the size of size-selectable models
    int generation = 0;      // the processor generation the chain is built for
};

/** Makes a complete chain for the files of a selection (slots in FileSlot order; an empty path
    is none) in the selection's amplifier engine.

    Every failure throws: FileRefused when a file is refused or a model fails to load (the
    user's sentence, shown as it is), std::runtime_error for a bundle in the NAM engine and
    captures of unequal latency, and the bundle and capture readers' exceptions pass through.
    A half-built chain is destroyed on the way out.
    [loader thread, or the thread of prepareToPlay; under the processor's prepare lock] */
std::unique_ptr<ProcessingChain> buildChain (const FileSlots::Selection& selection, const ChainSettings& settings);
