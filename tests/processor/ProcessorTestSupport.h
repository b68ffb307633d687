#pragma once

#include "VantorAudioProcessor.h"
#include "ProcessingChain.h"

#include <memory>

/** The processor's collaborators, for tests that check them where the processor's own
    interface cannot show them. */
struct VantorAudioProcessorProbe
{
    static int generation (const VantorAudioProcessor& p) { return p.generation.load(); }
    static const FileSlots& files (const VantorAudioProcessor& p) { return p.files; }
    static ParameterRamps& ramps (VantorAudioProcessor& p) { return *p.ramps; }
    static const NoiseGate& gate (const VantorAudioProcessor& p) { return p.gate; }
    static ChainHandOver& handOver (VantorAudioProcessor& p) { return p.handOver; }
    /** The loader thread is building a chain (it holds the prepare lock for the whole build). */
    static bool building (VantorAudioProcessor& p)
    {
        if (! p.prepareLock.tryEnter())
            return true;
        p.prepareLock.exit();
        return false;
    }
};

/** Pumps the message thread until the condition holds or the time runs out. */
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

/** Runs one host block of the given channel count; returns the buffer. */
inline juce::AudioBuffer<float> runBlock (VantorAudioProcessor& p, juce::AudioBuffer<float> buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}

/** Creates a processor as the given client shell would. */
inline std::unique_ptr<VantorAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto p = std::make_unique<VantorAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

inline void setParameter (VantorAudioProcessor& p, const char* id, float realValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (realValue));
}

inline float rawValue (VantorAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
